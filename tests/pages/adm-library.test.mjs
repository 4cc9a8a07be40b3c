// The lyric and song tables of the administration document, on the real library database, and
// the task import from both documents that offer it.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage } from './harness.mjs';
import { makeSong, standInOpener } from './song_files.mjs';

let opened;
let page;
let root;
let base;
let opener;
const dialogAnswers = [];

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'melodane-adm-'));
  base = join(root, 'songs');
  opener = standInOpener(root);
  opened = await openPage('adm.html', {
    storage: { lang: 'zh-CN' }, keyring: true, credentials: { zuvo_apikey: 'zk' }, env: { PATH: opener.path },
  });
  page = opened.page;
  page.on('dialog', (dialog) => (dialogAnswers.length && !dialogAnswers.shift() ? dialog.dismiss() : dialog.accept()));
});

after(async () => {
  await opened?.close();
  rmSync(root, { recursive: true, force: true });
});

beforeEach(() => page.evaluate(() => { $('.sm-msg').remove(); closeWin('confirmDelete', true); }));

const toasts = () => page.locator('.sm-msg').evaluateAll((all) => all.map((toast) => toast.textContent));
const sql = (text) => page.evaluate(async (s) => Object.values((await api.list(s)).list || {}), text);

// ----- Lyrics ------------------------------------------------------------------------------------

async function showLyrics() {
  await page.evaluate(() => switchPage('lyrics'));
  await page.waitForFunction(() => $('#admLyricsBody tr[data-id]').length > 0 || $('#admLyricsBody').text() === '暂无数据');
}

const lyricRows = () => page.locator('#admLyricsBody tr[data-id]').evaluateAll((all) => all.map((row) => ({
  id: Number(row.dataset.id),
  title: row.querySelector('.adm-lyrics-title').textContent,
  style: row.querySelector('.adm-lyrics-style').textContent,
  preview: row.querySelector('.adm-lyrics-preview').textContent,
  fav: row.querySelector('[data-act="fav"]').classList.contains('active'),
})));

test('lyrics are listed newest first by creation time, every value shown as text', async () => {
  const ids = await page.evaluate(async () => {
    const add = async (row) => (await api.insert('lyrics', row)).id;
    return [
      await add({ title: 'Older', content: '[Verse]\nline one\nLINE two\n[Chorus]\n3\n4\n5\n6', style: 'pop', fav: 1, created_at: 1700000000 }),
      await add({ title: '1.0', content: JSON.stringify({ text: 'from json\n[x]\nsecond' }), style: '', created_at: 1700000900 }),
      await add({ title: '<img src=x onerror="window.hacked=1">', content: '"quoted"', style: '<b>s</b>', created_at: 1700000500 }),
    ];
  });
  await showLyrics();
  assert.deepEqual(await lyricRows(), [
    { id: ids[1], title: '1.0', style: '-', preview: 'from json\nsecond', fav: false },
    { id: ids[2], title: '<img src=x onerror="window.hacked=1">', style: '<b>s</b>', preview: '"quoted"', fav: false },
    { id: ids[0], title: 'Older', style: 'pop', preview: 'line one\nLINE two\n3\n4\n5', fav: true },
  ]);
  assert.equal(await page.evaluate(() => window.hacked), undefined);

  // Search: in memory, on title or raw content, either case.
  const searches = [['line', [ids[0]]], ['JSON', [ids[1]]], ['IMG', [ids[2]]], ['', [ids[1], ids[2], ids[0]]], ['nowhere', []]];
  for (const [text, expected] of searches) {
    await page.fill('#admLyricsSearch', text);
    assert.deepEqual((await lyricRows()).map((row) => row.id), expected, text);
  }
  assert.equal(await page.locator('#admLyricsBody').textContent(), '暂无数据');
  await page.fill('#admLyricsSearch', '');
});

