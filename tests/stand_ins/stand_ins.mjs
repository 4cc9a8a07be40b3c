// The outside services as stand-ins of our own: the music service, the file store, plain file
// downloads and the two kinds of language model, all on one HTTP server on 127.0.0.1. Every
// request is recorded; every answer can be scripted per test. Node's own modules only.
import { createServer } from 'node:http';

// An answer is a JSON value (sent with status 200), or a full answer object marked by `status`,
// `raw`, `until` or `drop`: { status, headers, body (JSON value), raw (Buffer or text sent as
// it is), until (a promise the answer waits for), drop (close the connection unanswered) }.
// A function of the recorded request may stand in for either and answers one of them.
const kAnswerKeys = ['status', 'raw', 'until', 'drop'];

function isFullAnswer(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) &&
    kAnswerKeys.some((key) => Object.prototype.hasOwnProperty.call(value, key));
}

// A list of answers taken in turn; the last one repeats.
class Script {
  constructor(answers) {
    this.answers = Array.isArray(answers) ? answers.slice() : [answers];
    this.used = 0;
  }

  next() {
    const at = Math.min(this.used, this.answers.length - 1);
    this.used += 1;
    return this.answers[at];
  }
}

// A promise with its opener, for answers that wait until the test lets them go.
export function gate() {
  let open;
  const promise = new Promise((resolve) => { open = resolve; });
  return { promise, open: () => open() };
}

function jsonBody(request) {
  try {
    return JSON.parse(request.body.toString('utf8'));
  } catch {
    return undefined;
  }
}

// The parts of a multipart/form-data body: { name, filename, type, headers, body (Buffer) }.
export function parseMultipart(request) {
  const found = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(request.headers['content-type'] || '');
  if (!found) return [];
  const boundary = Buffer.from('--' + (found[1] || found[2]).trim());
  const body = request.body;
  const parts = [];
  let at = body.indexOf(boundary);
  while (at >= 0) {
    const start = at + boundary.length;
    if (body.subarray(start, start + 2).toString() === '--') break;
    const next = body.indexOf(boundary, start);
    if (next < 0) break;
    const chunk = body.subarray(start + 2, next - 2);
    const split = chunk.indexOf('\r\n\r\n');
    const headers = {};
    for (const line of chunk.subarray(0, split).toString('utf8').split('\r\n')) {
      const colon = line.indexOf(':');
      if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    const disposition = headers['content-disposition'] || '';
    parts.push({
      name: (/\bname="([^"]*)"/.exec(disposition) || [])[1],
      filename: (/\bfilename="([^"]*)"/.exec(disposition) || [])[1],
      type: headers['content-type'],
      headers,
      body: chunk.subarray(split + 4),
    });
    at = next;
  }
  return parts;
}

// ----- The music service ----------------------------------------------------------------------

function bearerOf(request) {
  const value = request.headers.authorization || '';
  return value.startsWith('Bearer ') ? value.slice(7) : null;
}

class MusicService {
  constructor(server) {
    this.server = server;
    this.base = server.url('');
    this.url = this.base + '/zuvo/audios';
    this.taskUrl = this.base + '/zuvo/tasks';
    this.stemsUrl = this.base + '/zuvo/audios';
    // When set, a request whose bearer differs is refused as the service refuses a bad key.
    this.key = null;
    this.fileStoreToken = null;
    this.tasks = new Map();
    this.submits = null;
    this.taskCount = 0;
  }

  // The answers of the coming submissions (generate, mashup, stems, all_stems), in turn. By
  // default each submission opens a new task "task-1", "task-2", ...
  submit(answers) {
    this.submits = new Script(answers);
  }

  // The answers of `retrieve` for one task id, in turn; the last one repeats. Use `songTask`
  // for the usual course of a generation.
  task(taskId, answers) {
    this.tasks.set(String(taskId), new Script(answers));
  }

