// The song-task engine in the home document, against the stand-in music service and downloads,
// with the page clock driving its 30-second ticks.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gate } from '../stand_ins/stand_ins.mjs';
import { invokeOnHost, openPage, recordToasts } from './harness.mjs';

const kTick = 30000;

let opened;
let page;
let services;
let folders;

before(async () => {
  opened = await openPage('index.html', {
    keyring: true, credentials: { zuvo_apikey: 'K-1' }, clock: true,
  });
  ({ page, services } = opened);
  services.music.key = 'K-1';
  folders = mkdtempSync(join(tmpdir(), 'melodane-songs-'));
  await instrument();
});

after(async () => {
  await opened?.close();
  if (folders) rmSync(folders, { recursive: true, force: true });
});

beforeEach(async () => {
  await page.evaluate(() => {
    stopZuvoTask();
    window.shownToasts.length = 0;
    window.completions = 0;
    window.completionEvents = 0;
    window.listLoads.length = 0;
    window.page = 3;
    window.can_load = 0;
  });
  await call('del', { sql: 'DELETE FROM music' });
  await call('json_save', { data: {}, path: 'config', filename: 'config' });
  await page.evaluate(() => localStorage.removeItem('zuvo_save_path'));
  services.clear();
  scriptTiming({});
});

// The toasts leave the page after a while on the page clock, so the tests read what was
// shown from a log; the completion callbacks and the song list's reload are counted.
async function instrument() {
  // The home document's own list defines `load` when its script arrives; the stand-in list
  // goes in after that, or the real one would replace it mid-test.
  // Its pending-task check must have answered too, or it would start a poller of its own once
  // a test has stored a pending row.
  await page.waitForFunction(() => window.lyricListPage && lyricListPage.started);
  await page.evaluate(() => lyricListPage.started);
  // The list checks for pending rows again whenever it starts over; these tests drive the
  // poller themselves, so that check stays out of their way.
  await page.evaluate(() => {
    lyricListPage.checkPendingMusicTasks = async () => false;
  });
  await recordToasts(page);
  await page.evaluate(() => {
    window.completions = 0;
    window.onAllTasksComplete = () => { window.completions += 1; };
    window.completionEvents = 0;
    $(document).on('zuvo:tasks_complete', () => { window.completionEvents += 1; });
    // A song list that is shown reloads from its first page after every save.
    window.is_music = 1;
    window.listLoads = [];
    window.load = () => window.listLoads.push([window.page, window.can_load]);
  });
}

async function call(command, args) {
  return invokeOnHost(opened, command, args);
}

async function insert(table, data) {
  const answer = await call('insert', { table, data });
  assert.equal(answer.err, 'ok', JSON.stringify(answer));
  return answer.id;
}

function musicRow(fields) {
  return insert('music', {
    title: 'Lyric title', c: 'generate', state: 1, audio_id: '', path: '', created_at: 1, ...fields,
  });
}

async function rowOf(table, id) {
  const answer = await call('list', { sql: `SELECT * FROM ${table} WHERE id = ${id}` });
  return answer.list['item_' + id];
}

// Runs one pass, or waits for the one that is running, and answers when it is over.
function pass(id) {
  return page.evaluate((rowId) => zuvo_task(rowId), id);
}

// The passes a test drives are the ones the engine starts: asking for one more after the
// engine's own has ended would make a second.
function start() {
  return page.evaluate(() => { startZuvoTask(); return zuvoTaskPass(); });
}

async function tick() {
  await page.clock.runFor(kTick);
  await page.evaluate(() => zuvoTaskPass());
}

function folder(name) {
  return join(folders, name);
}

function read(path) {
  return readFileSync(path, 'utf8');
}

function names(path) {
  return existsSync(path) ? readdirSync(path).sort() : [];
}

function retrievals(taskId) {
  return services.bodiesTo('/zuvo/tasks').filter((body) => body && body.id === taskId).length;
}

// Each song's timing by its id; songs without an entry have none.
function scriptTiming(bySong) {
  services.on('POST', '/zuvo/timing', (request) => {
    const data = bySong[request.json.audio_id];
    return data ? { data } : { message: 'no timing' };
  });
}