test('favourite, edit and delete change the stored lyric and say so', async () => {
  await showLyrics();
  const [first] = await lyricRows();
  const row = page.locator(`#admLyricsBody tr[data-id="${first.id}"]`);
  await row.locator('[data-act="fav"]').click();
  await page.waitForFunction(() => $('.sm-msg').length > 0);
  assert.deepEqual(await toasts(), ['已收藏']);
  assert.equal((await sql(`SELECT fav FROM lyrics WHERE id = ${first.id}`))[0].fav, 1);
  assert.equal(await row.locator('[data-act="fav"].active').count(), 1);

  // The editor shows the JSON's text and writes the plain text back; created and updated stay.
  await row.locator('[data-act="edit"]').click();
  await page.waitForFunction(() => $('#editLyricDialog textarea').length === 1);
  assert.equal(await page.locator('#editLyricDialog h3').textContent(), '编辑歌词：1.0');
  assert.equal(await page.inputValue('#editLyricDialog textarea'), 'from json\n[x]\nsecond');
  await page.fill('#editLyricDialog textarea', 'new words\n<b>plain</b>');
  await page.evaluate(() => $('.sm-msg').remove());
  await page.locator('#editLyricDialog [data-act="save"]').click();
  await page.waitForFunction(() => $('.sm-msg').length > 0);
  assert.deepEqual(await toasts(), ['保存成功']);
  await page.locator('#editLyricDialog').waitFor({ state: 'detached' });
  assert.deepEqual(await sql(`SELECT content, updated_at FROM lyrics WHERE id = ${first.id}`),
                   [{ content: 'new words\n<b>plain</b>', updated_at: null }]);
  assert.equal((await lyricRows())[0].preview, 'new words\n<b>plain</b>');

  // A failed save keeps the window and the typed text.
  await row.locator('[data-act="edit"]').click();
  await page.waitForFunction(() => $('#editLyricDialog textarea').length === 1);
  await page.fill('#editLyricDialog textarea', 'unsaved');
  await page.evaluate(() => { window.realUpdate = api.update; api.update = async () => ({ err: 'disk full' }); $('.sm-msg').remove(); });
  await page.locator('#editLyricDialog [data-act="save"]').click();
  await page.waitForFunction(() => $('.sm-msg').length > 0);
  await page.evaluate(() => { api.update = realUpdate; });
  assert.deepEqual(await toasts(), ['保存失败']);
  assert.equal(await page.inputValue('#editLyricDialog textarea'), 'unsaved');
  // A click beside the window closes it.
  await page.mouse.click(5, 5);
  await page.locator('#editLyricDialog').waitFor({ state: 'detached' });

  // Delete: no keeps the lyric, yes removes it.
  dialogAnswers.push(false);
  await row.locator('[data-act="delete"]').click();
  assert.equal((await sql(`SELECT id FROM lyrics WHERE id = ${first.id}`)).length, 1);
  await page.evaluate(() => $('.sm-msg').remove());
  await row.locator('[data-act="delete"]').click();
  await page.waitForFunction(() => $('.sm-msg').length > 0);
  assert.deepEqual(await toasts(), ['删除成功']);
  assert.equal((await sql(`SELECT id FROM lyrics WHERE id = ${first.id}`)).length, 0);
  assert.equal(await row.count(), 0);
});

// ----- Songs -------------------------------------------------------------------------------------

async function showSongs() {
  await page.evaluate(() => switchPage('music'));
  await page.waitForFunction(() => can_load === 1 || $('#admMusicGrid .adm-song').length > 0 || $('#admMusicGrid').text() === '暂无音乐');
  await page.waitForFunction(() => $('#admMusicGrid .adm-song').length > 0 || $('#admMusicGrid').text() === '暂无音乐');
}

const songCards = () => page.locator('#admMusicGrid .adm-song').evaluateAll((all) => all.map((card) => ({
  id: card.id,
  title: card.querySelector('.adm-song-title').textContent,
  tags: [...card.querySelectorAll('.adm-song-tags .adm-tag')].map((tag) => tag.textContent),
  actions: [...card.querySelectorAll('.adm-song-actions button')].map((button) => button.textContent),
  folder: card.dataset.folder,
})));