  // Scripts a generation of `songs` (records or titles) under `taskId`: pending, then covers
  // only, then the first song streamed and the rest as MP3, then all as MP3. With `error` the
  // task fails after the pending answer. The songs' files are served by the downloads.
  songTask(taskId, songs = ['First song', 'Second song'], { error = null } = {}) {
    const records = songs.map((song, index) =>
      this.server.downloads.song(typeof song === 'string' ? { title: song } : song, `${taskId}-${index + 1}`));
    const pending = { response: { status: 'pending', data: [] } };
    if (error) {
      this.task(taskId, [pending, { response: { error } }]);
      return records;
    }
    const cover = records.map(({ audio_url: _audio, ...rest }) => rest);
    const streamed = records.map((record, index) => (index === 0
      ? { ...record, audio_url: this.server.downloads.url(`${record.id}.m4a`) } : record));
    this.task(taskId, [pending, { response: { data: cover } }, { response: { data: streamed } },
                       { response: { data: records } }]);
    return records;
  }

  refusesKey(request, bearer) {
    return bearer !== null && bearerOf(request) !== bearer;
  }

  answer(request) {
    const { method, path } = request;
    // The key guards the service's own paths only, not the downloads beside it.
    if (!path.startsWith('/zuvo/')) return undefined;
    const voiceStatus = /^\/zuvo\/voices\/([^/]+)$/.exec(path);
    if (method === 'GET' && voiceStatus) {
      if (this.refusesKey(request, this.fileStoreToken)) return { status: 401, body: { success: false, message: 'invalid token' } };
      return { success: true, data: { persona_id: 'voice-' + voiceStatus[1] } };
    }
    if (this.refusesKey(request, this.key)) return { status: 401, body: { error: 'invalid api key' } };
    const wavStatus = /^\/zuvo\/tasks\/([^/]+)$/.exec(path);
    if (method === 'GET' && wavStatus) {
      return { success: true, data: [{ file_url: this.server.downloads.url(wavStatus[1] + '.wav') }] };
    }
    if (method !== 'POST') return undefined;
    const body = jsonBody(request) || {};
    const audio = String(body.audio_id ?? '');
    switch (path) {
      case '/zuvo/audios':
        if (this.submits) return this.submits.next();
        this.taskCount += 1;
        return { task_id: 'task-' + this.taskCount };
      case '/zuvo/tasks': {
        const script = this.tasks.get(String(body.id));
        return script ? script.next() : { response: { error: 'unknown task ' + body.id } };
      }
      case '/zuvo/wav': return { success: true, task_id: 'wav-' + audio };
      case '/zuvo/timing':
        return { data: {
          aligned_lyrics: [{ start_s: 0.5, text: '[Verse]' }, { start_s: '2.25', text: 'first line' }],
          aligned_words: [{ word: 'first', success: true, start_s: 2.25, end_s: 2.6, p_align: 0.9 }],
        } };
      case '/zuvo/persona': return { success: true, task_id: 'persona-task', data: { persona_id: 'persona-' + audio } };
      case '/zuvo/voices': return { success: true, task_id: 'voice-task' };
      case '/zuvo/upload':
        return { success: true, task_id: 'upload-task', data: {
          audio_id: 'ref-1', title: 'Reference', lyric: '', style: 'pop',
          image_url: this.server.downloads.url('ref-1.jpeg'), image_large_url: this.server.downloads.url('ref-1.jpeg'),
          audio_url: body.audio_url, duration: 30,
        } };
      case '/zuvo/mp4': return { success: true, data: { video_url: this.server.downloads.url(audio + '.mp4') } };
      default: return undefined;
    }
  }
}

// ----- The file store -------------------------------------------------------------------------

class FileStore {
  constructor(server) {
    this.server = server;
    this.base = server.url('/store');
    this.uploadUrl = this.base + '/api/v1/files/';
    this.token = null;
    this.answers = null;
  }

  // The answers of the coming uploads, in turn. By default an upload answers { url } with an
  // address where the downloads serve the uploaded bytes.
  reply(answers) {
    this.answers = new Script(answers);
  }

