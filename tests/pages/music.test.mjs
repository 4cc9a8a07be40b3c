// The song list of the home document on rows of the real library database, with real songs.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost, openBrowser } from './harness.mjs';
import { makeSong, standInOpener } from './song_files.mjs';

let host;
let browser;
let page;
let consoleErrors;
let root;
let opener;
let welcomedEmpty;
const ids = {};

// Rows of every kind and state. `base` stands for the songs' base folder.
const ROWS = [
  ['failed', { title: 'Failed', c: 'generate', state: 0, audio_id: 'f1', filename: 'Failed', path: 'base', error: 'no' }],
  ['pair', { title: 'My_Song_2', c: 'generate', state: 10, audio_id: 'p1,p2', filename: 'My_Song_2,Second', path: 'base',
             style: 'synth <b>pop</b>', created_at: 1775440800 }],
  ['pending', { title: 'Pending song', c: 'generate', state: 1, audio_id: '', path: '', created_at: 1775440800 }],
  ['streamed', { title: 'Streamed', c: 'generate', state: 2, audio_id: 's1,s2', filename: 'Ready,Streaming', path: 'base',
                 data: JSON.stringify([{ id: 's1', is_mp3: true, audio_path: 'base/s1/Ready.mp3' },
                                       { id: 's2', is_mp3: false, audio_path: 'base/s2/Streaming.m4a' }]) }],
  ['stems', { title: 'Pair - vocals', c: 'stems', state: 10, audio_id: 'v1', filename: 'Vocals', path: 'base' }],
  ['wav', { title: 'Lossless', c: 'wav', state: 10, audio_id: 'w1', filename: 'Lossless', path: 'base',
            post_data: JSON.stringify({ model: 'vimbo-v5' }) }],
  ['all_stems', { title: 'Drums', c: 'all_stems', state: 10, audio_id: 'd1', filename: 'Drums', path: 'base' }],
  ['extend', { title: 'Extended', c: 'extend', state: 10, audio_id: 'e1', filename: 'Extended', path: 'base' }],
  ['no folder', { title: 'Nowhere', c: 'wav', state: 10, audio_id: 'n1', filename: 'Nowhere', path: '' }],
];

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'melodane-music-'));
  const base = join(root, 'songs');
  makeSong(join(base, 'p1'), 'My_Song_2', ['mp3', 'jpeg'], 6);
  makeSong(join(base, 'p2'), 'Second', ['mp3'], 6);
  makeSong(join(base, 's1'), 'Ready', ['mp3'], 3);
  makeSong(join(base, 's2'), 'Streaming', ['m4a'], 3);
  makeSong(join(base, 'v1'), 'Vocals', ['mp3'], 3);
  makeSong(join(base, 'w1'), 'Lossless', ['wav'], 3);
  opener = standInOpener(root);
  host = await startHost({ env: { PATH: opener.path } });
  ({ browser, page, consoleErrors } = await openBrowser(host, { viewport: { width: 1400, height: 900 } }));
  await page.clock.install();
  // The list's own texts, in the language they are written in.
  await page.addInitScript(() => localStorage.setItem('lang', 'zh-CN'));
  await page.goto(host.url);
  await page.evaluate(() => appReady);
  // The rows below include pending ones; the task engine's poller stays out of these tests.
  await page.evaluate(() => {
    if (typeof stopZuvoTask === 'function') stopZuvoTask();
    window.startZuvoTask = () => {};
    closeWin('zuvoApiKeyDialog', true);
  });
  await showSongs();
  welcomedEmpty = await page.locator('#musicGrid #welcome-container').isVisible();
  for (const [name, row] of ROWS) {
    const data = { ...row };
    for (const key of ['path', 'data']) if (data[key]) data[key] = data[key].replaceAll('base', base);
    const answer = await page.evaluate((r) => api.insert('music', r), data);
    assert.equal(answer.err, 'ok', name);
    ids[name] = answer.id;
  }
  await showSongs();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(root, { recursive: true, force: true });
});

