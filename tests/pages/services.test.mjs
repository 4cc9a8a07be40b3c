// The outside services as the real bridge commands reach them: each stand-in records what was
// sent byte for byte and answers as the service does; the pages find them through zuvoEndpoint.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gate, parseMultipart } from '../stand_ins/stand_ins.mjs';
import { openPage } from './harness.mjs';

let opened;
let page;
let services;

before(async () => {
  opened = await openPage('index.html');
  ({ page, services } = opened);
});

after(() => opened?.close());

const invoke = (command, args) =>
  page.evaluate(([c, a]) => hostBridge.invoke(c, a), [command, args]);

const post = (url, headers, body) => invoke('http_request', { url, method: 'POST', headers, body });

test('a music-service request arrives as sent and a task runs its script', async () => {
  services.clear();
  const body = '{"action":"generate","model":"vimbo-v5-5","lyric":"第一行\\nline","custom":true,"title":"歌","style":"","callback_url":"brenn"}';
  const headers = { accept: 'application/json', authorization: 'Bearer zk-1', 'content-type': 'application/json' };
  const submitted = await post(services.music.url, headers, body);
  assert.deepEqual(submitted, { err: 'ok', data: { body: { task_id: 'task-1' }, status: 200 } });
  const [request] = services.requests;
  assert.equal(request.method, 'POST');
  assert.equal(request.path, '/zuvo/audios');
  assert.equal(request.text, body);
  assert.deepEqual(request.body, Buffer.from(body, 'utf8'));
  for (const [name, value] of Object.entries(headers)) assert.equal(request.headers[name], value, name);

  const songs = services.music.songTask('task-1', ['One', 'Two']);
  const retrieve = async () => (await post(services.music.taskUrl, headers, '{"id":"task-1","action":"retrieve"}')).data.body;
  const audio = (answer) => answer.response.data.map((song) => song.audio_url);
  assert.deepEqual((await retrieve()).response.data, []);
  assert.deepEqual(audio(await retrieve()), [undefined, undefined]);
  const streamed = audio(await retrieve());
  assert.ok(!streamed[0].includes('mp3') && streamed[1].includes('mp3'), streamed.join());
  assert.deepEqual(await retrieve(), { response: { data: songs } });
  assert.deepEqual(await retrieve(), { response: { data: songs } }, 'the last answer repeats');

  services.music.songTask('task-2', ['x'], { error: 'no credit' });
  const failing = async () => (await post(services.music.taskUrl, headers, '{"id":"task-2","action":"retrieve"}')).data.body;
  await failing();
  assert.deepEqual(await failing(), { response: { error: 'no credit' } });
});

test('the fixed endpoints answer in their forms, GETs without a body', async () => {
  services.clear();
  const cases = [
    ['wav', { audio_id: 'a1' }, (b) => b.task_id === 'wav-a1'],
    ['timing', { audio_id: 'a1' }, (b) => Array.isArray(b.data.aligned_lyrics)],
    ['persona', { audio_id: 'a1', name: 'n', description: 'd' }, (b) => b.success && b.data.persona_id],
    ['voices', { audio_url: 'u', name: 'n', description: 'd' }, (b) => b.success && b.task_id],
    ['upload', { audio_url: 'u' }, (b) => b.success && b.data.audio_id],
    ['mp4', { audio_id: 'a1' }, (b) => b.success && b.data.video_url.endsWith('/dl/a1.mp4')],
  ];
  for (const [name, body, holds] of cases) {
    const answer = await post(services.music.base + '/zuvo/' + name, {}, JSON.stringify(body));
    assert.ok(holds(answer.data.body), name + ': ' + JSON.stringify(answer));
  }
  const wav = await invoke('http_request', { url: services.music.taskUrl + '/w9', method: 'GET', headers: { accept: 'application/json' } });
  assert.match(wav.data.body.data[0].file_url, /\/dl\/w9\.wav$/);
  const voice = await invoke('http_request', { url: services.music.base + '/zuvo/voices/v1', method: 'GET' });
  assert.equal(voice.data.body.data.persona_id, 'voice-v1');
  const gets = services.requests.filter((request) => request.method === 'GET');
  assert.deepEqual(gets.map((request) => [request.body.length, request.headers['content-type']]), [[0, undefined], [0, undefined]]);

  // A scripted route wins over the service's own answer; a wrong key is refused when one is set.
  services.on('POST', '/zuvo/wav', [{ message: 'no Route matched with those values' }]);
  assert.deepEqual((await post(services.music.base + '/zuvo/wav', {}, '{}')).data.body, { message: 'no Route matched with those values' });
  services.music.key = 'right';
  const refused = await post(services.music.url, { authorization: 'Bearer wrong' }, '{}');
  assert.equal(refused.data.status, 401);
  services.music.key = null;
});

test('the file store takes the multipart upload, and the download gives the bytes back', async () => {
  services.clear();
  const bytes = Buffer.from([0x49, 0x44, 0x33, 0x00, 0xff, 0x0d, 0x0a, 0x2d, 0x2d]);
  const file = join(opened.host.home, 'voice.MP3');
  writeFileSync(file, bytes);
  const answer = await invoke('upload_file', { url: services.store.uploadUrl, token: 'pt-7', filePath: file });
  assert.equal(answer.err, 'ok');
  const [request] = services.requests;
  assert.equal(request.path, '/store/api/v1/files/');
  assert.equal(request.headers.authorization, 'Bearer pt-7');
  const parts = parseMultipart(request);
  assert.deepEqual(parts.map((part) => [part.name, part.filename, part.type]), [['file', 'voice.MP3', 'audio/mpeg']]);
  assert.deepEqual(parts[0].body, bytes);

  const saved = await invoke('file_save', { url: answer.data.body.url, path: join(opened.host.home, 'got'), filename: 'back.mp3' });
  assert.equal(saved.err, 'ok');
  assert.deepEqual(readFileSync(saved.data.path), bytes);

  services.store.reply([{ data: { url: 'https://elsewhere.invalid/x' } }]);
  assert.deepEqual((await invoke('upload_file', { url: services.store.uploadUrl, token: '', filePath: file })).data.body,
                   { data: { url: 'https://elsewhere.invalid/x' } });
});