  answer(request) {
    if (request.method !== 'POST' || request.path !== '/store/api/v1/files/') return undefined;
    if (this.token !== null && bearerOf(request) !== this.token) {
      return { status: 401, body: { message: 'invalid token' } };
    }
    if (this.answers) return this.answers.next();
    const file = parseMultipart(request).find((part) => part.name === 'file');
    if (!file) return { status: 400, body: { message: 'no file' } };
    const name = 'uploads/' + (this.server.requests.length) + '-' + (file.filename || 'file');
    this.server.downloads.put(name, file.body, { type: file.type });
    return { url: this.server.downloads.url(name) };
  }
}

// ----- Plain downloads ------------------------------------------------------------------------

class Downloads {
  constructor(server) {
    this.server = server;
    this.base = server.url('/dl');
    this.files = new Map();
  }

  url(name) {
    return this.base + '/' + name.split('/').map(encodeURIComponent).join('/');
  }

  // Serves `bytes` (a Buffer or text) at `url(name)`. `status` answers with that status
  // instead; `until` (a promise) holds the answer back until it settles: a slow download.
  put(name, bytes, { status = 200, type = 'application/octet-stream', until } = {}) {
    this.files.set(name, { bytes: Buffer.from(bytes), status, type, until });
    return this.url(name);
  }

  // A service song record whose audio, cover and video are served here.
  song(fields, id) {
    const record = { id, title: 'Song', lyric: '[Verse]\nla la', ...fields };
    for (const [key, extension, type] of [['audio_url', 'mp3', 'audio/mpeg'],
      ['image_url', 'jpeg', 'image/jpeg'], ['video_url', 'mp4', 'video/mp4']]) {
      if (record[key] === undefined) {
        record[key] = this.put(`${record.id}.${extension}`, `${extension} of ${record.id}`, { type });
      }
    }
    this.put(`${record.id}.m4a`, `m4a of ${record.id}`, { type: 'audio/mp4' });
    return record;
  }

  answer(request) {
    if (request.method !== 'GET' || !request.path.startsWith('/dl/')) return undefined;
    const name = request.path.slice(4).split('/').map(decodeURIComponent).join('/');
    const file = this.files.get(name);
    if (!file) return { status: 404, raw: 'not found', headers: { 'content-type': 'text/plain' } };
    return { status: file.status, raw: file.bytes, until: file.until, headers: { 'content-type': file.type } };
  }
}

// ----- Language models ------------------------------------------------------------------------

// One kind of language model. `chat` answers { choices: [{ message }] } and takes the key as a
// Bearer; `messages` answers { content: [{ type, text }] } and takes it in x-api-key.
class LanguageModel {
  constructor(server, kind) {
    this.server = server;
    this.kind = kind;
    this.prefix = kind === 'chat' ? '/llm/chat/v1' : '/llm/messages/v1';
    this.apiUrl = server.url(this.prefix);
    this.key = null;
    this.script = new Script(['Title|[Verse]\nline one|pop']);
  }

  // The texts (or full answers) of the coming requests, in turn; the last one repeats.
  reply(answers) {
    this.script = new Script(answers);
  }

  keyOf(request) {
    return this.kind === 'chat' ? bearerOf(request) : request.headers['x-api-key'];
  }

  answer(request) {
    if (request.method !== 'POST' || !request.path.startsWith(this.prefix + '/')) return undefined;
    if (this.key !== null && this.keyOf(request) !== this.key) {
      return { status: 401, body: { error: { type: 'authentication_error', message: 'invalid key' } } };
    }
    let next = this.script.next();
    if (typeof next === 'function') next = next(request);
    if (typeof next !== 'string') return next;
    const model = (jsonBody(request) || {}).model;
    return this.kind === 'chat'
      ? { id: 'chat-1', object: 'chat.completion', model,
          choices: [{ index: 0, message: { role: 'assistant', content: next }, finish_reason: 'stop' }] }
      : { id: 'msg-1', type: 'message', role: 'assistant', model,
          content: [{ type: 'text', text: next }], stop_reason: 'end_turn' };
  }
}

// ----- The server -----------------------------------------------------------------------------