beforeEach(async () => {
  await page.evaluate(() => {
    $('.sm-msg').remove();
    if (typeof playerClose === 'function') playerClose();
    closeMusicDetail?.();
  });
});

async function showSongs(keyword = '') {
  await page.evaluate((k) => { $('#navSearchInput').val(k); return switchPage('music'); }, keyword);
  await page.clock.runFor(100);
  await page.waitForFunction(() => can_load === 1 || $('#musicGrid').children().length > 0);
  await page.waitForFunction(() => $('#musicGrid .music-card, #musicGrid .music-empty, #welcome-container').length > 0);
}

const cards = () => page.locator('#musicGrid .music-card').evaluateAll((all) => all.map((card) => ({
  id: card.id,
  title: card.querySelector('.music-card-title').textContent,
  badge: card.querySelector('.music-card-badge')?.textContent ?? '',
  lab: card.querySelector('.music-card-lab')?.textContent ?? '',
  spinner: card.querySelectorAll('.music-card-spinner').length,
})));
const toasts = () => page.locator('.sm-msg').evaluateAll((all) => all.map((t) => t.textContent));
const card = (name, index = 0) => page.locator(`#music-card-${ids[name]}-${index}`);

test('an empty library shows the welcome block', () => {
  assert.equal(welcomedEmpty, true);
});

test('one card per song of the listed kinds, newest row first', async () => {
  const id = (name, index = 0) => `music-card-${ids[name]}-${index}`;
  assert.deepEqual(await cards(), [
    { id: id('wav'), title: 'Lossless', badge: '', lab: '无损音乐', spinner: 0 },
    { id: id('stems'), title: 'Vocals', badge: '', lab: '人声分离', spinner: 0 },
    { id: id('streamed'), title: 'Ready', badge: '', lab: '', spinner: 0 },
    { id: id('streamed', 1), title: 'Streaming', badge: '', lab: '', spinner: 0 },
    { id: id('pending'), title: 'Pending song', badge: '生成中', lab: '', spinner: 1 },
    { id: id('pair'), title: 'MySong2', badge: '', lab: '', spinner: 0 },
    { id: id('pair', 1), title: 'Second', badge: '', lab: '', spinner: 0 },
  ]);
  const first = card('pair');
  assert.equal(await first.locator('.music-card-date').textContent(), '2026/4/6');
  assert.deepEqual(await first.evaluate((e) => ({ ...e.dataset })),
                   { musicId: String(ids.pair), index: '0', state: '10', audioId: 'p1', c: 'generate' });
  // The cover that exists shows; the missing one gives way to the note.
  await page.waitForFunction((cardId) => document.querySelector(`#${cardId} img`)?.naturalWidth === 32, id('pair'));
  await page.waitForFunction((cardId) => document.querySelector(`#${cardId} .music-card-note`), id('pair', 1));
  // Six cards a row.
  const tops = await page.locator('#musicGrid .music-card').evaluateAll((all) => all.map((c) => c.getBoundingClientRect().top));
  assert.deepEqual(tops.map((top) => top === tops[0]), [true, true, true, true, true, true, false]);
  assert.equal(await page.locator('#input_music').isVisible(), true);
  assert.equal(await page.evaluate(() => is_music), 1);
});

test('clicking a card plays its song and marks it; pause, resume and a second click stop it', async () => {
  await card('pair').locator('.music-card-cover').click();
  await page.waitForFunction(() => playerState.isPlaying);
  assert.equal(await page.locator('#player-title').textContent(), 'MySong2');
  assert.equal(await card('pair').locator('.music-card-bars i').count(), 5);
  assert.match(await page.evaluate(() => $('#player-cover-img').attr('src')), /My_Song_2\.jpeg$/);

  await page.evaluate(() => playerToggle());
  assert.deepEqual(await card('pair').evaluate((e) => [e.classList.contains('playing'), e.querySelectorAll('.music-card-bars').length]),
                   [false, 0]);
  await page.evaluate(() => playerToggle());
  await page.waitForFunction(() => playerState.isPlaying);
  assert.equal(await card('pair').locator('.music-card-bars').count(), 1);

  // Another card takes the mark over.
  await card('pair', 1).click();
  await page.waitForFunction((cardId) => playerState.currentCardId === cardId, `music-card-${ids.pair}-1`);
  assert.equal(await page.locator('#musicGrid .music-card.playing').count(), 1);

  await card('pair', 1).click();
  assert.equal(await page.locator('#music-player').isVisible(), false);
  assert.equal(await page.locator('#musicGrid .music-card.playing').count(), 0);
});

