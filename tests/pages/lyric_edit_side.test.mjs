// The lyric editor's right column and songs over a real database: the tag list and the user's
// snippets, the style chips and option lists, and the lyric's finished songs in the player.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { openPage } from './harness.mjs';
import { makeSong } from './song_files.mjs';

let opened;
let page;

before(async () => {
  opened = await openPage('index.html', {
    storage: { lang: 'en' },
    config: { 'lyric.json': ['[Intro]', '[Verse 1]', '[Chorus]'] },
  });
  ({ page } = opened);
  await page.waitForFunction(() => typeof window.openLyricEditor === 'function');
});

after(() => opened?.close());

beforeEach(async () => {
  await page.evaluate(async () => {
    // An editor a failed test left open goes without saving into the rows removed below.
    if (window.lyricEditPage && lyricEditPage.isCurrent()) {
      lyricEditPage.setNeedSave(0);
      await closeEditor();
    }
    $('.sm-msg, .sm-overlay').remove();
    await api.query('DROP TRIGGER IF EXISTS refuse');
    await api.query('DELETE FROM lyrics');
    await api.query('DELETE FROM data');
    await api.query('DELETE FROM music');
  });
});

const sql = (text) => page.evaluate((s) => api.query(s), text);

async function insert(table, data) {
  const answer = await page.evaluate(([name, row]) => api.insert(name, row), [table, data]);
  assert.equal(answer.err, 'ok');
  return answer.id;
}

const lyric = (row) => insert('lyrics', { title: 'T', content: '', style: '', fav: 0, state: 1, created_at: 0, updated_at: 0, ...row });
const snippet = (data, title) => insert('data', { c: 'lyric_tag', data, state: 1, ...(title ? { title } : {}) });

async function openEditor(id) {
  await page.evaluate((lyricId) => openLyricEditor(lyricId), id);
  await page.locator('#lyricEditor:not(.le-opening)').waitFor();
}

const tagTexts = () => page.locator('#lyricEditor .le-tag .le-tag-text, #lyricEditor .le-tag-system')
  .evaluateAll((tags) => tags.map((tag) => tag.innerText));
const lines = () => page.locator('#lyricEditor .le-line-input').evaluateAll((inputs) => inputs.map((i) => i.value));
const chips = () => page.locator('#lyricEditor .le-chip-text').allTextContents();
const styleText = () => page.evaluate(() => lyricEditPage.getStyleText());
const tag = (text) => page.locator('#lyricEditor .le-tag').filter({ hasText: text }).first();

test('the tag list: system tags in file order, then snippets newest first, searched without case', async () => {
  await snippet('[Hook]');
  await snippet('first line\n\n  second LINE  \n', '');
  await snippet('ignored data', 'Named <b>tag</b>');
  await openEditor(0);
  assert.deepEqual(await tagTexts(), ['[Intro]', '[Verse 1]', '[Chorus]', 'Named <b>tag</b>',
                                      'first line\nsecond LINE', '[Hook]']);
  const cases = [
    ['CHORUS', ['[Chorus]']],
    ['second line', ['first line\nsecond LINE']],
    ['ignored', []],
    ['<b>', ['Named <b>tag</b>']],
    ['', 6],
  ];
  for (const [search, expected] of cases) {
    await page.locator('#lyricEditor .le-tag-search').fill(search);
    const shown = await tagTexts();
    if (typeof expected === 'number') assert.equal(shown.length, expected, search);
    else assert.deepEqual(shown, expected, search);
  }
});

test('a double-click inserts a tag after the focused line, or at the end once that line is gone', async () => {
  await snippet('  la la  \n\n  na na ');
  const id = await lyric({ content: 'one\ntwo\nthree' });
  await openEditor(id);
  await page.locator('#lyricEditor .le-line-input').nth(0).click();
  await tag('[Chorus]').dblclick();
  assert.deepEqual(await lines(), ['one', '[Chorus]', 'two', 'three']);
  // The new line has the focus now, so the next tag follows it.
  await tag('[Intro]').dblclick();
  assert.deepEqual(await lines(), ['one', '[Chorus]', '[Intro]', 'two', 'three']);
  await tag('la la').dblclick();
  assert.deepEqual(await lines(), ['one', '[Chorus]', '[Intro]', 'la la', 'na na', 'two', 'three']);
  assert.equal(await page.evaluate(() => lyric_need_save), 1);

  // The first line, the anchor now, is emptied and removed; the next tag goes to the end.
  const first = page.locator('#lyricEditor .le-line-input').nth(0);
  await first.click();
  await first.press('Control+A');
  await first.press('Backspace');
  await first.press('Backspace');
  await tag('[Verse 1]').dblclick();
  assert.deepEqual(await lines(), ['[Chorus]', '[Intro]', 'la la', 'na na', 'two', 'three', '[Verse 1]']);
  await page.evaluate(() => closeEditor());
});