class StandIns {
  constructor() {
    this.requests = [];
    this.routes = new Map();
    this.sockets = new Set();
  }

  url(path) {
    return `http://127.0.0.1:${this.port}${path}`;
  }

  // Answers `method path` (path without the query) with `answers` in turn, ahead of the
  // services' own answers.
  on(method, path, answers) {
    this.routes.set(method.toUpperCase() + ' ' + path, new Script(answers));
  }

  // The recorded requests, optionally those whose path starts with `prefix`.
  requestsTo(prefix = '/') {
    return this.requests.filter((request) => request.path.startsWith(prefix));
  }

  // The recorded requests' bodies parsed as JSON, for a quick look at what was sent.
  bodiesTo(prefix = '/') {
    return this.requestsTo(prefix).map(jsonBody);
  }

  clear() {
    this.requests.length = 0;
  }

  answerFor(request) {
    const route = this.routes.get(request.method + ' ' + request.path);
    if (route) return route.next();
    for (const service of [this.music, this.store, this.downloads, this.chat, this.messages]) {
      const answer = service.answer(request);
      if (answer !== undefined) return answer;
    }
    return { status: 404, body: { error: 'no stand-in for ' + request.method + ' ' + request.path } };
  }

  async handle(incoming, outgoing) {
    const chunks = [];
    for await (const chunk of incoming) chunks.push(chunk);
    const [path, query = ''] = incoming.url.split(/\?(.*)/s);
    const request = {
      method: incoming.method,
      path,
      query,
      headers: Object.fromEntries(Object.entries(incoming.headers)),
      body: Buffer.concat(chunks),
      get text() { return this.body.toString('utf8'); },
      get json() { return jsonBody(this); },
    };
    this.requests.push(request);
    let answer = this.answerFor(request);
    if (typeof answer === 'function') answer = answer(request);
    const full = isFullAnswer(answer) ? answer : { body: answer };
    if (full.until) await full.until;
    if (full.drop) {
      incoming.socket.destroy();
      return;
    }
    const raw = full.raw !== undefined ? Buffer.from(full.raw) : Buffer.from(JSON.stringify(full.body ?? null));
    outgoing.writeHead(full.status ?? 200, {
      'content-type': full.raw !== undefined ? 'application/octet-stream' : 'application/json',
      'content-length': raw.length,
      ...full.headers,
    });
    outgoing.end(raw);
  }

  async start() {
    this.server = createServer((incoming, outgoing) => {
      this.handle(incoming, outgoing).catch((error) => {
        outgoing.writeHead(500, { 'content-type': 'text/plain' });
        outgoing.end(String(error && error.stack ? error.stack : error));
      });
    });
    this.server.on('connection', (socket) => {
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
    });
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    this.port = this.server.address().port;
    this.downloads = new Downloads(this);
    this.music = new MusicService(this);
    this.store = new FileStore(this);
    this.chat = new LanguageModel(this, 'chat');
    this.messages = new LanguageModel(this, 'messages');
    return this;
  }

  // `zuvo.json` and `llm.json` contents that point every address at the stand-ins.
  zuvoConfig(extra = {}) {
    return {
      url: this.music.url,
      task_url: this.music.taskUrl,
      stems_url: this.music.stemsUrl,
      api_base: this.music.base,
      file_base: this.store.base,
      model: ['vimbo-v5-5', 'vimbo-v5', 'vimbo-v4-5-plus', 'vimbo-v4-5'],
      ...extra,
    };
  }

  llmConfig() {
    const entry = (id, name, api, apiUrl, thinking) => ({
      id, name, icon: '🤖', api, model: id + '-model', api_url: apiUrl,
      url: this.url('/keys/' + id), thinking, parameters: {},
    });
    return [
      entry('chat-model', 'Chat Model', 'openai', this.chat.apiUrl, ''),
      entry('messages-model', 'Messages Model', 'anthropic', this.messages.apiUrl, 'enabled'),
    ];
  }

  async stop() {
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

// Starts the stand-ins on 127.0.0.1 on a free port.
export function startStandIns() {
  return new StandIns().start();
}