test('each kind of row plays its own file', async () => {
  const cases = [
    { name: 'streamed', index: 0, file: /\/s1\/Ready\.mp3$/ },
    { name: 'streamed', index: 1, file: /\/s2\/Streaming\.m4a$/ },
    { name: 'stems', index: 0, file: /\/v1\/Vocals\.mp3$/ },
    { name: 'wav', index: 0, file: /\/w1\/Lossless\.wav$/ },
  ];
  for (const { name, index, file } of cases) {
    await card(name, index).click();
    await page.waitForFunction((cardId) => playerState.isPlaying && playerState.currentCardId === cardId,
                                `music-card-${ids[name]}-${index}`);
    assert.match(decodeURIComponent(await page.evaluate(() => playerState.currentPath)), file, name);
  }
  assert.deepEqual(await toasts(), []);
});

test('a pending row has no audio and only a refresh in its details', async () => {
  await card('pending').click();
  // The click reads the row before it answers.
  await page.waitForFunction(() => $('.sm-msg').length > 0);
  assert.deepEqual(await toasts(), ['音频地址不存在']);
  await page.evaluate(() => { window.refreshed = []; window.startZuvoTask = (id) => refreshed.push(id); });
  await card('pending').locator('.music-card-info').click();
  await page.waitForSelector('#musicDetail.open');
  assert.equal(await page.locator('.music-detail-actions').isVisible(), false);
  assert.equal(await page.locator('.music-detail-refresh').isVisible(), true);
  assert.equal(await page.locator('.music-detail-title').textContent(), 'Pending song');
  assert.match(await page.locator('.music-detail-cover').getAttribute('src'), /^is_creating\.jpg$/);
  await page.locator('.music-detail-refresh').click();
  assert.deepEqual(await page.evaluate(() => refreshed), [ids.pending]);
  await page.evaluate(() => { window.startZuvoTask = () => {}; });
});

test('the details show the song above the player bar and open its folder', async () => {
  await card('pair').locator('.music-card-cover').click();
  await page.waitForFunction(() => playerState.isPlaying);
  await card('pair').locator('.music-card-title').click();
  await page.waitForSelector('#musicDetail.open');
  const detail = await page.evaluate(() => ({
    title: $('.music-detail-title').text(), style: $('.music-detail-style').text(),
    date: $('.music-detail-date').text(), type: $('.music-detail-type').closest('.music-detail-row').is(':visible'),
    model: $('.music-detail-model').closest('.music-detail-row').is(':visible'),
    actions: $('.music-detail-actions').is(':visible'), refresh: $('.music-detail-refresh').is(':visible'),
    globals: [select_music_id, select_music_index, audio_id, currentMusicData.id, select_music_item.id],
  }));
  assert.deepEqual(detail, {
    title: 'My_Song_2', style: 'synth <b>pop</b>', date: '2026/4/6', type: false, model: false,
    actions: true, refresh: false, globals: [ids.pair, 0, 'p1', ids.pair, 'p1'],
  });
  assert.match(await page.evaluate(() => music_path), /\/songs\/p1$/);
  // The window covers the player bar: the middle of the bar belongs to the details' backdrop.
  const bar = await page.locator('#music-player').boundingBox();
  assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y).id, [bar.x + bar.width / 2, bar.y + 5]),
               'musicDetail');

  await page.locator('[data-action="folder"]').click();
  for (let i = 0; i < 50 && opener.opened().length === 0; i++) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(opener.opened(), [await page.evaluate(() => music_path)]);

  // A click inside the window keeps it; the backdrop and the ✕ close it.
  await page.locator('.music-detail-title').click();
  assert.equal(await page.locator('#musicDetail').isVisible(), true);
  await page.mouse.click(20, 450);
  assert.equal(await page.locator('#musicDetail').isVisible(), false);
  await card('wav').locator('.music-card-info').click();
  await page.waitForSelector('#musicDetail.open');
  assert.deepEqual(await page.evaluate(() => [$('.music-detail-type').text(), $('.music-detail-model').text()]),
                   ['无损音乐', 'vimbo-v5']);
  await page.locator('.music-detail-close').click();
  assert.equal(await page.locator('#musicDetail').isVisible(), false);
});

