// The lossless WAV and the two separations of a song, started from the song details of the home
// document, against the stand-in music service and downloads with a real keyring.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeOnHost, openPage, recordToasts } from './harness.mjs';
import { standInOpener } from './song_files.mjs';

let opened;
let page;
let services;
let root;
let base;
let opener;
let sourceId;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'melodane-song-actions-'));
  base = join(root, 'songs');
  opener = standInOpener(root);
  opened = await openPage('index.html', {
    keyring: true, credentials: { zuvo_apikey: 'K-1' }, clock: true, storage: { lang: 'zh-CN' },
    env: { PATH: opener.path },
  });
  ({ page, services } = opened);
  services.music.key = 'K-1';
  await recordToasts(page);
  sourceId = (await call('insert', { table: 'music', data: {
    title: 'Pair', c: 'generate', state: 10, audio_id: 'songA,songB', filename: 'First,Second',
    path: base, created_at: 1775440800,
  } })).id;
  await page.evaluate(() => switchPage('music'));
  await page.clock.runFor(100);
  await page.locator(`#music-card-${sourceId}-1`).waitFor();
});

after(async () => {
  await opened?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

beforeEach(async () => {
  await page.evaluate(() => {
    stopZuvoTask();
    window.shownToasts.length = 0;
    $('.sm-msg').remove();
  });
  await call('del', { sql: `DELETE FROM music WHERE id != ${sourceId}` });
  services.clear();
  services.routes.clear();
  services.music.submits = null;
});

function call(command, args) {
  return invokeOnHost(opened, command, args);
}

const toasts = () => page.evaluate(() => window.shownToasts.slice());

// The rows a page made, oldest first, with the texts as they are stored.
async function rowsOf(kinds) {
  const answer = await call('list', { sql:
    "SELECT id, c, state, 't' || task_id AS task, 't' || audio_id AS song, music_id, path, save_path, " +
    `info, title, filename, created_at, updated_at FROM music WHERE c IN (${kinds}) ORDER BY id` });
  return Object.values(answer.list).sort((a, b) => a.id - b.id)
    .map(({ task, song, ...row }) => ({ ...row, task_id: task?.slice(1) ?? null, audio_id: song?.slice(1) ?? null }));
}

function pick(row, keys) {
  return Object.fromEntries(keys.map((key) => [key, row[key]]));
}

async function waitFor(condition, what) {
  for (let i = 0; i < 200; i++) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail('never happened: ' + what);
}

async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// ----- The WAV road -------------------------------------------------------------------------

test('the WAV road: each answer of the service and what it leaves', async () => {
  const wavUrl = services.downloads.put('second.wav', 'RIFF second');
  const folder = join(base, 'songB');
  const cases = [
    { name: 'at once, marking older rows of the song',
      earlier: [{ audio_id: 'songB', task_id: 'old-b' }, { audio_id: 'songA', task_id: 'old-a' }],
      answer: { success: true, task_id: 'wt-1', data: [{ file_url: wavUrl }] },
      rows: [{ audio_id: 'songB', state: 10, save_path: folder }, { audio_id: 'songA', state: 1, save_path: '' },
             { audio_id: 'songB', state: 10, task_id: 'wt-1', save_path: folder, info: wavUrl, path: base,
               title: 'Second', filename: 'Second', music_id: sourceId }],
      toast: `msg ✅ 已保存到: \u2068${folder}\u2069`, file: 'RIFF second' },
    { name: 'deferred with a task id made of digits',
      answer: { success: true, task_id: '98765432109876543210' },
      rows: [{ audio_id: 'songB', state: 1, task_id: '98765432109876543210', save_path: '', info: '', path: base }],
      toast: 'msg 任务已提交，请稍候...' },
    { name: 'an endpoint that is not offered', answer: { message: 'no Route matched with those values', task_id: 'x' },
      rows: [], toast: 'err 获取失败：no Route matched with those values' },
    { name: 'empty data', answer: { success: true, data: [] }, rows: [], toast: 'err 获取失败：未知错误' },
    { name: 'data without an address', answer: { success: true, data: [{ size: 1 }] }, rows: [],
      toast: 'err 获取失败：未返回文件 URL 或任务 ID' },
    { name: 'a text body', answer: { status: 502, raw: 'Bad Gateway' }, rows: [], toast: 'err 获取失败：未知错误' },
    { name: 'a download that fails', answer: { data: [{ file_url: services.downloads.url('gone.wav') }] },
      rows: [{ audio_id: 'songB', state: 1, task_id: '', save_path: folder, info: services.downloads.url('gone.wav') }],
      toast: /^err 下载失败：.+/ },
  ];
  for (const c of cases) {
    await call('del', { sql: `DELETE FROM music WHERE id != ${sourceId}` });
    rmSync(folder, { recursive: true, force: true });
    for (const row of c.earlier ?? []) {
      await call('insert', { table: 'music', data: {
        title: 'x', c: 'wav', state: 1, save_path: '', created_at: 1775440800, updated_at: 1775440800, ...row,
      } });
    }
    await page.evaluate(() => { window.shownToasts.length = 0; });
    services.clear();
    services.on('POST', '/zuvo/wav', [c.answer]);
    await page.evaluate((id) => executeGetWav(id, 1), sourceId);

    const [request] = services.requestsTo('/zuvo/wav');
    assert.equal(request.text, '{"audio_id":"songB"}', c.name);
    assert.equal(request.headers.authorization, 'Bearer K-1', c.name);
    const rows = await rowsOf("'wav'");
    assert.deepEqual(rows.map((row) => pick(row, Object.keys(c.rows[rows.indexOf(row)] ?? {}))), c.rows, c.name);
    for (const row of rows) assert.ok(row.created_at > 1e9 && row.updated_at >= row.created_at, c.name);
    const shown = await toasts();
    const last = shown[shown.length - 1];
    if (c.toast instanceof RegExp) assert.match(last, c.toast, c.name);
    else assert.equal(last, c.toast, c.name);
    const saved = join(folder, 'Second.wav');
    assert.equal(existsSync(saved) ? readFileSync(saved, 'utf8') : null, c.file ?? null, c.name);
  }
});

test('a WAV saved at once lands in the song folder, which opens half a second later', async () => {
  const wavUrl = services.downloads.put('first.wav', 'RIFF first');
  services.on('POST', '/zuvo/wav', [{ success: true, data: [{ file_url: wavUrl }] }]);
  // The half second is the page clock's: held still, it cannot pass while the save runs.
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
  try {
    await page.evaluate((id) => executeGetWav(id, 0), sourceId);
    assert.equal(readFileSync(join(base, 'songA', 'First.wav'), 'utf8'), 'RIFF first');
    assert.deepEqual(opener.opened().filter((line) => line.includes('songA')), []);
    await page.clock.runFor(500);
    await waitFor(() => opener.opened().some((line) => line.endsWith(join(base, 'songA'))), 'the folder opened');
  } finally {
    await page.clock.resume();
  }
});

test('a refused connection is reported and records nothing', async () => {
  const port = await closedPort();
  await page.evaluate((url) => config_save('zuvo', { wav_url: url }), `http://127.0.0.1:${port}/zuvo/wav`);
  try {
    await page.evaluate((id) => executeGetWav(id, 1), sourceId);
  } finally {
    await page.evaluate(() => config_save('zuvo', { wav_url: '' }));
  }
  const shown = await toasts();
  assert.match(shown[shown.length - 1], /^err 请求失败：.+/);
  assert.deepEqual(await rowsOf("'wav'"), []);
});

test('from the details: the confirmation names the song, and a key saved later fetches that song', async () => {
  await call('credential_delete', { key: 'zuvo_apikey' });
  try {
    await page.evaluate((id) => showMusicDetail(id, 1), sourceId);
    await page.locator('#musicDetail.open').waitFor();
    await page.locator('#musicDetail [data-action="wav"]').click();
    const confirmation = page.locator('#confirmGetWav');
    await confirmation.locator('.getwav-song').waitFor();
    assert.equal(await confirmation.locator('.sm-win-title').textContent(), '无损音乐');
    assert.equal(await confirmation.locator('.getwav-song').textContent(), '歌曲: Second');
    await confirmation.locator('.getwav-ok').click();
    await page.locator('#zuvoApiKeyDialog #zuvoApiKeyInput').waitFor();
    assert.equal(await page.locator('#zuvoApiKeyDialog .sm-win-title').textContent(), '设置 API Key');
    assert.equal(services.requestsTo('/zuvo/wav').length, 0);

    // Another song's confirmation, opened and cancelled meanwhile, changes nothing.
    await page.evaluate((id) => confirmGetWav(id, 0), sourceId);
    await page.locator('#confirmGetWav .getwav-song').waitFor();
    assert.equal(await page.locator('#confirmGetWav .getwav-song').textContent(), '歌曲: First');
    await page.locator('#confirmGetWav .getwav-cancel').click();

    await page.locator('#zuvoApiKeyInput').fill('K-1');
    await page.locator('#zuvoApiKeyDialog .key-dialog-save').click();
    await waitFor(async () => (await rowsOf("'wav'")).length === 1, 'the pending row');
  } finally {
    await call('credential_set', { key: 'zuvo_apikey', value: 'K-1' });
  }
  assert.deepEqual(services.bodiesTo('/zuvo/wav'), [{ audio_id: 'songB' }]);
  const [row] = await rowsOf("'wav'");
  assert.deepEqual(pick(row, ['audio_id', 'task_id', 'state']), { audio_id: 'songB', task_id: 'wav-songB', state: 1 });
});

// ----- Separations --------------------------------------------------------------------------

const kSeparations = [
  { kind: 'stems', confirm: 'confirmvocalSeparation', title: 'Pair - 人声分离',
    toasts: ['msg 正在提交人声分离...', 'msg 人声分离任务已提交，请稍候...'] },
  { kind: 'all_stems', confirm: 'confirmallstems', title: 'Pair - 全轨道分离',
    toasts: ['msg 正在提交全轨道分离任务...', 'msg 全轨道分离任务已提交，请稍候...'] },
];

async function separate(confirm) {
  await page.evaluate((id) => showMusicDetail(id, 1), sourceId);
  await page.locator('#musicDetail.open').waitFor();
  await page.evaluate((name) => window[name](), confirm);
  await page.locator(`#${confirm} .separation-ok`).click();
}

for (const s of kSeparations) {
  test(`${s.kind}: the exact request, a row the engine takes and completes into the song's folder`, async () => {
    services.music.submit([{ task_id: '20240101' }]);
    services.music.songTask('20240101', ['Vocals', 'Backing']);
    await separate(s.confirm);
    await waitFor(async () => (await toasts()).length >= 2, 'the submission');
    const [request] = services.requestsTo('/zuvo/audios');
    assert.equal(request.text, `{"action":"${s.kind}","audio_id":"songB","callback_url":"brenn"}`);
    assert.equal(request.headers['content-type'], 'application/json');
    assert.equal(request.headers.authorization, 'Bearer K-1');
    assert.deepEqual(await toasts(), s.toasts);
    assert.equal(await page.locator('#musicDetail.open').count(), 0);
    const [row] = await rowsOf(`'${s.kind}'`);
    assert.deepEqual(pick(row, ['title', 'task_id', 'audio_id', 'path', 'save_path', 'music_id', 'state']), {
      title: s.title, task_id: '20240101', audio_id: 'songB', path: base,
      save_path: `${base}/songB/${s.kind}`, music_id: sourceId, state: 1,
    });

    // The poller started: its passes carry the task through to every stem's folder.
    await page.evaluate(() => zuvo_task());
    for (let i = 0; i < 3; i++) {
      await page.clock.runFor(30000);
      await page.evaluate(() => zuvo_task());
    }
    assert.deepEqual(services.bodiesTo('/zuvo/tasks')[0], { id: '20240101', action: 'retrieve' });
    const [done] = await rowsOf(`'${s.kind}'`);
    assert.equal(done.state, 10);
    assert.ok(existsSync(join(base, 'songB', s.kind, '20240101-1', 'Vocals.mp3')));
    assert.ok(existsSync(join(base, 'songB', s.kind, '20240101-2', 'Backing.mp3')));
  });
}

test('a separation that fails says so in an error and records nothing', async () => {
  const cases = [
    { name: 'connection dropped', answer: { drop: true }, toast: /^err 任务提交失败：.+/ },
    { name: 'refused', answer: { error: 'no credit' }, toast: 'err 任务提交失败：未获取到 task_id (no credit)' },
    { name: 'text body', answer: { status: 502, raw: 'Bad Gateway' }, toast: 'err 任务提交失败：未获取到 task_id' },
  ];
  for (const c of cases) {
    await page.evaluate(() => { window.shownToasts.length = 0; });
    services.music.submit([c.answer]);
    await separate('confirmvocalSeparation');
    await waitFor(async () => (await toasts()).length >= 2, c.name);
    const last = (await toasts())[1];
    if (c.toast instanceof RegExp) assert.match(last, c.toast, c.name);
    else assert.equal(last, c.toast, c.name);
    assert.deepEqual(await rowsOf("'stems'"), [], c.name);
  }
});

test('a stem row the library refuses after the service took the task shows the task id', async () => {
  await call('query', { sql: "CREATE TRIGGER refuse_stems BEFORE INSERT ON music WHEN NEW.c = 'stems' " +
                             "BEGIN SELECT RAISE(ABORT, 'disk is full'); END" });
  try {
    services.music.submit([{ task_id: 'kept-7' }]);
    await separate('confirmvocalSeparation');
    await waitFor(async () => (await toasts()).length >= 2, 'the refusal');
  } finally {
    await call('query', { sql: 'DROP TRIGGER refuse_stems' });
  }
  const last = (await toasts())[1];
  assert.match(last, /^err 任务提交失败：.*disk is full.*\(task_id: kept-7\)$/);
  assert.equal(await page.evaluate(() => $('#musicDetail').hasClass('open')), true);
});

test('a separation without a key opens the key window and sends nothing', async () => {
  await call('credential_delete', { key: 'zuvo_apikey' });
  try {
    await separate('confirmallstems');
    await page.locator('#zuvoApiKeyDialog #zuvoApiKeyInput').waitFor();
  } finally {
    await call('credential_set', { key: 'zuvo_apikey', value: 'K-1' });
  }
  assert.equal(services.requestsTo('/zuvo/audios').length, 0);
  assert.deepEqual(await rowsOf("'all_stems'"), []);
  await page.evaluate(() => closeWin('zuvoApiKeyDialog', true));
});

// Covers the song list asks for and the test songs lack answer 404; those are not script errors.
test('nothing on the way wrote a console error', () => {
  assert.deepEqual(opened.consoleErrors.filter((text) => !text.startsWith('Failed to load resource')), []);
});
