// The music-service answer readers and request headers, as tables of answer bodies, and the
// requests themselves against the stand-ins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { invokeOnHost, openPage } from './harness.mjs';
import { loadScript } from './load_script.mjs';

const zuvo = loadScript('js/zuvo.js');

const kSong = (id) => ({ id, title: 'Song ' + id, audio_url: 'https://cdn.example/' + id + '.mp3' });

test('a task answer gives its songs from the first non-empty list, and a reported error wins', () => {
  const cases = [
    { name: 'empty response.data falls through to data',
      body: { response: { data: [] }, data: [kSong('a'), kSong('b')] },
      expected: { songs: [kSong('a'), kSong('b')] } },
    { name: 'response.data before data',
      body: { response: { data: [kSong('a')] }, data: [kSong('b')] },
      expected: { songs: [kSong('a')] } },
    { name: 'a bare array of songs', body: [kSong('a')], expected: { songs: [kSong('a')] } },
    { name: 'response.error with songs is a failure',
      body: { response: { error: 'no credit', data: [kSong('a')] } },
      expected: { error: 'no credit' } },
    { name: 'an error object is kept as its JSON text',
      body: { response: { error: { code: 7, text: 'bad' } } },
      expected: { error: '{"code":7,"text":"bad"}' } },
    { name: 'an empty error is no error', body: { response: { error: '' }, data: [kSong('a')] },
      expected: { songs: [kSong('a')] } },
    { name: 'pending', body: { response: { status: 'pending', data: [] } }, expected: {} },
    { name: 'data that is not a list', body: { data: { id: 'a' } }, expected: {} },
    { name: 'an empty array', body: [], expected: {} },
    { name: 'a text body', body: 'Bad Gateway', expected: {} },
    { name: 'null', body: null, expected: {} },
  ];
  for (const { name, body, expected } of cases) {
    assert.deepEqual(zuvo.parseDataList(body), expected, name);
  }
});

test('an answer that only reads as pending because nothing in it is known is named', () => {
  const cases = [
    { body: { code: 401, msg: 'invalid key' }, status: 401, expected: 'HTTP 401: invalid key' },
    { body: { error: { type: 'quota' } }, status: 429, expected: 'HTTP 429: {"type":"quota"}' },
    { body: '<html>502</html>', status: 502, expected: 'HTTP 502' },
    { body: 'upstream timed out', status: 200, expected: '无法识别的应答' },
    { body: { response: { status: 'pending' } }, status: 200, expected: '' },
    { body: [], status: 200, expected: '' },
    { body: { message: 'queued' }, status: undefined, expected: '' },
  ];
  for (const { body, status, expected } of cases) {
    assert.equal(zuvo.zuvoUnreadable(body, status), expected, JSON.stringify([body, status]));
  }
});

test('an audio address is MP3 only with "mp3" in lower case somewhere in it', () => {
  const cases = [
    ['https://cdn.example/a.mp3', true],
    ['https://cdn.example/a.m4a?format=mp3', true],
    ['https://cdn.example/a.MP3', false],
    ['https://cdn.example/stream/a', false],
    ['', false],
    [undefined, false],
    [42, false],
  ];
  for (const [url, expected] of cases) assert.equal(zuvo.isMp3Url(url), expected, String(url));
  assert.equal(zuvo.hasAudio({ audio_url: '' }), false);
  assert.equal(zuvo.hasAudio({ image_url: 'x' }), false);
  assert.equal(zuvo.hasAudio({ audio_url: 'https://cdn.example/s' }), true);
});

test('a submission answer gives its task id in each caller form, or the reason of the refusal', () => {
  const editor = { forms: ['task_id', 'response.task_id'] };
  const advanced = { forms: ['task_id', 'id'], errorFirst: true };
  const cases = [
    { body: { task_id: 'T1' }, options: editor, expected: { ok: true, taskId: 'T1' } },
    { body: { response: { task_id: 'T2' } }, options: editor, expected: { ok: true, taskId: 'T2' } },
    { body: { task_id: 12345 }, options: editor, expected: { ok: true, taskId: '12345' } },
    { body: { id: 'T3' }, options: editor, expected: { ok: false, error: '' } },
    { body: { error: 'no credit', message: 'm' }, options: editor, expected: { ok: false, error: 'no credit' } },
    { body: { message: 'bad key' }, options: editor, expected: { ok: false, error: 'bad key' } },
    { body: { response: { error: 'busy' } }, options: editor, expected: { ok: false, error: 'busy' } },
    { body: 'Bad Gateway', options: editor, expected: { ok: false, error: '' } },
    { body: { id: 'T3' }, options: advanced, expected: { ok: true, taskId: 'T3' } },
    { body: { error: 'refused', task_id: 'T4' }, options: advanced, expected: { ok: false, error: 'refused' } },
    { body: { error: 'refused', task_id: 'T4' }, options: editor, expected: { ok: true, taskId: 'T4' } },
    { body: { task_id: { nested: 1 } }, options: {}, expected: { ok: false, error: '' } },
  ];
  for (const { body, options, expected } of cases) {
    assert.deepEqual(zuvo.zuvoSubmitted(body, options), expected, JSON.stringify([body, options]));
  }
});

