// The advanced creation page's pure parts: the request bodies of a generation and a mashup, the
// music row that records a submission, the reading of the service's answer, and the style and
// mashup-slot helpers. No DOM: the page scripts and the tests call them directly.
(function () {
  'use strict';

  const kDefaultModel = 'vimbo-v5-5';
  const kCallback = 'brenn';

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // Empty text, null and absence mean "not set"; 0 and false are values.
  function filled(value) {
    return value !== undefined && value !== null && value !== '';
  }

  function textOf(value) {
    if (value === undefined || value === null) return '';
    return typeof value === 'object' ? JSON.stringify(value) : String(value);
  }

  // A slider value as the service takes it: a number, or undefined when it was never set.
  function numberOf(value) {
    if (!filled(value)) return undefined;
    const number = Number(value);
    return Number.isFinite(number) ? number : undefined;
  }

  function modelOf(model) {
    return filled(model) ? textOf(model) : kDefaultModel;
  }

  // The fields every submission carries, in the service's order. The lyric and its title are
  // sent even when empty: the service decides what it accepts.
  function baseBody(action, lyric, model) {
    const source = isObject(lyric) ? lyric : {};
    return {
      action, model: modelOf(model), lyric: textOf(source.content), custom: true,
      title: textOf(source.title), callback_url: kCallback,
    };
  }

  function putText(body, name, value) {
    if (filled(value)) body[name] = textOf(value);
  }

  function putNumber(body, name, value) {
    const number = numberOf(value);
    if (number !== undefined) body[name] = number;
  }

  function generateBody(lyric, editData, model) {
    const data = isObject(editData) ? editData : {};
    const body = baseBody('generate', lyric, model);
    putText(body, 'style', data.style);
    putText(body, 'style_negative', data.style_negative);
    putNumber(body, 'audio_weight', data.audio_weight);
    putText(body, 'audio_id', data.audio_id);
    putText(body, 'persona_id', data.persona_id);
    putText(body, 'vocal_gender', data.vocal_gender);
    putNumber(body, 'weirdness', data.weirdness);
    putNumber(body, 'style_influence', data.style_influence);
    return body;
  }

  function mashupBody(lyric, editData, model) {
    const data = isObject(editData) ? editData : {};
    const body = baseBody('mashup', lyric, model);
    body.mashup_audio_ids = Array.isArray(data.mashup_audio_ids)
      ? data.mashup_audio_ids.filter(filled).map(textOf) : [];
    putText(body, 'style', data.style);
    putText(body, 'style_negative', data.style_negative);
    return body;
  }

  // A lyrics row id fit for SQL: a positive integer, else 0.
  function rowId(value) {
    const number = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
    return Number.isSafeInteger(number) && number > 0 ? number : 0;
  }

  function musicRow({ taskId, title, body, lyricId, now }) {
    const row = {
      c: 'generate', state: 1, task_id: textOf(taskId), title: textOf(title), audio_id: '', path: '',
      post_data: JSON.stringify(body), created_at: now, updated_at: now,
    };
    const lyric = rowId(lyricId);
    if (lyric > 0) row.lyric_id = lyric;
    return row;
  }

  // The service's answer to a submission: { taskId }, { error } when it refused with a reason,
  // or { noTaskId } when it named neither. A present `error` wins over a task id.
  function submission(body) {
    if (isObject(body) && filled(body.error)) return { error: textOf(body.error) };
    const taskId = isObject(body) ? (filled(body.task_id) ? body.task_id : body.id) : undefined;
    if (filled(taskId) && !isObject(taskId) && !Array.isArray(taskId)) return { taskId: textOf(taskId) };
    return { noTaskId: true };
  }

  // ----- Style tags ---------------------------------------------------------------------------

  function splitStyle(text) {
    return textOf(text).split(',').map((part) => part.trim()).filter((part) => part !== '');
  }

  const joinStyle = (tags) => tags.join(', ');

  // ----- Mashup slots -------------------------------------------------------------------------

  function slotSong(slot) {
    return isObject(slot) && filled(slot.audio_id) ? slot : null;
  }

  // Slot 1's song id, then slot 2's; an empty slot leaves no entry.
  function mashupIds(mashupData) {
    const data = isObject(mashupData) ? mashupData : {};
    return ['item_1', 'item_2'].map((key) => slotSong(data[key]))
      .filter(Boolean).map((song) => textOf(song.audio_id));
  }

  window.creatLogic = {
    generateBody, mashupBody, musicRow, submission, rowId, splitStyle, joinStyle, mashupIds,
    slotSong, numberOf, filled, textOf,
  };
})();
