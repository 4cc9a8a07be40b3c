// Requests to the music service and the file store, and the readers of their answers. The
// readers are plain functions of the answer body; only `zuvoSend` and `zuvoUpload` call out.
(function () {
  'use strict';

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // A field by dotted name; a body that is text or a list has none of the fields.
  function field(body, name) {
    let value = body;
    for (const part of name.split('.')) {
      if (!isObject(value)) return undefined;
      value = value[part];
    }
    return value;
  }

  function filled(value) {
    return value !== undefined && value !== null && value !== '';
  }

  // Ids and reasons may come as numbers or objects; callers store and show them as text.
  function asText(value) {
    if (!filled(value)) return '';
    return typeof value === 'object' ? JSON.stringify(value) : String(value);
  }

  function firstFilled(body, names) {
    for (const name of names) {
      const value = field(body, name);
      if (filled(value)) return value;
    }
    return undefined;
  }

  // ----- Requests ------------------------------------------------------------------------------

  window.zuvoHeaders = (key, method = 'POST') => {
    const headers = { accept: 'application/json', authorization: 'Bearer ' + key };
    if (String(method).toUpperCase() !== 'GET') headers['content-type'] = 'application/json';
    return headers;
  };

  // Fields a caller leaves unset (undefined, null or empty text) are not sent.
  window.zuvoBody = (fields) => {
    const body = {};
    for (const [name, value] of Object.entries(fields)) {
      if (value !== undefined && value !== null && value !== '') body[name] = value;
    }
    return body;
  };

  // One request through the native bridge. Answers { ok: true, body, status } when the service
  // answered, whatever its status, and { ok: false, error } when the bridge could not complete
  // it. `body` is left out for GET.
  window.zuvoCall = async (url, key, body, method = body === undefined ? 'GET' : 'POST') => {
    const args = { url, method, headers: window.zuvoHeaders(key, method) };
    if (method !== 'GET') args.body = JSON.stringify(body);
    let answer;
    try {
      answer = await window.invoke('http_request', args);
    } catch (error) {
      return { ok: false, error: String(error) };
    }
    if (!answer || answer.err !== 'ok' || !isObject(answer.data)) {
      return { ok: false, error: answer && answer.err ? String(answer.err) : '请求失败' };
    }
    return { ok: true, body: answer.data.body, status: answer.data.status };
  };

  // The calling order every page shares: the key first (nothing is sent without one), then the
  // endpoint, then the request. `noKey` tells the caller to ask for the key.
  window.zuvoSend = async (endpoint, body, { method, suffix = '', key } = {}) => {
    const bearer = key === undefined ? await window.getZuvoApiKey() : key;
    if (!bearer) return { ok: false, noKey: true, error: '' };
    const url = (await window.zuvoEndpoint(endpoint)) + suffix;
    return window.zuvoCall(url, bearer, body, method || (body === undefined ? 'GET' : 'POST'));
  };

  // ----- Submissions ---------------------------------------------------------------------------

  // The reason a service gives for refusing a request.
  window.zuvoFailure = (body) => asText(firstFilled(body, ['error', 'message', 'response.error']));

  // A submission's task id, looked up in `forms` in turn: the lyric editor takes `task_id` and
  // `response.task_id`, the advanced pages `task_id` and `id`. With `errorFirst` a present
  // `error` fails the submission even when a task id came with it.
  window.zuvoSubmitted = (body, { forms = ['task_id'], errorFirst = false } = {}) => {
    if (errorFirst && filled(field(body, 'error'))) {
      return { ok: false, error: asText(field(body, 'error')) };
    }
    const taskId = firstFilled(body, forms);
    if (filled(taskId) && typeof taskId !== 'object') return { ok: true, taskId: String(taskId) };
    return { ok: false, error: window.zuvoFailure(body) };
  };

  // ----- Task answers --------------------------------------------------------------------------

  function nonEmptyList(value) {
    return Array.isArray(value) && value.length > 0 ? value : null;
  }

  // A task answer: { error } when the service reports the task failed (this wins over songs in
  // the same answer), { songs } when it lists songs, else {} while the task is in progress.
  window.parseDataList = (body) => {
    const error = field(body, 'response.error');
    if (filled(error)) return { error: asText(error) };
    const songs = nonEmptyList(field(body, 'response.data')) || nonEmptyList(field(body, 'data')) ||
      nonEmptyList(body);
    return songs ? { songs } : {};
  };

  // An answer that reads as "in progress" only because it holds none of the known forms: a
  // refusal by status, or a body that is not JSON at all. The reason to show, or '' when the
  // answer looks like an ordinary pending task.
  window.zuvoUnreadable = (body, status) => {
    const jsonBody = isObject(body) || Array.isArray(body);
    if (jsonBody && !(Number(status) >= 400)) return '';
    const reason = asText(firstFilled(body, ['msg', 'message', 'error']));
    const prefix = Number(status) >= 400 ? 'HTTP ' + status : '无法识别的应答';
    return reason ? prefix + ': ' + reason : prefix;
  };

  // An address holding "mp3" anywhere is a finished file; any other is still being streamed.
  window.isMp3Url = (url) => typeof url === 'string' && url.includes('mp3');

  window.hasAudio = (song) => isObject(song) && typeof song.audio_url === 'string' &&
    song.audio_url !== '';

  // The `data` object of a timing answer, or null when no timing is available.
  window.zuvoTiming = (body) => {
    const data = field(body, 'data');
    return isObject(data) ? data : null;
  };

  // ----- Lossless WAV --------------------------------------------------------------------------

  // { url } when the file is ready, { taskId } when the service opened a task for it, else
  // { error }. An endpoint that is not offered is a failure whatever else the answer holds.
  window.zuvoWav = (body) => {
    const message = asText(field(body, 'message'));
    if (message.includes('no Route matched')) return { error: message, noRoute: true };
    const first = nonEmptyList(field(body, 'data'));
    const url = first ? field(first[0], 'file_url') : undefined;
    if (filled(url)) return { url: String(url) };
    const taskId = field(body, 'task_id');
    if (filled(taskId)) return { taskId: String(taskId) };
    return { error: message };
  };

  // The WAV address of a finished WAV task, or null while it is not finished.
  window.zuvoWavStatus = (body) => {
    if (field(body, 'success') !== true) return null;
    const first = nonEmptyList(field(body, 'data'));
    const url = first ? field(first[0], 'file_url') : undefined;
    return filled(url) ? String(url) : null;
  };

  // ----- Voices, references and videos ---------------------------------------------------------

  function successOf(body) {
    return field(body, 'success') === true;
  }

  function optionalText(value) {
    return filled(value) ? asText(value) : undefined;
  }

  window.zuvoPersona = (body) => {
    const personaId = field(body, 'data.persona_id');
    if (!successOf(body) || !filled(personaId)) {
      return { ok: false, error: asText(field(body, 'message')) };
    }
    return { ok: true, personaId: asText(personaId), taskId: optionalText(field(body, 'task_id')) };
  };

  // A voice clone: accepted with a task id; the voice may be made already (`personaId`).
  window.zuvoVoice = (body) => {
    const taskId = field(body, 'task_id');
    if (!successOf(body) || !filled(taskId)) {
      return { ok: false, error: asText(field(body, 'message')) };
    }
    return { ok: true, taskId: asText(taskId),
             personaId: optionalText(field(body, 'data.persona_id')) };
  };

  // A voice clone's status: { personaId } once made, { pending } while being made, or { error }.
  window.zuvoVoiceStatus = (body) => {
    if (!successOf(body)) return { error: asText(field(body, 'message')) };
    const personaId = field(body, 'data.persona_id');
    return filled(personaId) ? { personaId: asText(personaId) } : { pending: true };
  };

  window.zuvoReference = (body) => {
    const data = field(body, 'data');
    if (!successOf(body) || !filled(data)) {
      return { ok: false, error: asText(field(body, 'message')) };
    }
    return { ok: true, data, taskId: optionalText(field(body, 'task_id')) };
  };

  window.zuvoVideo = (body) => {
    const url = field(body, 'data.video_url');
    if (!successOf(body) || !filled(url)) return { ok: false, error: asText(field(body, 'error')) };
    return { ok: true, url: String(url) };
  };

  // ----- File store ----------------------------------------------------------------------------

  // The web address of an uploaded file from the `data` of `upload_file`, or '' on failure.
  window.zuvoStoredUrl = (data) => {
    const answer = isObject(data) && data.body !== undefined ? data.body : data;
    const url = firstFilled(answer, ['url', 'data.url', 'file_url']);
    return filled(url) && typeof url !== 'object' ? String(url) : '';
  };

  // Uploads one local file to the file store. `noToken` tells the caller to ask for the token.
  window.zuvoUpload = async (filePath) => {
    const token = await window.getPlatformToken();
    if (!token) return { ok: false, noToken: true, error: '' };
    let answer;
    try {
      answer = await window.invoke('upload_file', {
        url: await window.zuvoEndpoint('files'), token, filePath,
      });
    } catch (error) {
      return { ok: false, error: String(error) };
    }
    if (!answer || answer.err !== 'ok' || !isObject(answer.data)) {
      return { ok: false, error: answer && answer.err ? String(answer.err) : '上传失败' };
    }
    const url = window.zuvoStoredUrl(answer.data);
    // `noUrl`: the store answered but named no address, so the file cannot be used.
    return url ? { ok: true, url } : { ok: false, noUrl: true, error: window.zuvoFailure(answer.data.body) };
  };
})();