test('the service headers: no content type on the two GET requests', () => {
  assert.deepEqual(zuvo.zuvoHeaders('K1', 'POST'),
                   { accept: 'application/json', authorization: 'Bearer K1', 'content-type': 'application/json' });
  assert.deepEqual(zuvo.zuvoHeaders('K1', 'get'), { accept: 'application/json', authorization: 'Bearer K1' });
  assert.deepEqual(zuvo.zuvoBody({ action: 'generate', style: '', weirdness: 0, audio_id: undefined, persona_id: null }),
                   { action: 'generate', weirdness: 0 });
});

test('the WAV answers: a missing route is a failure whatever else comes with it', () => {
  const cases = [
    { body: { message: 'no Route matched with those values', task_id: 'W1' },
      expected: { error: 'no Route matched with those values', noRoute: true } },
    { body: { data: [{ file_url: 'https://cdn.example/a.wav' }], task_id: 'W1' },
      expected: { url: 'https://cdn.example/a.wav' } },
    { body: { data: [], task_id: 'W2' }, expected: { taskId: 'W2' } },
    { body: { data: [{}], task_id: 77 }, expected: { taskId: '77' } },
    { body: { message: 'no credit' }, expected: { error: 'no credit' } },
    { body: 'Not Found', expected: { error: '' } },
  ];
  for (const { body, expected } of cases) assert.deepEqual(zuvo.zuvoWav(body), expected, JSON.stringify(body));

  const status = [
    [{ success: true, data: [{ file_url: 'https://cdn.example/a.wav' }] }, 'https://cdn.example/a.wav'],
    [{ success: 'true', data: [{ file_url: 'https://cdn.example/a.wav' }] }, null],
    [{ success: true, data: [] }, null],
    [{ success: true, data: [{ status: 'running' }] }, null],
    [{ success: false, message: 'unknown task' }, null],
  ];
  for (const [body, expected] of status) assert.equal(zuvo.zuvoWavStatus(body), expected, JSON.stringify(body));
});

test('persona, voice, reference, video and file-store answers', () => {
  const cases = [
    { read: 'zuvoPersona', body: { success: true, task_id: 'P', data: { persona_id: 'per-1' } },
      expected: { ok: true, personaId: 'per-1', taskId: 'P' } },
    { read: 'zuvoPersona', body: { success: true, data: {} }, expected: { ok: false, error: '' } },
    { read: 'zuvoPersona', body: { success: false, message: 'no voice' }, expected: { ok: false, error: 'no voice' } },
    { read: 'zuvoVoice', body: { success: true, task_id: 'V' }, expected: { ok: true, taskId: 'V', personaId: undefined } },
    { read: 'zuvoVoice', body: { success: true, task_id: 'V', data: { persona_id: 'voice-1' } },
      expected: { ok: true, taskId: 'V', personaId: 'voice-1' } },
    { read: 'zuvoVoice', body: { success: true, data: { persona_id: 'voice-1' } }, expected: { ok: false, error: '' } },
    { read: 'zuvoVoice', body: { success: false, message: 'too short' }, expected: { ok: false, error: 'too short' } },
    { read: 'zuvoVoiceStatus', body: { success: true, data: { persona_id: 'voice-1' } }, expected: { personaId: 'voice-1' } },
    { read: 'zuvoVoiceStatus', body: { success: true, data: {} }, expected: { pending: true } },
    { read: 'zuvoVoiceStatus', body: { success: false, message: 'failed' }, expected: { error: 'failed' } },
    { read: 'zuvoReference', body: { success: true, task_id: 'U', data: { audio_id: 'ref-1' } },
      expected: { ok: true, data: { audio_id: 'ref-1' }, taskId: 'U' } },
    { read: 'zuvoReference', body: { success: true }, expected: { ok: false, error: '' } },
    { read: 'zuvoReference', body: { message: 'bad file' }, expected: { ok: false, error: 'bad file' } },
    { read: 'zuvoVideo', body: { success: true, data: { video_url: 'https://cdn.example/v.mp4' } },
      expected: { ok: true, url: 'https://cdn.example/v.mp4' } },
    { read: 'zuvoVideo', body: { success: true, data: {} }, expected: { ok: false, error: '' } },
    { read: 'zuvoVideo', body: { success: false, error: 'not ready' }, expected: { ok: false, error: 'not ready' } },
  ];
  for (const { read, body, expected } of cases) {
    assert.deepEqual(zuvo[read](body), expected, read + ' ' + JSON.stringify(body));
  }

  const stored = [
    [{ body: { url: 'https://files.example/1' }, status: 200 }, 'https://files.example/1'],
    [{ body: { data: { url: 'https://files.example/2' } }, status: 200 }, 'https://files.example/2'],
    [{ body: { file_url: 'https://files.example/3' }, status: 200 }, 'https://files.example/3'],
    [{ url: 'https://files.example/4' }, 'https://files.example/4'],
    [{ body: { message: 'invalid token' }, status: 401 }, ''],
    [{ body: 'Bad Gateway', status: 502 }, ''],
  ];
  for (const [data, expected] of stored) assert.equal(zuvo.zuvoStoredUrl(data), expected, JSON.stringify(data));
});