test('song cards: one per song of a finished row, its cover from its own folder', async () => {
  makeSong(join(base, 'p1'), 'Pair', ['jpeg', 'mp3'], 2);
  makeSong(join(base, 'p2'), 'Second', ['jpeg'], 1);
  const ids = await page.evaluate(async (folder) => {
    const add = async (row) => (await api.insert('music', row)).id;
    return {
      pair: await add({ title: 'Pair', c: 'generate', state: 10, audio_id: 'p1,p2', filename: 'Pair,Second', path: folder, created_at: 1775440800 }),
      pending: await add({ title: 'Waiting "quoted"', c: 'generate', state: 1, task_id: 't-1' }),
      failed: await add({ title: '', c: 'generate', state: 0 }),
      stems: await add({ title: 'Vocals', c: 'stems', state: 10, audio_id: 'v1', filename: 'Vocals', path: folder + '/p1/stems' }),
      wav: await add({ title: 'Not listed', c: 'wav', state: 10, audio_id: 'w1', filename: 'W', path: folder }),
    };
  }, base);
  await showSongs();
  assert.deepEqual(await songCards(), [
    { id: `adm-song-${ids.stems}-0`, title: 'Vocals', tags: ['人声分离'], actions: ['📁', '🔄'], folder: `${base}/p1/stems/v1` },
    { id: `adm-song-${ids.failed}-0`, title: '未命名', tags: ['失败'], actions: [], folder: '' },
    { id: `adm-song-${ids.pending}-0`, title: 'Waiting "quoted"', tags: ['处理中'], actions: ['🔄 获取'], folder: '' },
    { id: `adm-song-${ids.pair}-0`, title: 'Pair', tags: [], actions: ['📁', '🔄'], folder: `${base}/p1` },
    { id: `adm-song-${ids.pair}-1`, title: 'Pair', tags: [], actions: ['📁', '🔄'], folder: `${base}/p2` },
  ]);
  for (const [index, file] of [[0, `${base}/p1/Pair.jpeg`], [1, `${base}/p2/Second.jpeg`]]) {
    const cover = page.locator(`#adm-song-${ids.pair}-${index} img`);
    await page.waitForFunction((el) => el.complete && el.naturalWidth === 32, await cover.elementHandle());
    assert.equal(decodeURIComponent((await cover.getAttribute('src')).replace('/__asset/', '')), file);
  }
  assert.equal(await page.locator(`#adm-song-${ids.pair}-0 .adm-song-date`).textContent(), '2026/4/6');

  // A click on a card plays its song in the bar; the folder opens in the desktop's opener.
  await page.locator(`#adm-song-${ids.pair}-0 .adm-song-cover`).click();
  await page.waitForFunction(() => $('#music-player').is(':visible') && $('#player-title').text() === 'Pair');
  assert.equal(decodeURIComponent(await page.evaluate(() => playerState.currentPath)).endsWith(`${base}/p1/Pair.mp3`), true);
  await page.locator(`#adm-song-${ids.pair}-1 [data-act="folder"]`).click();
  for (let i = 0; i < 50 && opener.opened().length === 0; i++) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(opener.opened(), [`${base}/p2`]);
  await page.evaluate(() => playerClose());

  // Searching a quoted title finds it.
  await page.fill('#admMusicSearch', 'g "quo');
  await page.waitForFunction(() => $('#admMusicGrid .adm-song').length === 1);
  assert.equal((await songCards())[0].title, 'Waiting "quoted"');
  await page.fill('#admMusicSearch', '%');
  await page.waitForFunction(() => $('#admMusicGrid').text() === '暂无音乐');
  await page.fill('#admMusicSearch', '');
  await page.waitForFunction(() => $('#admMusicGrid .adm-song').length === 5);
});

test('an earlier search whose answer comes late is dropped', async () => {
  await showSongs();
  await page.evaluate(() => {
    window.realList = api.list;
    window.releaseSlow = null;
    api.list = (text) => {
      if (!text.includes("'%Pa%'")) return realList(text);
      // Released, the answer arrives; the release resolves once the page had its turn to draw it.
      return new Promise((resolve) => {
        window.releaseSlow = () => realList(text).then((answer) => {
          resolve(answer);
          return new Promise((done) => setTimeout(done, 0));
        });
      });
    };
  });
  try {
    await page.fill('#admMusicSearch', 'Pa');
    await page.waitForFunction(() => typeof releaseSlow === 'function');
    await page.fill('#admMusicSearch', 'Voc');
    await page.waitForFunction(() => $('#admMusicGrid .adm-song').length === 1);
    await page.evaluate(() => releaseSlow());
    assert.deepEqual((await songCards()).map((card) => card.title), ['Vocals']);
  } finally {
    await page.evaluate(() => { api.list = realList; });
  }
  await page.fill('#admMusicSearch', '');
});

