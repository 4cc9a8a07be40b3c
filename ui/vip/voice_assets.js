// Shared pieces of the voice-asset windows, lists and pickers (cloned voices, singers and
// reference audio): reading their music rows, the recording's checks, the rows written and the
// two names that two fragments share. Every fragment of the family loads this file; it only
// (re)defines `window.voiceAssets`.
(function () {
  'use strict';

  const asText = (value) => window.textOf(value);
  const errorText = (error) => asText(error && error.message !== undefined ? error.message : error);
  const succeeded = (answer) => Boolean(answer) && answer.err === 'ok';
  const failureOf = (answer) => window.failureOf(answer) || '';
  const now = () => Math.floor(Date.now() / 1000);
  const kUnknown = '未知错误';

  // ----- Reading rows ---------------------------------------------------------------------------

  // The database hands stored text that parses as JSON back parsed, so a title "1e3" or a long
  // digit-only id would come back as a changed number. A copy behind a character that no JSON
  // value starts with cannot parse and keeps every character.
  const kTextColumns = ['title', 'info', 'persona_id', 'audio_id', 'task_id', 'filename', 'style',
                        'audio_url', 'image_url'];
  const kCopyMark = '~';

  function selectSql(where) {
    const copies = kTextColumns.map((name) => "'" + kCopyMark + "' || IFNULL(" + name + ", '') AS text_" + name);
    return 'SELECT *, ' + copies.join(', ') + ' FROM music WHERE ' + where;
  }

  function column(row, name) {
    const copy = row ? row['text_' + name] : undefined;
    if (typeof copy === 'string' && copy.startsWith(kCopyMark)) return copy.slice(1);
    return asText(row ? row[name] : undefined);
  }

  const likeContains = (name, keyword) => name + ' LIKE ' + window.likeContains(keyword);

  function rowId(value) {
    const id = typeof value === 'string' && value.trim() === '' ? NaN : Number(value);
    return Number.isSafeInteger(id) && id > 0 ? id : null;
  }

  // The text of a search field, or the text itself when a caller hands over a text.
  function inputText(input) {
    return typeof input === 'string' ? input : asText($(input).val());
  }

  function rowsOf(answer) {
    return Object.values(window.o(answer && answer.list ? answer.list : {}));
  }

  // ----- Recordings -----------------------------------------------------------------------------

  const kMinSeconds = 10;
  const kMaxSeconds = 240;

  function fileNameOf(path) {
    const parts = asText(path).split(/[\\/]/);
    return parts[parts.length - 1];
  }

  function extensionOf(name) {
    const dot = name.lastIndexOf('.');
    return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  }

  const isAudioName = (name) => ['mp3', 'wav'].includes(extensionOf(asText(name)));

  function stemOf(name) {
    const text = asText(name);
    const dot = text.lastIndexOf('.');
    return dot > 0 ? text.slice(0, dot) : text;
  }

  function mmss(seconds) {
    const whole = Math.floor(Number(seconds));
    if (!Number.isFinite(whole) || whole < 0) return '';
    const pad = (value) => String(value).padStart(2, '0');
    return pad(Math.floor(whole / 60)) + ':' + pad(whole % 60);
  }

  // The translation key of what is wrong with a recording's length, or '' when it may be used.
  function lengthProblem(seconds) {
    if (!Number.isFinite(seconds) || seconds <= 0) return 'duration_failed';
    if (seconds < kMinSeconds) return 'duration_min';
    if (seconds > kMaxSeconds) return 'duration_max';
    return '';
  }

  // Loads the file into the audio element and resolves with its length in seconds. A file whose
  // length never arrives (a broken file, a stream of unknown length) rejects rather than leaving
  // the window waiting.
  function measureLength(audio, url, timeoutMs = 20000) {
    return new Promise((resolve, reject) => {
      let timer = null;
      const finish = (settle, value) => {
        clearTimeout(timer);
        audio.removeEventListener('loadedmetadata', onMetadata);
        audio.removeEventListener('error', onError);
        settle(value);
      };
      const onMetadata = () => {
        const seconds = audio.duration;
        if (Number.isFinite(seconds) && seconds > 0) finish(resolve, seconds);
        else finish(reject, new Error('no length'));
      };
      const onError = () => finish(reject, new Error(audio.error && audio.error.message ? audio.error.message : 'not loaded'));
      audio.addEventListener('loadedmetadata', onMetadata);
      audio.addEventListener('error', onError);
      timer = setTimeout(() => finish(reject, new Error('timed out')), timeoutMs);
      audio.preload = 'metadata';
      audio.src = url;
      audio.load();
    });
  }

  // ----- Rows written ---------------------------------------------------------------------------

  function field(value, name) {
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value[name] : undefined;
  }

  function filledText(value) {
    return value === undefined || value === null || value === '' ? '' : asText(value);
  }

  // voice: the reading of the voices answer ({ taskId, personaId }); file: { path, name }.
  function cloneRow({ name, description, voice, file }, time = now()) {
    return {
      c: 'clone', state: 1, title: name, task_id: voice.taskId, audio_id: voice.personaId || '',
      info: description || '', filename: file.name, path: file.path,
      created_at: time, updated_at: time,
    };
  }

  // reference: the reading of the upload answer ({ data, taskId }); uploadedUrl: the file store's
  // address; file: { path, name, duration }.
  function referenceRow({ name, reference, uploadedUrl, file }, time = now()) {
    const data = reference.data;
    const given = (key) => filledText(field(data, key));
    const duration = Number(field(data, 'duration'));
    return {
      c: 'reference', state: 10,
      title: name || given('title') || stemOf(file.name),
      task_id: reference.taskId || '',
      audio_id: given('audio_id'), lyric: given('lyric'), style: given('style'),
      image_url: given('image_url'), image_large_url: given('image_large_url'),
      audio_url: given('audio_url') || uploadedUrl,
      duration: filledText(field(data, 'duration')) !== '' && Number.isFinite(duration) ? duration : file.duration,
      filename: file.name, path: file.path, created_at: time, updated_at: time,
    };
  }

  function personaRow({ name, description, personaId, taskId = '', songId, musicId }, time = now()) {
    const row = { c: 'persona', state: 10, title: name, info: description, persona_id: personaId,
                  created_at: time, updated_at: time };
    if (songId !== undefined) Object.assign(row, { task_id: taskId || '', audio_id: songId, music_id: musicId });
    return row;
  }

  // ----- Dates ----------------------------------------------------------------------------------

  function dateOf(seconds) {
    const value = Number(seconds);
    return Number.isFinite(value) && value > 0 ? new Date(value * 1000) : null;
  }

  const dateTime = (seconds) => { const date = dateOf(seconds); return date ? date.toLocaleString('zh-CN') : ''; };
  const dateOnly = (seconds) => { const date = dateOf(seconds); return date ? date.toLocaleDateString('zh-CN') : ''; };

  // ----- Windows and drawers --------------------------------------------------------------------

  // The id of the window or drawer that holds the element.
  function panelOf(element) {
    const overlay = $(element).closest('.sm-overlay, .sm-right-overlay');
    return { id: overlay.attr('id') || '', drawer: overlay.hasClass('sm-right-overlay') };
  }

  function closePanel(element, fallbackId, drawer) {
    const panel = panelOf(element);
    const id = panel.id || fallbackId;
    if (panel.drawer || (!panel.id && drawer)) closeRight(id);
    else closeWin(id);
  }

  // A list reloads only while its drawer is shown; its page functions outlive a closed drawer.
  function reloadList(functionName, drawerId) {
    if (document.getElementById(drawerId) && typeof window[functionName] === 'function') {
      window[functionName]();
    }
  }

  // ----- Names that two fragments share ---------------------------------------------------------

  // Both pickers name `handleSearch`, and the singer list and the singer picker both name
  // `selectPersona`; whichever fragment loaded last, a call reaches the page it belongs to.
  function pageOfElement(element, names) {
    const name = $(element).closest('[data-page]').attr('data-page');
    if (names.includes(name) && window[name]) return window[name];
    return null;
  }

  function lastShown(names) {
    for (const name of names) {
      const page = window[name];
      if (page && !page.ended && page.root && $.contains(document.body, page.root[0])) return page;
    }
    return null;
  }

  // A text stands for the search text itself; it is never handed to jQuery, which would read
  // one starting with "<" as markup.
  const kPickers = ['selectVoicePage', 'selectPersonaPage'];
  function handleSearch(input) {
    const text = typeof input === 'string';
    const page = (text ? null : pageOfElement(input, kPickers)) || lastShown(kPickers);
    if (page) page.search(input);
  }

  // The picker's form is (row id, index, persona id, title); the list's is (persona id, name).
  function selectPersona(...args) {
    if (args.length >= 3) {
      const picker = window.selectPersonaPage;
      if (picker) picker.pickById(args[2], args[3]);
      return;
    }
    const list = window.personaListPage;
    if (list) list.pick(args[0], args[1]);
  }

  window.voiceAssets = {
    asText, errorText, succeeded, failureOf, now, unknown: kUnknown,
    selectSql, column, likeContains, rowId, rowsOf, inputText,
    fileNameOf, isAudioName, stemOf, mmss, lengthProblem, measureLength,
    cloneRow, referenceRow, personaRow, dateTime, dateOnly,
    panelOf, closePanel, reloadList,
    handleSearch, selectPersona,
  };
})();