test('a generation moves from submitted to saved to done, with every file on disk', async () => {
  const base = folder('generation');
  const lyricId = await insert('lyrics', { title: 'Words', content: 'la', fav: 0 });
  const [first, second] = services.music.songTask('T1', ['First song', 'Second song']);
  const timeline = [{ start_s: 75.5, text: '[Chorus] Hello' }, { start_s: '3725', text: 'Late' },
                    { start_s: 59.996, text: 'Edge' }, { start_s: 'soon', text: 'Untimed' },
                    { start_s: 1, text: '[Intro]' }];
  // Keys in byte order, as the bridge hands every answer over.
  const words = [{ end_s: 76, p_align: 0.8, start_s: 75.5, success: true, word: 'Hello' }];
  scriptTiming({ 'T1-1': { aligned_lyrics: timeline, aligned_words: words } });
  const id = await musicRow({ task_id: 'T1', save_path: base, lyric_id: lyricId });

  // Pending: nothing happens.
  await start();
  assert.equal((await rowOf('music', id)).state, 1);
  assert.deepEqual(names(base), []);

  // Covers only: the files without audio are written, the row waits.
  await tick();
  let row = await rowOf('music', id);
  assert.equal(row.state, 1);
  assert.equal(row.audio_id, '');
  assert.deepEqual(names(join(base, 'T1-1')),
                   ['First_song.jpeg', 'First_song.mp4', 'First_song.txt', 'T1-1_info.txt']);

  // One song streamed, one finished.
  await tick();
  row = await rowOf('music', id);
  assert.equal(row.state, 2);
  assert.equal(row.title, 'First song');
  assert.equal(row.audio_id, 'T1-1,T1-2');
  assert.equal(row.filename, 'First_song,Second_song');
  assert.equal(row.path, base);
  const one = join(base, 'T1-1');
  const two = join(base, 'T1-2');
  assert.deepEqual(names(one), ['First_song.jpeg', 'First_song.lrc', 'First_song.m4a', 'First_song.mp4',
                                'First_song.txt', 'T1-1_info.txt', 'T1-1_timing.json']);
  assert.deepEqual(names(two), ['Second_song.jpeg', 'Second_song.mp3', 'Second_song.mp4',
                                'Second_song.txt', 'T1-2_info.txt']);
  assert.equal(read(join(one, 'First_song.m4a')), 'm4a of T1-1');
  assert.equal(read(join(two, 'Second_song.mp3')), 'mp3 of T1-2');
  assert.equal(read(join(one, 'First_song.jpeg')), 'jpeg of T1-1');
  assert.equal(read(join(one, 'First_song.mp4')), 'mp4 of T1-1');
  assert.equal(read(join(one, 'First_song.txt')), first.lyric);
  // The bridge hands the answer over with its keys in byte order.
  const item = { ...first, audio_url: services.downloads.url('T1-1.m4a') };
  const sorted = Object.fromEntries(Object.keys(item).sort().map((key) => [key, item[key]]));
  assert.equal(read(join(one, 'T1-1_info.txt')), JSON.stringify(sorted, null, 2));
  assert.equal(read(join(one, 'First_song.lrc')),
               '[01:15.50]Hello\n[62:05.00]Late\n[00:60.00]Edge\n[00:00.00]Untimed\n');
  assert.equal(read(join(one, 'T1-1_timing.json')),
               JSON.stringify({ timeline, words, audioId: 'T1-1', title: 'First song' }, null, 2));
  assert.deepEqual(row.data, [
    { id: 'T1-1', title: 'First song', filename: 'First_song', audio_path: `${one}/First_song.m4a`,
      audio_url: services.downloads.url('T1-1.m4a'), is_mp3: false, image_path: `${one}/First_song.jpeg`,
      image_url: first.image_url, video_path: `${one}/First_song.mp4`, lrc_path: `${one}/First_song.txt` },
    { id: 'T1-2', title: 'Second song', filename: 'Second_song', audio_path: `${two}/Second_song.mp3`,
      audio_url: second.audio_url, is_mp3: true, image_path: `${two}/Second_song.jpeg`,
      image_url: second.image_url, video_path: `${two}/Second_song.mp4`, lrc_path: `${two}/Second_song.txt` },
  ]);
  assert.equal((await rowOf('lyrics', lyricId)).fav, 1);
  assert.deepEqual(await page.evaluate(() => window.listLoads), [[1, 1]]);
  const generate = await page.evaluate(() => t('action-generate'));
  assert.deepEqual(await page.evaluate(() => window.shownToasts), ['msg ' + generate + ': First song']);

  // Both finished: the MP3 joins the streamed file and the poller stops with its callbacks.
  await tick();
  row = await rowOf('music', id);
  assert.equal(row.state, 10);
  assert.equal(read(join(one, 'First_song.mp3')), 'mp3 of T1-1');
  assert.equal(read(join(one, 'First_song.m4a')), 'm4a of T1-1');
  assert.deepEqual(row.data, [
    { id: 'T1-1', is_mp3: true, title: 'First song', filename: 'First_song',
      audio_path: `${one}/First_song.mp3`, audio_url: first.audio_url },
    { id: 'T1-2', is_mp3: true, title: 'Second song', filename: 'Second_song',
      audio_path: `${two}/Second_song.mp3`, audio_url: second.audio_url },
  ]);
  assert.deepEqual(await page.evaluate(() => [window.completions, window.completionEvents]), [1, 1]);
  assert.equal(await page.evaluate(() => window.listLoads.length), 2);
  assert.deepEqual((await page.evaluate(() => window.shownToasts)).slice(1),
                   ['msg ' + generate + ' 完成: \u2068First song\u2069']);
  const before = services.requestsTo('/zuvo/tasks').length;
  await tick();
  assert.equal(services.requestsTo('/zuvo/tasks').length, before, 'the poller has stopped');
  for (const body of services.bodiesTo('/zuvo/tasks')) assert.deepEqual(body, { id: 'T1', action: 'retrieve' });
  for (const request of services.requestsTo('/zuvo/')) {
    assert.equal(request.headers.authorization, 'Bearer K-1');
    assert.equal(request.headers['content-type'], 'application/json');
    assert.equal(request.headers.accept, 'application/json');
  }
});