test('fetching again asks first, sets the row pending and starts the engine', async () => {
  await showSongs();
  const [stems] = await songCards();
  const id = Number(stems.id.split('-')[2]);
  // The engine itself is seen at work in the import below; here it is only counted.
  await page.evaluate(() => { window.engineStarts = 0; window.realStart = startZuvoTask; window.startZuvoTask = () => { engineStarts++; }; });
  dialogAnswers.push(false);
  await page.locator(`#${stems.id} [data-act="refetch"]`).click();
  assert.equal((await sql(`SELECT state FROM music WHERE id = ${id}`))[0].state, 10);
  assert.equal(await page.evaluate(() => engineStarts), 0);

  await page.evaluate(() => { window.realUpdate = api.update; api.update = async () => { throw new Error('database is locked'); }; });
  await page.locator(`#${stems.id} [data-act="refetch"]`).click();
  await page.waitForFunction(() => $('.sm-msg').length > 0);
  await page.evaluate(() => { api.update = realUpdate; });
  assert.deepEqual(await toasts(), ['获取失败: database is locked']);
  assert.equal(await page.evaluate(() => engineStarts), 0);

  await page.locator(`#${stems.id} [data-act="refetch"]`).click();
  await page.waitForFunction(() => engineStarts === 1);
  assert.equal((await sql(`SELECT state FROM music WHERE id = ${id}`))[0].state, 1);
  await page.waitForFunction((cardId) => $(`#${cardId} .adm-tag-amber`).length === 1, stems.id);
  await page.evaluate(() => { window.startZuvoTask = realStart; });
});

test('delete asks in the confirmation window and once more; no keeps everything', async () => {
  await showSongs();
  const cards = await songCards();
  const target = cards.find((card) => card.title === '未命名');
  const id = Number(target.id.split('-')[2]);
  await page.locator(`#${target.id}`).hover();
  await page.locator(`#${target.id} .adm-song-delete`).click();
  await page.locator('#confirmDelete .confirm-del-ok').waitFor();
  dialogAnswers.push(false);
  await page.locator('#confirmDelete .confirm-del-ok').click();
  assert.equal((await sql(`SELECT id FROM music WHERE id = ${id}`)).length, 1);
  assert.equal(await page.locator('#confirmDelete').count(), 1);
  await page.locator('#confirmDelete .confirm-del-ok').click();
  await page.waitForFunction(() => $('.sm-msg').length > 0);
  assert.deepEqual(await toasts(), ['已删除']);
  assert.equal((await sql(`SELECT id FROM music WHERE id = ${id}`)).length, 0);
  await page.locator('#confirmDelete').waitFor({ state: 'detached' });
  await page.waitForFunction((cardId) => $('#' + cardId).length === 0, target.id);
});

test('forty songs: 32 at first, 8 more at the end of the grid, then nothing more', async () => {
  await page.evaluate(() => api.del("DELETE FROM music"));
  for (let n = 0; n < 40; n++) makeSong(join(base, `s${n}`), `Song_${n}`, ['jpeg'], 1);
  await page.evaluate(async (folder) => {
    for (let n = 0; n < 40; n++) {
      await api.insert('music', { title: `Song ${n}`, c: 'generate', state: 10, audio_id: `s${n}`, filename: `Song_${n}`, path: folder });
    }
  }, base);
  await showSongs();
  const titles = async () => (await songCards()).map((card) => card.title);
  assert.equal((await titles()).length, 32);
  assert.equal((await titles())[0], 'Song 39');
  await page.evaluate(() => { const box = $('#admMusicScroll')[0]; box.scrollTop = box.scrollHeight; });
  await page.waitForFunction(() => $('#admMusicGrid .adm-song').length === 40);
  assert.equal((await titles()).at(-1), 'Song 0');
  await page.waitForFunction(() => page === 2 && can_load === 1);
  await page.evaluate(() => { const box = $('#admMusicScroll')[0]; box.scrollTop = 0; box.scrollTop = box.scrollHeight; });
  await page.waitForFunction(() => page === 3 && can_load === 0);
  assert.equal((await titles()).length, 40);
  const last = page.locator('#admMusicGrid .adm-song img').last();
  await page.waitForFunction((el) => el.complete && el.naturalWidth === 32, await last.elementHandle());
});

