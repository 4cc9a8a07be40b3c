// The my-songs drawer on rows of the real library database, playing in the document's player.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost, openBrowser } from './harness.mjs';
import { makeSong, standInOpener } from './song_files.mjs';

let host;
let browser;
let page;
let root;
let base;
let opener;
const ids = {};

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'melodane-my-music-'));
  base = join(root, 'songs');
  makeSong(join(base, 'a1'), 'First', ['mp3', 'jpeg'], 4);
  makeSong(join(base, 'a2'), 'Second', ['mp3'], 4);
  makeSong(join(base, 'x1'), 'Longer', ['mp3'], 4);
  opener = standInOpener(root);
  host = await startHost({ env: { PATH: opener.path } });
  ({ browser, page } = await openBrowser(host));
  await page.addInitScript(() => localStorage.setItem('lang', 'zh-CN'));
  await page.goto(host.url);
  await page.evaluate(() => appReady);
  const rows = [
    ['pair', { title: 'Pair', c: 'generate', state: 10, audio_id: 'a1,a2', filename: 'First,Second', path: base }],
    ['wav', { title: 'Not asked', c: 'wav', state: 10, audio_id: 'w1', filename: 'W', path: base }],
    ['streamed', { title: 'Half', c: 'generate', state: 2, audio_id: 'h1', filename: 'H', path: base }],
    ['pending', { title: 'Waiting', c: 'extend', state: 1, audio_id: '', path: '' }],
    ['longer', { title: "Longer 50% 'cut'", c: 'extend', state: 10, audio_id: 'x1', filename: 'Longer', path: base }],
    ['upload', { title: 'Upload', c: 'upload_extend', state: 10, audio_id: 'u1', filename: 'Gone', path: base }],
  ];
  for (const [name, row] of rows) ids[name] = (await page.evaluate((r) => api.insert('music', r), row)).id;
});

after(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(root, { recursive: true, force: true });
});

async function openDrawer() {
  await page.evaluate(() => {
    $('.sm-msg').remove();
    closeRight(null, true);
    right(t('vip-my_songs'), './components/my_music.html', 'myMusic', 400);
    return winReady('myMusic');
  });
  await page.waitForSelector('#myMusicList .my-music-card, #myMusicList .my-music-empty');
}

const cards = () => page.locator('#myMusicList .my-music-card').evaluateAll((all) => all.map((card) => ({
  id: card.id,
  title: card.querySelector('.my-music-title').textContent,
  tags: [...card.querySelectorAll('.my-music-tags span')].map((s) => s.textContent).filter(Boolean),
  inactive: card.classList.contains('inactive'),
})));
const toasts = () => page.locator('.sm-msg').evaluateAll((all) => all.map((t) => t.textContent));

test('the drawer lists the asked kinds, finished and pending, a row\'s second song first', async () => {
  await openDrawer();
  const id = (name, place = 0) => `my-music-${ids[name]}-${place}`;
  assert.deepEqual(await cards(), [
    { id: id('upload'), title: 'Gone', tags: ['上传续写'], inactive: false },
    { id: id('longer'), title: 'Longer', tags: ['续写'], inactive: false },
    { id: id('pending'), title: 'Waiting', tags: ['续写', '生成中...'], inactive: true },
    { id: id('pair'), title: 'Second', tags: ['生成'], inactive: false },
    { id: id('pair', 1), title: 'First', tags: ['生成'], inactive: false },
  ]);
  assert.equal(await page.locator('#myMusicList .my-music-end').textContent(), '没有更多了');
  assert.equal(await page.locator('#myMusic .sm-right-title').textContent(), '我的歌曲');
  // The layout width: the bounding box also carries the opening animation's transform.
  assert.equal(await page.locator('.sm-right').evaluate((e) => e.offsetWidth), 400);
  // The missing cover gives way to the note; the one on disk shows.
  await page.waitForFunction((cardId) => $(`#${cardId} .my-music-cover`).text() === '🎵', id('pair'));
  await page.waitForFunction((cardId) => $(`#${cardId} img`)[0]?.naturalWidth === 32, id('pair', 1));
});