test('snippets are added in their window, refused inserts keep it, and ✕ retires a snippet', async () => {
  await openEditor(0);
  await page.locator('#lyricEditor .le-tag-add').click();
  const box = page.locator('#myLyricEdit');
  await box.locator('#tagData').waitFor();
  assert.equal(await box.locator('.sm-win-title').textContent(), 'Add my tags');

  await box.locator('#tagData').fill('  \n ');
  await box.locator('.my-tag-save').click();
  assert.deepEqual(await page.locator('.sm-msg-warn .sm-msg-text').allTextContents(), ['Please enter the tag content']);

  await sql("CREATE TRIGGER refuse BEFORE INSERT ON data BEGIN SELECT RAISE(ABORT, 'tags refused'); END");
  await box.locator('#tagData').fill('<i>mine</i>');
  await box.locator('.my-tag-save').click();
  await page.locator('.sm-msg-error').waitFor();
  assert.match(await page.locator('.sm-msg-error .sm-msg-text').textContent(), /^Save failed: .*tags refused$/);
  assert.equal(await box.locator('#tagData').inputValue(), '<i>mine</i>');
  await sql('DROP TRIGGER refuse');

  await box.locator('.my-tag-save').click();
  await box.waitFor({ state: 'detached' });
  await tag('<i>mine</i>').waitFor();
  const [row] = Object.values((await page.evaluate(() => api.list('SELECT id, c, data, state FROM data'))).list)
    .map(({ id: _id, ...rest }) => rest);
  assert.deepEqual(row, { c: 'lyric_tag', data: '<i>mine</i>', state: 1 });

  await page.evaluate(() => $('.sm-msg').remove());
  await tag('<i>mine</i>').locator('.le-tag-delete').click();
  await tag('<i>mine</i>').waitFor({ state: 'detached' });
  assert.deepEqual(await page.locator('.sm-msg-success .sm-msg-text').allTextContents(), ['Deleted successfully']);
  assert.deepEqual((await sql('SELECT state || \'\' AS state FROM data')).list, [{ state: 0 }]);
  assert.deepEqual(await lines(), [''], 'the ✕ inserts nothing');
});

test('style chips: typed, removed, switched to text and back, and saved as one text', async () => {
  const id = await lyric({ style: 'pop,  rock ,, <b>jazz</b>' });
  await openEditor(id);
  assert.deepEqual(await chips(), ['pop', 'rock', '<b>jazz</b>']);
  assert.equal(await styleText(), 'pop,  rock ,, <b>jazz</b>', 'kept as stored until it changes');

  const input = page.locator('#lyricEditor .le-style-input');
  await input.fill('  lo-fi ');
  await input.press('Enter');
  await input.fill('pop');
  await input.press('Enter');
  assert.deepEqual(await chips(), ['pop', 'rock', '<b>jazz</b>', 'lo-fi']);
  assert.equal(await styleText(), 'pop, rock, <b>jazz</b>, lo-fi');
  assert.equal(await input.inputValue(), '');
  await page.locator('#lyricEditor .le-style-input').press('Backspace');
  await page.locator('#lyricEditor .le-chip').filter({ hasText: 'rock' }).locator('.le-chip-remove').click();
  assert.deepEqual(await chips(), ['pop', '<b>jazz</b>']);

  await page.locator('#lyricEditor .le-style-input').dblclick();
  const area = page.locator('#lyricEditor .le-style-text');
  assert.equal(await area.inputValue(), 'pop, <b>jazz</b>');
  await area.fill(' dream pop ,, shoegaze,');
  await area.dblclick();
  assert.deepEqual(await chips(), ['dream pop', 'shoegaze']);
  assert.equal(await page.evaluate(() => lyric_need_save), 1);

  await page.evaluate(() => saveLyricManual());
  assert.deepEqual((await sql(`SELECT style FROM lyrics WHERE id = ${id}`)).list, [{ style: 'dream pop ,, shoegaze,' }]);
  await page.locator('#lyricEditor .le-chip').filter({ hasText: 'shoegaze' }).locator('.le-chip-remove').click();
  await page.evaluate(() => saveLyricManual());
  assert.deepEqual((await sql(`SELECT style FROM lyrics WHERE id = ${id}`)).list, [{ style: 'dream pop' }]);
});