// ----- Task import -------------------------------------------------------------------------------

async function importFrom(target, openDialog, taskId, kind) {
  await openDialog();
  await target.page.locator('#importDialog #importTaskId').waitFor();
  await target.page.selectOption('#importTaskType', kind);
  await target.page.fill('#importTaskId', taskId);
  await target.page.locator('#importDialog [data-action="import"]').click();
}

test('importing a task inserts its row, reloads the song table and starts the engine', async () => {
  await showSongs();
  // An empty id warns and inserts nothing.
  await importFrom(opened, () => page.locator('.adm-toolbar [data-action="import"]').click(), '   ', 'stems');
  assert.deepEqual(await toasts(), ['请输入 Task ID']);
  assert.equal((await sql("SELECT id FROM music WHERE title = '导入任务'")).length, 0);
  await page.evaluate(() => $('.sm-msg').remove());
  opened.services.music.task('4711', [{ code: 200, data: { status: 'PENDING' } }]);
  await page.locator('#importTaskId').fill(' 4711 ');
  await page.locator('#importDialog [data-action="import"]').click();
  await page.locator('#importDialog').waitFor({ state: 'detached' });
  assert.deepEqual(await toasts(), ['已导入']);
  const [row] = await sql("SELECT 'x' || task_id AS task, c, state, created_at, updated_at FROM music WHERE title = '导入任务'");
  assert.deepEqual([row.task, row.c, row.state], ['x4711', 'stems', 1]);
  assert.equal(row.created_at, row.updated_at);
  await page.waitForFunction(() => $('#admMusicGrid .adm-song-title').first().text() === '导入任务');
  // The engine asks the service for the new task.
  const asked = async () => opened.services.bodiesTo('/zuvo/tasks');
  for (let i = 0; i < 100 && !(await asked()).some((body) => body.id === '4711'); i++) {
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
  }
  assert.deepEqual((await asked()).find((body) => body.id === '4711'), { id: '4711', action: 'retrieve' });
  await page.evaluate(() => stopZuvoTask());
});

test('the home document imports as well, into its song list', async () => {
  const home = await openPage('index.html', { storage: { lang: 'zh-CN', main_page: 'music' }, keyring: true, credentials: { zuvo_apikey: 'zk' } });
  try {
    home.services.music.task('home-1', [{ code: 200, data: { status: 'PENDING' } }]);
    await home.page.waitForFunction(() => window.is_music === 1);
    await importFrom(home, () => home.page.locator('#input_music').click(), 'home-1', 'generate');
    await home.page.locator('#importDialog').waitFor({ state: 'detached' });
    const rows = await home.page.evaluate(async () => Object.values((await api.list("SELECT c, state FROM music")).list));
    assert.deepEqual(rows, [{ c: 'generate', state: 1 }]);
    await home.page.waitForFunction(() => $('#musicGrid .music-card').length === 1);
    for (let i = 0; i < 100 && !home.services.bodiesTo('/zuvo/tasks').length; i++) {
      await home.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    }
    assert.deepEqual(home.services.bodiesTo('/zuvo/tasks')[0], { id: 'home-1', action: 'retrieve' });
    assert.deepEqual(home.consoleErrors, []);
  } finally {
    await home.close();
  }
});

test('the tables write no console errors', () => {
  // Covers that were never saved are asked for and give way to the note.
  assert.deepEqual(opened.consoleErrors.filter((text) => !text.startsWith('Failed to load resource: the server responded with a status of 404')), []);
});