test('separation and WAV buttons: greyed on stem rows, guarded until their scripts exist', async () => {
  await page.evaluate(() => {
    window.asked = [];
    window.confirmvocalSeparation = () => asked.push('vocal');
    window.confirmGetWav = (id, index) => asked.push(['wav', id, index]);
  });
  const cases = [
    { name: 'stems', expected: [], greyed: true },
    { name: 'pair', index: 1, expected: ['vocal', ['wav', ids.pair, 1]], greyed: false },
  ];
  for (const { name, index = 0, expected, greyed } of cases) {
    await page.evaluate(() => { asked.length = 0; });
    await card(name, index).locator('.music-card-info').click();
    await page.waitForFunction((id) => $('#musicDetail.open').length && currentMusicData.id === id, ids[name]);
    assert.equal(await page.locator('[data-action="vocal"].disabled').count(), greyed ? 1 : 0, name);
    await page.locator('[data-action="vocal"]').click();
    await page.locator('[data-action="wav"]').click();
    assert.deepEqual(await page.evaluate(() => asked), greyed ? [['wav', ids[name], 0]] : expected, name);
    await page.evaluate(() => closeMusicDetail());
  }
  await page.evaluate(() => { delete window.confirmvocalSeparation; delete window.confirmGetWav; });
  await card('pair').locator('.music-card-info').click();
  await page.waitForSelector('#musicDetail.open');
  await page.locator('[data-action="wav"]').click();
  assert.deepEqual(await toasts(), ['功能未加载']);
});

test('search waits 300 ms, takes its text literally and pages through 32 rows at a time', async () => {
  await page.evaluate(async () => {
    for (let i = 1; i <= 40; i++) {
      await api.insert('music', { title: `Batch ${i}`, c: 'generate', state: 10, audio_id: `b${i}`, filename: `Batch ${i}`, path: '/nowhere' });
    }
    await api.insert('music', { title: '50% off', c: 'generate', state: 10, audio_id: 'x1', path: '/nowhere' });
    await api.insert('music', { title: '50 items', c: 'generate', state: 10, audio_id: 'x2', path: '/nowhere' });
  });
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  const search = async (text) => {
    await page.locator('#navSearchInput').fill(text);
    await page.clock.runFor(299);
    const early = await page.evaluate(() => keyword);
    await page.clock.runFor(1);
    await page.waitForFunction(() => $('#musicGrid .music-card, #musicGrid .music-empty').length > 0);
    return early;
  };
  const titles = () => page.locator('#musicGrid .music-card-title').allTextContents();

  assert.notEqual(await search('50%'), '50%');
  assert.deepEqual(await titles(), ['50%off']);

  await search("Batch");
  await page.waitForFunction(() => $('#musicGrid .music-card').length === 32);
  assert.equal((await titles())[0], 'Batch 40');
  const scroll = () => page.locator('#app').evaluate((e) => { e.scrollTop = e.scrollHeight; });
  await scroll();
  await page.waitForFunction(() => $('#musicGrid .music-card').length === 40);
  assert.equal((await titles())[39], 'Batch 1');
  assert.deepEqual(await page.evaluate(() => [page, can_load]), [2, 1]);
  await scroll();
  await page.waitForFunction(() => page === 3 && can_load === 0);
  assert.equal(await page.locator('#musicGrid .music-card').count(), 40);

  await search("nothing like 'this'");
  assert.deepEqual(await page.locator('#musicGrid .music-empty').innerText(), '🔍\n未找到匹配的音乐');
  await scroll();
  assert.deepEqual(await page.evaluate(() => [page, can_load]), [1, 0]);
  await page.clock.resume();
  await search('');
});