test('a refused task and a song id that would leave its folder fail the row, and the poller stops', async () => {
  const base = folder('refused');
  services.music.songTask('T2', ['Never'], { error: 'no credit' });
  services.music.task('T3', { response: { data: [
    { id: '../../evil', title: 'Evil', audio_url: services.downloads.put('evil.mp3', 'x'),
      image_url: services.downloads.put('evil.jpeg', 'x') }] } });
  const refused = await musicRow({ task_id: 'T2', save_path: base });
  const traversal = await musicRow({ task_id: 'T3', save_path: base });

  await start();
  assert.equal((await rowOf('music', refused)).state, 1);
  let row = await rowOf('music', traversal);
  assert.equal(row.state, 0);
  assert.equal(row.error, '无效的歌曲 ID: ../../evil');
  assert.deepEqual(await page.evaluate(() => window.completions), 0);

  await tick();
  row = await rowOf('music', refused);
  assert.equal(row.state, 0);
  assert.equal(row.error, 'no credit');
  assert.deepEqual(names(base), []);
  assert.equal(existsSync(join(base, '..', '..', 'evil')), false);
  assert.deepEqual(services.requestsTo('/dl/'), []);
  const failed = await page.evaluate(() => t('action-music_creat_false'));
  assert.deepEqual(await page.evaluate(() => window.shownToasts),
                   [`err ${failed}: 无效的歌曲 ID: ../../evil`, `err ${failed}: no credit`]);
  assert.deepEqual(await page.evaluate(() => [window.completions, window.completionEvents]), [1, 1]);
});

test('answers of no known form keep their rows pending with one warning per pass', async () => {
  services.music.task('T4', { status: 401, body: { code: 401, msg: 'invalid key' } });
  services.music.task('T5', { status: 502, raw: 'Bad Gateway' });
  services.music.task('T6', { response: { status: 'pending' } });
  const keyRow = await musicRow({ task_id: 'T4', save_path: folder('unread') });
  const gatewayRow = await musicRow({ task_id: 'T5', save_path: folder('unread') });
  await musicRow({ task_id: 'T6', save_path: folder('unread') });

  await start();
  await tick();
  const warning = `warn 任务查询失败: #${keyRow} HTTP 401: invalid key; #${gatewayRow} HTTP 502`;
  assert.deepEqual(await page.evaluate(() => window.shownToasts), [warning, warning]);
  for (const id of [keyRow, gatewayRow]) assert.equal((await rowOf('music', id)).state, 1);
  assert.equal(retrievals('T4'), 2);

  // Rows deleted meanwhile: the next pass finds none and stops without the callbacks.
  await call('del', { sql: 'DELETE FROM music' });
  await tick();
  await tick();
  assert.equal(retrievals('T4'), 2);
  assert.deepEqual(await page.evaluate(() => [window.completions, window.completionEvents]), [0, 0]);
});