test('downloads answer 200 with the bytes, 404, and hold a slow one until let go', async () => {
  services.clear();
  const folder = join(opened.host.home, 'downloads');
  services.downloads.put('cover.jpeg', Buffer.from([1, 2, 3]));
  const ok = await invoke('file_save', { url: services.downloads.url('cover.jpeg'), path: folder, filename: 'c.jpeg' });
  assert.deepEqual(readFileSync(ok.data.path), Buffer.from([1, 2, 3]));
  assert.equal(services.requests[0].headers['accept-language'], 'zh-CN,zh;q=0.9,en;q=0.8');

  assert.deepEqual(await invoke('file_save', { url: services.downloads.url('missing.mp3'), path: folder, filename: 'm.mp3' }),
                   { err: '下载失败: HTTP 404 Not Found' });

  const slow = gate();
  services.downloads.put('slow.mp3', 'late bytes', { until: slow.promise });
  const pending = invoke('file_save', { url: services.downloads.url('slow.mp3'), path: folder, filename: 's.mp3' });
  let settled = false;
  pending.then(() => { settled = true; });
  while (services.requestsTo('/dl/slow.mp3').length === 0) await new Promise((resolve) => setImmediate(resolve));
  assert.equal(settled, false);
  slow.open();
  assert.equal(readFileSync((await pending).data.path, 'utf8'), 'late bytes');
});

test('both language-model kinds answer in their own shape and check their own key header', async () => {
  services.clear();
  services.chat.reply(['A|la|pop', { status: 500, body: { error: { message: 'overloaded' } } }]);
  services.messages.reply(['B|la|rock']);
  services.chat.key = 'ck';
  services.messages.key = 'mk';
  const chatBody = '{"model":"chat-model-model","messages":[{"role":"user","content":"hi"}],"max_tokens":4096,"temperature":0.7}';
  const chat = await post(services.chat.apiUrl + '/chat/completions',
                          { 'Content-Type': 'application/json', Authorization: 'Bearer ck' }, chatBody);
  assert.equal(chat.data.body.choices[0].message.content, 'A|la|pop');
  const messages = await post(services.messages.apiUrl + '/chat/completions',
                              { 'Content-Type': 'application/json', 'x-api-key': 'mk', 'anthropic-version': '2023-06-01' }, '{}');
  assert.deepEqual(messages.data.body.content, [{ type: 'text', text: 'B|la|rock' }]);
  const refused = await post(services.messages.apiUrl + '/chat/completions', { Authorization: 'Bearer mk' }, '{}');
  assert.equal(refused.data.status, 401);
  assert.equal((await post(services.chat.apiUrl + '/chat/completions', { Authorization: 'Bearer ck' }, '{}')).data.status, 500);

  const [first, second] = services.requests;
  assert.equal(first.text, chatBody);
  assert.equal(first.headers.authorization, 'Bearer ck');
  assert.deepEqual([second.headers['x-api-key'], second.headers['anthropic-version']], ['mk', '2023-06-01']);
  services.chat.key = null;
  services.messages.key = null;
});

test('zuvoEndpoint takes the bases and endpoints of zuvo.json, else the built-in ones', async () => {
  const cases = [
    [null, 'url', 'https://api.plexon.app/zuvo/audios'],
    [[1, 2], 'timing', 'https://api.plexon.app/zuvo/timing'],
    [{ url: '' }, 'url', 'https://api.plexon.app/zuvo/audios'],
    [{ url: '  ', api_base: 'http://127.0.0.1:9/' }, 'url', 'http://127.0.0.1:9/zuvo/audios'],
    [{ task_url: 'http://h/t' }, 'task_url', 'http://h/t'],
    [{ api_base: 'http://h/base//' }, 'wav_url', 'http://h/base/zuvo/wav'],
    [{ wav_url: 'http://w/wav' }, 'wav_url', 'http://w/wav'],
    [{ api_base: 'http://h', timing: 'http://ignored' }, 'timing', 'http://h/zuvo/timing'],
    [{ api_base: 7 }, 'mp4', 'https://api.plexon.app/zuvo/mp4'],
    [{}, 'files', 'https://files.plexon.app/api/v1/files/'],
    [{ file_base: 'http://f/store/' }, 'files', 'http://f/store/api/v1/files/'],
    [{ file_base: 'http://f' }, 'platform_token_link', 'http://f'],
    [{ platform_token_link: 'https://p/token' }, 'platform_token_link', 'https://p/token'],
  ];
  for (const [zuvo, name, expected] of cases) {
    assert.equal(await page.evaluate(([z, n]) => zuvoEndpoint(n, z), [zuvo, name]), expected, JSON.stringify([zuvo, name]));
  }
  assert.equal(await page.evaluate(() => zuvoEndpoint('voices')), services.music.base + '/zuvo/voices');
  assert.equal(await page.evaluate(() => zuvoEndpoint('files')), services.store.uploadUrl);
  await assert.rejects(page.evaluate(() => zuvoEndpoint('nothing', {})), /unknown service endpoint: nothing/);
});