test('a page that cannot be read tells why and loads nothing further', async () => {
  await page.route('**/__invoke/list', (route) => route.fulfill({
    contentType: 'application/json', body: JSON.stringify({ ok: true, value: { err: 'SQL错误: no such table' } }) }));
  await page.evaluate(() => searchMusic('any'));
  await page.waitForSelector('.sm-msg-error');
  assert.deepEqual(await toasts(), ['SQL错误: no such table']);
  assert.equal(await page.evaluate(() => can_load), 0);
  await page.unroute('**/__invoke/list');
  await page.evaluate(() => { $('.sm-msg').remove(); searchMusic(''); });
  await page.waitForFunction(() => can_load === 1);
});

test('a finished task reloads the list once while it is shown and changes nothing on the lyric list', async () => {
  const listCalls = [];
  await page.route('**/__invoke/list', (route) => {
    const { sql } = JSON.parse(route.request().postData());
    if (sql.includes("c IN ('generate', 'stems', 'wav')")) listCalls.push(sql);
    return route.continue();
  });
  // Opened several times, the list still acts once per event and once per click.
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => switchPage('main'));
    await showSongs('song');
  }
  listCalls.length = 0;
  await page.evaluate(() => {
    window.playCount = 0;
    window.realPlayMusic = play_music;
    window.play_music = (song) => { playCount += 1; return realPlayMusic(song); };
  });
  await card('pair').locator('.music-card-cover').click();
  await page.waitForFunction(() => playerState.isPlaying);
  await card('pair').locator('.music-card-cover').click();
  assert.deepEqual(await page.evaluate(() => [playCount, playerState.isPlaying]), [1, false]);

  const added = await page.evaluate(() => api.insert('music', {
    title: 'Fresh song', c: 'generate', state: 10, audio_id: 'fr', filename: 'Fresh', path: '/nowhere' }));
  await page.evaluate(() => $(document).trigger('zuvo:tasks_complete'));
  await page.locator(`#music-card-${added.id}-0`).waitFor();
  assert.equal(listCalls.length, 1);
  await page.evaluate(() => onAllTasksComplete());
  await page.waitForFunction(() => can_load === 1);
  assert.equal(listCalls.length, 2);

  await page.evaluate(() => switchPage('main'));
  await page.clock.runFor(200);
  listCalls.length = 0;
  const shown = () => page.evaluate(() => [page, can_load, is_music, $('#app .music-card, #musicList').length,
                                           $('#input_music').is(':visible')]);
  const before = await shown();
  assert.deepEqual(before.slice(2, 4), [0, 0]);
  await page.evaluate(() => { $(document).trigger('zuvo:tasks_complete'); onAllTasksComplete(); });
  await page.clock.runFor(200);
  assert.deepEqual(await shown(), before);
  assert.deepEqual(listCalls, []);
  await page.unroute('**/__invoke/list');
  await page.evaluate(() => { window.play_music = realPlayMusic; });
});

test('no console errors on the way but the missing cover', () => {
  assert.deepEqual([...new Set(consoleErrors)],
                   ['Failed to load resource: the server responded with a status of 404 (Not Found)']);
});

test('the lyric button opens the timeline editor on the song', async () => {
  await showSongs('My_Song');
  await card('pair', 1).locator('.music-card-info').click();
  await page.waitForSelector('#musicDetail.open');
  await Promise.all([page.waitForURL(/lyric_edit\.html/), page.locator('[data-action="lyric"]').click()]);
  assert.equal(new URL(page.url()).search, `?id=${ids.pair}&index=1`);
});