test('downloads that fail leave their fields out, and a save with no file at all shows no success', async () => {
  const base = folder('missing');
  services.music.task('T7', { data: [{ id: 'S7', title: 'Lost', audio_url: services.downloads.url('gone.mp3'),
                                       image_url: services.downloads.url('gone.jpeg') }] });
  const half = services.downloads.song({ title: 'Half', image_url: services.downloads.url('none.jpeg') }, 'S8');
  services.music.task('T8', { data: [half] });
  const lost = await musicRow({ task_id: 'T7', save_path: base });
  const kept = await musicRow({ task_id: 'T8', save_path: base });

  await start();
  let row = await rowOf('music', lost);
  assert.equal(row.state, 2);
  assert.deepEqual(row.data, [{ id: 'S7', title: 'Lost', filename: 'Lost' }]);
  assert.deepEqual(names(join(base, 'S7')), ['S7_info.txt']);
  row = await rowOf('music', kept);
  assert.equal(row.state, 10);
  assert.deepEqual(Object.keys(row.data[0]).sort(),
                   ['audio_path', 'audio_url', 'filename', 'id', 'is_mp3', 'lrc_path', 'title', 'video_path']);
  assert.equal(read(join(base, 'S8', 'Half.mp3')), 'mp3 of S8');
  const generate = await page.evaluate(() => t('action-generate'));
  assert.deepEqual(await page.evaluate(() => window.shownToasts), [`msg ${generate}: Half`]);

  // The next pass completes the row once its MP3 can be had.
  services.downloads.put('gone.mp3', 'late mp3');
  await tick();
  assert.equal((await rowOf('music', lost)).state, 10);
  assert.equal(read(join(base, 'S7', 'Lost.mp3')), 'late mp3');
});

test('a download slower than the tick holds the next passes back until it is done', async () => {
  const base = folder('slow');
  const reached = gate();
  const slow = gate();
  const record = services.downloads.song({ title: 'Slow' }, 'S9');
  services.on('GET', '/dl/S9.mp3', () => {
    reached.open();
    return { raw: 'slow mp3', until: slow.promise };
  });
  services.music.task('T9', { data: [record] });
  const id = await musicRow({ task_id: 'T9', save_path: base });

  await page.evaluate(() => startZuvoTask());
  try {
    await reached.promise;
    await page.clock.runFor(kTick);
    await page.clock.runFor(kTick);
    assert.equal(retrievals('T9'), 1);
  } finally {
    slow.open();
  }
  await page.evaluate(() => zuvoTaskPass());
  assert.equal((await rowOf('music', id)).state, 10);
  assert.equal(read(join(base, 'S9', 'Slow.mp3')), 'slow mp3');
  assert.equal(retrievals('T9'), 1);
});

test('the base folder comes from the row, else the settings, else the desktop', async () => {
  const desktop = join(opened.host.home, 'Desktop', 'melodane');
  const cases = [
    { name: 'save_path before path', row: { save_path: folder('own'), path: folder('other') }, base: folder('own') },
    { name: 'path', row: { path: folder('row-path') }, base: folder('row-path') },
    { name: 'configured save folder, trimmed', config: { save_path: `  ${folder('configured')}  ` },
      storage: folder('stored'), base: folder('configured') },
    { name: 'folder chosen in the settings', storage: `  ${folder('stored')} `, base: folder('stored') },
    { name: 'desktop', base: desktop },
  ];
  for (const [index, { name, row, config, storage, base }] of cases.entries()) {
    const songId = 'B' + index;
    services.music.task('TB' + index, { data: [services.downloads.song({ title: 'Base ' + index }, songId)] });
    await call('json_save', { data: config ?? {}, path: 'config', filename: 'config' });
    await page.evaluate((value) => {
      if (value) localStorage.setItem('zuvo_save_path', value);
      else localStorage.removeItem('zuvo_save_path');
    }, storage);
    const id = await musicRow({ task_id: 'TB' + index, ...row });
    await pass(id);
    const saved = await rowOf('music', id);
    assert.equal(saved.state, 10, name);
    assert.equal(saved.path, base, name);
    assert.equal(read(join(base, songId, `Base_${index}.mp3`)), 'mp3 of ' + songId, name);
  }
});