test('option lists: entries in file order, shown translated, toggled by label, closed by a click outside', async () => {
  const id = await lyric({ style: 'Happy' });
  await openEditor(id);
  const dropdown = page.locator('#lyricEditor .le-opt-dropdown');
  const entries = () => dropdown.locator('.le-opt-entry').evaluateAll((all) => all.map((e) =>
    (e.classList.contains('selected') ? '*' : '') + e.textContent));
  const option = (name) => page.locator(`#lyricEditor .le-opt[data-map="${name}"]`);

  await option('mood').click();
  assert.deepEqual((await entries()).slice(0, 3), ['*Happy', 'Sad', 'Angry']);
  await dropdown.locator('.le-opt-entry', { hasText: 'Sad' }).click();
  await dropdown.locator('.le-opt-entry', { hasText: 'Happy' }).click();
  assert.deepEqual(await chips(), ['Sad']);
  assert.deepEqual((await entries()).slice(0, 2), ['Happy', '*Sad'], 'the list stays open and is marked again');

  await option('gender').click();
  assert.deepEqual(await entries(), ['Male', 'Female', 'Choir', 'Child', 'Mixed', 'Duet', 'Male Rap', 'Female Rap']);
  await option('gender').click();
  assert.equal(await dropdown.isHidden(), true, 'the same button closes it');
  await option('style').click();
  await page.locator('#lyricEditor #lyricTitle').click();
  assert.equal(await dropdown.isHidden(), true, 'a click outside closes it');

  // Labels come from the map, texts from the table of the map's name when it has one.
  await page.evaluate(() => {
    window.configMood = { happy: 'Happy', custom: '', odd: 'Odd <b>' };
    i18nData.mood = { ...i18nData.mood, happy: '快乐' };
  });
  await option('mood').click();
  assert.deepEqual(await entries(), ['快乐', 'custom', 'Odd <b>']);
  await dropdown.locator('.le-opt-entry', { hasText: '快乐' }).click();
  await dropdown.locator('.le-opt-entry', { hasText: 'custom' }).click();
  assert.deepEqual(await chips(), ['Sad', 'Happy', 'custom']);
  assert.equal(await styleText(), 'Sad, Happy, custom');
});

test("the lyric's finished songs play through the player, and a second click closes it", async () => {
  const base = mkdtempSync(join(opened.host.home, 'songs-'));
  makeSong(join(base, 'S1'), 'First', ['mp3', 'jpeg'], 3);
  makeSong(join(base, 'S2'), 'Second', ['mp3'], 3);
  const id = await lyric({ title: 'Sung', content: 'la' });
  const other = await lyric({ title: 'Other' });
  const song = { title: 'Sung', path: base, state: 10, c: 'generate', created_at: 0, updated_at: 0 };
  await insert('music', { ...song, lyric_id: id, audio_id: 'S1,S2', filename: 'First,Second' });
  await insert('music', { ...song, lyric_id: id, audio_id: 'S3', filename: 'Pending', state: 1 });
  await insert('music', { ...song, lyric_id: other, audio_id: 'S4', filename: 'Elsewhere' });
  await openEditor(id);

  const thumbnails = page.locator('#lyricEditor .le-song');
  await thumbnails.nth(1).waitFor();
  assert.deepEqual(await thumbnails.evaluateAll((all) => all.map((t) => t.title)),
                   ['Second - 点击播放', 'First - 点击播放']);
  // The cover file is shown; a song without one shows the sign instead.
  await page.waitForFunction(() => {
    const covers = $('#lyricEditor .le-song-cover');
    return covers.eq(0).text() === '🎵' && covers.eq(1).find('img')[0]?.naturalWidth > 0;
  });

  await thumbnails.nth(1).click();
  await page.waitForFunction(() => playerState.isPlaying);
  assert.match(await page.evaluate(() => playerState.currentPath), /First\.mp3$/);
  assert.equal(await page.locator('#player-title').textContent(), 'First');
  assert.deepEqual(await thumbnails.locator('.le-song-sign').allTextContents(), ['▶', '⏸']);

  await thumbnails.nth(1).click();
  assert.equal(await page.evaluate(() => playerState.isPlaying), false);
  assert.deepEqual(await thumbnails.locator('.le-song-sign').allTextContents(), ['▶', '▶']);
  await page.evaluate(() => closeEditor());
});