test('a card plays and stops; another takes the mark; closing the player unmarks it', async () => {
  await openDrawer();
  const card = (name, place = 0) => page.locator(`#my-music-${ids[name]}-${place}`);
  await card('pair').locator('.my-music-play').click();
  await page.waitForFunction((cardId) => $(`#${cardId}.playing .icon-zanting`).length === 1, `my-music-${ids.pair}-0`);
  assert.match(decodeURIComponent(await page.evaluate(() => playerState.currentPath)), /\/a2\/Second\.mp3$/);
  assert.equal(await page.evaluate(() => playerState.isPlaying), true);

  await card('longer').locator('.my-music-cover').click();
  await page.waitForFunction((cardId) => $(`#${cardId}.playing`).length === 1, `my-music-${ids.longer}-0`);
  assert.equal(await page.locator('#myMusicList .playing').count(), 1);
  assert.equal(await card('pair').locator('.icon-bofang').count(), 1);

  await card('longer').locator('.my-music-play').click();
  assert.deepEqual(await page.evaluate(() => [playerState.isPlaying, $('#myMusicList .playing').length]), [false, 0]);

  await card('pair', 1).locator('.my-music-play').click();
  await page.waitForFunction(() => $('#myMusicList .playing').length === 1);
  await page.evaluate(() => playerClose());
  assert.equal(await page.locator('#myMusicList .playing').count(), 0);

  // A song whose file is missing fails in the player and leaves the card unmarked.
  await card('upload').locator('.my-music-play').click();
  await page.waitForFunction(() => $('.sm-msg-error').length === 1);
  assert.equal(await page.locator('#myMusicList .playing').count(), 0);
  // A pending card does nothing.
  await card('pending').click();
  assert.equal(await page.locator('#myMusicList .playing').count(), 0);
});

test('the info strip opens the row\'s folder; without one it says so', async () => {
  await openDrawer();
  await page.locator(`#my-music-${ids.pair}-0 .my-music-info`).click();
  for (let i = 0; i < 50 && opener.opened().length === 0; i++) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(opener.opened(), [base]);
  await page.evaluate(() => openMusicFolder(''));
  assert.deepEqual(await toasts(), ['路径不存在']);
});

test('search narrows the list with its text taken literally; nothing found says so', async () => {
  await openDrawer();
  const cases = [
    { typed: " 50% 'cut' ", titles: ['Longer'], empty: false },
    { typed: '50_', titles: [], empty: true },
    { typed: 'pai', titles: ['Second', 'First'], empty: false },
  ];
  for (const { typed, titles, empty } of cases) {
    await page.locator('#myMusicSearch').fill(typed);
    await page.waitForSelector('#myMusicList .my-music-card, #myMusicList .my-music-empty');
    assert.deepEqual(await page.locator('#myMusicList .my-music-title').allTextContents(), titles, typed);
    assert.equal(await page.locator('#myMusicList .my-music-empty').count(), empty ? 1 : 0, typed);
  }
});

test('pages of 30 load as the list scrolls, and the end is told once', async () => {
  await page.evaluate(async () => {
    for (let i = 1; i <= 31; i++) {
      await api.insert('music', { title: `Many ${i}`, c: 'generate', state: 10, audio_id: `m${i}`, filename: `Many ${i}`, path: '/none' });
    }
  });
  await openDrawer();
  await page.locator('#myMusicSearch').fill('Many');
  await page.waitForFunction(() => $('#myMusicList .my-music-card').length === 30);
  assert.equal(await page.locator('#myMusicList .my-music-end').count(), 0);
  await page.locator('#myMusicList').evaluate((e) => { e.scrollTop = e.scrollHeight; });
  await page.waitForFunction(() => $('#myMusicList .my-music-card').length === 31);
  await page.waitForSelector('#myMusicList .my-music-end');
  await page.locator('#myMusicList').evaluate((e) => { e.scrollTop = e.scrollHeight; });
  assert.equal(await page.locator('#myMusicList .my-music-end').count(), 1);
  assert.equal((await page.locator('#myMusicList .my-music-title').allTextContents())[0], 'Many 31');
});

test('the document address chooses the kinds', async () => {
  await page.goto(host.url + 'index.html?c=wav');
  await page.evaluate(() => appReady);
  await openDrawer();
  assert.deepEqual((await cards()).map((c) => c.id), [`my-music-${ids.wav}-0`]);
});