test('stems are made once from the titles and taken again by position at completion', async () => {
  const base = folder('stems');
  const astral = '😀'.repeat(30);
  const cases = [
    ['a/b: c', 'ab_c'],
    ['x\u3000\u00a0 y\t\tz', 'x_y_z'],
    ['one, two', 'one_two'],
    ['歌'.repeat(60), '歌'.repeat(50)],
    [astral, '😀'.repeat(25)],
    ['a' + astral, 'a' + '😀'.repeat(24)],
    ['bell\u0007ring', 'bellring'],
    ['?*|', '未命名'],
    ['', '未命名'],
    [2024, '2024'],
  ];
  for (const [title, stem] of cases) {
    assert.equal(await page.evaluate((value) => fileStem(value), title), stem, String(title));
  }

  // A row half way: its stems were fixed at the first save under other titles.
  const songs = [services.downloads.song({ title: 'Renamed/one' }, 'C1'),
                 services.downloads.song({ title: 'Renamed two' }, 'C2'),
                 services.downloads.song({ title: 'Third' }, 'C3')];
  services.music.task('TC', { data: songs });
  const id = await musicRow({ task_id: 'TC', state: 2, path: base, title: 'Row',
                              audio_id: 'C1,C2,C3', filename: 'Kept,../up,' });
  await pass(id);
  assert.equal((await rowOf('music', id)).state, 10);
  assert.deepEqual([names(join(base, 'C1')), names(join(base, 'C2')), names(join(base, 'C3'))],
                   [['Kept.mp3'], ['Renamed_two.mp3'], ['Third.mp3']]);
});

test('task ids are sent as stored, and a poller for one row keeps to it', async () => {
  const digits = '12345678901234567890';
  services.music.task(digits, { response: { status: 'pending' } });
  services.music.task('007', { response: { status: 'pending' } });
  const first = await musicRow({ task_id: digits });
  const second = await musicRow({ task_id: '007' });

  await page.evaluate((id) => { startZuvoTask(id); return zuvoTaskPass(); }, String(second));
  assert.deepEqual(services.bodiesTo('/zuvo/tasks'), [{ id: '007', action: 'retrieve' }]);
  // Started again for every row while it runs for one: nothing changes.
  await start();
  await tick();
  assert.deepEqual(services.bodiesTo('/zuvo/tasks').map((body) => body.id), ['007', '007']);

  await page.evaluate(() => stopZuvoTask());
  services.clear();
  await page.evaluate(() => { startZuvoTask('1 OR 1=1'); return zuvoTaskPass(); });
  assert.deepEqual(services.bodiesTo('/zuvo/tasks').map((body) => body.id), [digits, '007']);
  assert.deepEqual([(await rowOf('music', first)).state, (await rowOf('music', second)).state], [1, 1]);
});

test('without a key the poller stops and asks for one; a new key is read at the next start', async () => {
  services.music.task('TK', { response: { status: 'pending' } });
  await musicRow({ task_id: 'TK' });
  await page.evaluate(() => setZuvoApiKey(''));
  try {
    await start();
    assert.equal(await page.locator('#zuvoApiKeyDialog').count(), 1);
    assert.equal(retrievals('TK'), 0);
    await tick();
    assert.equal(retrievals('TK'), 0, 'the poller has stopped');

    services.music.key = 'K-2';
    await page.evaluate(() => setZuvoApiKey('K-2'));
    await start();
    assert.deepEqual(services.requestsTo('/zuvo/tasks').map((r) => r.headers.authorization), ['Bearer K-2']);
  } finally {
    await page.evaluate(() => { closeWin('zuvoApiKeyDialog', true); return setZuvoApiKey('K-1'); });
    services.music.key = 'K-1';
  }
});

test('the home document starts the poller once its start-up is done', async () => {
  const base = folder('home');
  services.music.task('TH', { data: [services.downloads.song({ title: 'Home' }, 'H1')] });
  const id = await musicRow({ task_id: 'TH', save_path: base });
  await page.reload();
  await page.evaluate(() => appReady);
  await instrument();
  // The start-up's own pass may still be on its way; nothing here starts one.
  for (let attempt = 0; attempt < 200 && (await rowOf('music', id)).state !== 10; attempt++) await pass();
  assert.equal((await rowOf('music', id)).state, 10);
  assert.equal(read(join(base, 'H1', 'Home.mp3')), 'mp3 of H1');
  assert.equal(retrievals('TH'), 1);
});