test('requests go out through the bridge with the key read when they start', async (t) => {
  const opened = await openPage('index.html', {
    keyring: true, credentials: { zuvo_apikey: 'K-1', platform_token: 'P-1' },
  });
  t.after(() => opened.close());
  const { page, services } = opened;
  const send = (...args) => page.evaluate((values) => zuvoSend(...values), args);

  const wav = await send('task_url', undefined, { suffix: '/W1' });
  const voice = await send('voices', undefined, { suffix: '/V1', key: 'P-1' });
  const timing = await send('timing', { audio_id: 'a1' });
  assert.deepEqual([wav.ok, wav.status, zuvo.zuvoWavStatus(wav.body)],
                   [true, 200, services.downloads.url('W1.wav')]);
  assert.deepEqual(zuvo.zuvoVoiceStatus(voice.body), { personaId: 'voice-V1' });
  assert.ok(zuvo.zuvoTiming(timing.body).aligned_lyrics.length > 0);
  assert.deepEqual(services.requests.map((r) => [r.method, r.path, r.text, r.headers.authorization,
                                                   r.headers['content-type'], r.headers.accept]), [
    ['GET', '/zuvo/tasks/W1', '', 'Bearer K-1', undefined, 'application/json'],
    ['GET', '/zuvo/voices/V1', '', 'Bearer P-1', undefined, 'application/json'],
    ['POST', '/zuvo/timing', '{"audio_id":"a1"}', 'Bearer K-1', 'application/json', 'application/json'],
  ]);

  // A key changed in between is the one the next request carries; none sends nothing.
  await page.evaluate(() => setZuvoApiKey('K-2'));
  await send('timing', { audio_id: 'a2' });
  assert.equal(services.requests.at(-1).headers.authorization, 'Bearer K-2');
  await page.evaluate(() => setZuvoApiKey(''));
  services.clear();
  assert.deepEqual(await send('timing', { audio_id: 'a3' }), { ok: false, noKey: true, error: '' });
  assert.deepEqual(services.requests, []);

  // A bridge that cannot reach the service answers its own message.
  const unreachable = await page.evaluate(() => zuvoCall('http://127.0.0.1:1/zuvo/tasks', 'K', { id: 'x' }));
  assert.equal(unreachable.ok, false);
  assert.match(unreachable.error, /^请求失败: /);

  // The file store takes the file with the token and answers its address.
  const path = `${opened.host.home}/voice.mp3`;
  const written = await invokeOnHost(opened, 'text_save', { data: 'ID3 voice', path: opened.host.home, filename: 'voice.mp3' });
  assert.equal(written.err, 'ok');
  const uploaded = await page.evaluate((file) => zuvoUpload(file), path);
  assert.equal(uploaded.ok, true, JSON.stringify(uploaded));
  const upload = services.requestsTo('/store/api/v1/files/')[0];
  assert.equal(upload.headers.authorization, 'Bearer P-1');
  assert.equal((await fetch(uploaded.url).then((r) => r.text())), 'ID3 voice');
});

