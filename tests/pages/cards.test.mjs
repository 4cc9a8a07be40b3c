// Song cards of a finished generation, built from real music rows of the library database.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, openBrowser, missingCommands } from './harness.mjs';

let host;
let browser;
let page;
let missing = [];

before(async () => {
  host = await startHost();
  ({ browser, page } = await openBrowser(host));
  await page.goto(host.url);
  await page.evaluate(() => appReady);
  missing = await missingCommands(page, ['insert', 'list']);
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

async function insertRow(row) {
  const answer = await page.evaluate((data) => api.insert('music', data), row);
  assert.equal(answer.err, 'ok');
  return answer.id;
}

async function cardsFor(id) {
  return page.evaluate(async (rowId) => {
    $('#musicPopupContainer').remove();
    await popup_music(rowId);
    return $('#musicPopupContainer .music-popup').map((_, card) => ({
      id: card.id,
      title: $(card).find('.music-popup-title').text(),
      style: $(card).find('.music-popup-style').text(),
      cover: $(card).find('.music-popup-cover img').attr('src') || $(card).find('.music-popup-cover').text(),
    })).get();
  }, id);
}

test('a finished row gives one card per song, its texts shown as plain text', async (t) => {
  if (missing.length) return t.skip(`commands not in the table yet: ${missing.join(', ')}`);
  const id = await insertRow({
    title: 'Night <b>Drive</b>', c: 'generate', state: 10, audio_id: 'song-a,song-b',
    filename: 'First <i>take</i>,', path: '/music/base', style: '<img src=x onerror="window.injected=1">pop',
  });
  const cards = await cardsFor(id);
  assert.equal(cards.length, 2);
  assert.deepEqual(cards.map((c) => c.title), ['First <i>take</i>', 'Night_bDriveb']);
  assert.deepEqual(cards.map((c) => c.style), Array(2).fill('<img src=x onerror="window.injected=1">pop'));
  assert.equal(cards[0].cover, await page.evaluate(() => hostBridge.assetUrl('/music/base/song-a/First <i>take</i>.jpeg')));
  assert.match(cards[0].id, /^musicPopup_\d+$/);
  assert.notEqual(cards[0].id, cards[1].id);
  assert.equal(await page.evaluate(() => window.injected), undefined);

  // A cover that cannot be loaded gives way to the note glyph.
  await page.waitForFunction(() => $('#musicPopupContainer .music-popup-cover').first().text() === '🎵');

  // The first card sits at the bottom and the newer one above it.
  const [lower, upper] = await page.locator('#musicPopupContainer .music-popup').evaluateAll(
    (elements) => elements.map((e) => e.getBoundingClientRect().top));
  assert.ok(upper < lower);
});

test('the play button plays the song; a click elsewhere opens its folder; × removes the card', async (t) => {
  if (missing.length) return t.skip(`commands not in the table yet: ${missing.join(', ')}`);
  const id = await insertRow({ title: 'Song', c: 'generate', state: 10, audio_id: 'a1', filename: '', path: '/base', style: '' });
  const opened = [];
  // The folder command leaves the page after the click has returned; its request is the signal.
  let folderAsked;
  const asked = new Promise((resolve) => { folderAsked = resolve; });
  await page.route('**/__invoke/open_folder', (route) => {
    opened.push(JSON.parse(route.request().postData()));
    folderAsked();
    return route.fulfill({ contentType: 'application/json', body: '{"ok":true,"value":{"err":"ok"}}' });
  });
  await page.evaluate(() => { window.played = []; window.play_music = (song) => played.push(song); });
  const cards = await cardsFor(id);
  assert.equal(cards[0].style, '默认风格');
  await page.locator('.music-popup-play').click();
  assert.deepEqual(await page.evaluate(() => played), [{
    url: await page.evaluate(() => hostBridge.assetUrl('/base/a1/Song.mp3')),
    title: 'Song', cover: '/base/a1/Song.jpeg', cardId: `music-card-${id}-0`,
  }]);
  await page.locator('.music-popup-title').click();
  await asked;
  assert.deepEqual(opened, [{ path: '/base/a1' }]);
  await page.locator('.music-popup-close').click();
  await page.waitForFunction(() => $('.music-popup').length === 0);
  await page.unroute('**/__invoke/open_folder');
  await page.evaluate(() => { delete window.play_music; });
});

test('rows that are not finished songs give no card', async (t) => {
  if (missing.length) return t.skip(`commands not in the table yet: ${missing.join(', ')}`);
  const cases = [
    { name: 'submitted', row: { title: 'Wait', state: 1, audio_id: 'x', path: '/p' } },
    { name: 'failed', row: { title: 'Bad', state: 0, audio_id: 'x', path: '/p', error: 'e' } },
    { name: 'no songs', row: { title: 'Empty', state: 10, audio_id: '', path: '/p' } },
    { name: 'no folder', row: { title: 'Nowhere', state: 10, audio_id: 'x', path: '' } },
  ];
  for (const { name, row } of cases) {
    assert.deepEqual(await cardsFor(await insertRow(row)), [], name);
  }
  assert.deepEqual(await cardsFor(999999), [], 'an id with no row');
  assert.deepEqual(await cardsFor('1 OR 1=1'), [], 'a text that is no id');
});
