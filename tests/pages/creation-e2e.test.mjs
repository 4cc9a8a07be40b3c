// The advanced creation document whole, under the page clock: the submit lock's 60-second timer,
// and a lyric written, tagged and saved in the creation editor, styled, sent with moved sliders,
// and completed by the song-task engine against the stand-in music service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage } from './harness.mjs';
import { gate as gateOf } from '../stand_ins/stand_ins.mjs';

let opened;
let page;
let services;
let base;

before(async () => {
  base = mkdtempSync(join(tmpdir(), 'melodane-creation-'));
  opened = await openPage('vip/creat.html', {
    keyring: true, credentials: { zuvo_apikey: 'zk' }, storage: { lang: 'zh-CN' }, clock: true,
    config: { 'config.json': { save_path: base } },
  });
  ({ page, services } = opened);
  await page.locator('#vipLyricEditor .vle-line-text').first().waitFor();
  await page.locator('#vipTagEdit .vte-tag').first().waitFor();
  await page.locator('.gen-root .oth-root').waitFor();
});

after(async () => {
  await opened?.close();
  rmSync(base, { recursive: true, force: true });
});

const sql = (text) => page.evaluate((s) => api.query(s), text);
const submissions = () => services.requestsTo('/zuvo/audios');
const retrieves = () => services.bodiesTo('/zuvo/tasks').length;

async function rows(table, columns) {
  const answer = await sql(`SELECT ${columns.map((c) => `'~' || ifnull(${c}, 'NULL') AS ${c}`).join(', ')} FROM ${table} ORDER BY id`);
  return answer.list.map((row) => Object.fromEntries(columns.map((c) => [c, row[c].slice(1)])));
}

async function waitFor(condition, what, { tries = 400 } = {}) {
  for (let i = 0; i < tries; i++) {
    if (await condition()) return true;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  if (what) throw new Error('timed out waiting for ' + what);
  return false;
}

const settled = () => page.waitForFunction(() => !creatPage.sending && is_submit === 0);

test('the 60-second timer frees a lock left behind, but never a submission still waiting for its answer', async () => {
  await page.evaluate(() => disableCreateBtn());
  assert.equal(await page.locator('#creatCreateBtn.disabled').count(), 1);
  await page.clock.fastForward(60000);
  assert.equal(await page.evaluate(() => is_submit), 0);
  assert.equal(await page.locator('#creatCreateBtn.disabled').count(), 0);

  const gate = gateOf();
  services.music.submit([{ until: gate.promise, body: { task_id: 'slow' } }]);
  services.music.task('slow', { response: { status: 'pending', data: [] } });
  try {
    await page.locator('#creatCreateBtn').click();
    await page.locator('#generateConfirm .creat-confirm-go').click();
    await waitFor(() => submissions().length === 1, 'the request');
    await page.clock.fastForward(61000);
    assert.equal(await page.evaluate(() => is_submit), 1);
    assert.equal(await page.locator('#creatCreateBtn.disabled').count(), 1);
    await page.evaluate(() => generatePage.submit());
    await page.locator('#generateConfirm .creat-confirm-go').click();
  } finally {
    gate.open();
  }
  await settled();
  assert.equal(submissions().length, 1);
  assert.deepEqual(await rows('music', ['task_id']), [{ task_id: 'slow' }]);
  await page.evaluate(async () => {
    stopZuvoTask();
    await api.query('DELETE FROM music');
  });
  services.music.submits = null;
  services.clear();
});

test('a lyric written, tagged and saved in the editor, styled and sent, is completed by the engine', async () => {
  // Written and tagged: the title, a system tag from the column, then a line of words.
  await page.locator('#vipLyricEditor .vle-title').fill('Moon Song');
  await page.locator('#vipTagEdit .vte-tag.vte-system', { hasText: '[Verse 1]' }).click();
  const lines = page.locator('#vipLyricEditor .vle-line-text');
  await lines.nth(1).fill('silver light on the water');
  await page.locator('#vipLyricEditor .vle-save').click();
  await waitFor(async () => (await rows('lyrics', ['id'])).length === 1, 'the saved lyric');
  const [lyric] = await rows('lyrics', ['id', 'title', 'content', 'fav']);
  assert.deepEqual({ ...lyric, id: undefined }, { id: undefined, title: 'Moon Song', content: '[Verse 1]\nsilver light on the water', fav: '0' });
  // A further edit is left unsaved: the submission saves it first.
  await lines.nth(1).fill('silver light on the river');
  assert.equal(await page.evaluate(() => lyric_need_save), 1);

  // Style and sliders.
  await page.locator('.gen-root .sty-input').pressSequentially('Dream Pop');
  await page.locator('.gen-root .sty-input').press('Enter');
  await page.locator('.gen-root .oth-slider[data-field="weirdness"] input').fill('0');
  await page.locator('.gen-root .oth-slider[data-field="style_influence"] input').fill('0.6');

  const [song] = services.music.songTask('task-1', ['Moon Song']);
  await page.locator('#creatCreateBtn').click();
  await page.locator('#generateConfirm .creat-confirm-go').click();
  await settled();
  assert.equal(submissions()[0].text, '{"action":"generate","model":"vimbo-v5-5",' +
    '"lyric":"[Verse 1]\\nsilver light on the river","custom":true,"title":"Moon Song","callback_url":"brenn",' +
    '"style":"Dream Pop","weirdness":0,"style_influence":0.6}');
  assert.deepEqual(await rows('lyrics', ['content', 'fav']), [{ content: '[Verse 1]\nsilver light on the river', fav: '1' }]);
  assert.equal(await page.evaluate(() => lyric_need_save), 0);
  const [music] = await rows('music', ['id', 'lyric_id', 'state', 'task_id']);
  assert.deepEqual({ ...music, id: undefined }, { id: undefined, lyric_id: lyric.id, state: '1', task_id: 'task-1' });

  // The engine polls at once and every 30 seconds: pending, covers, the first song streaming,
  // then every song as MP3.
  const done = async () => (await rows('music', ['state']))[0].state === '10';
  // A tick that comes while the previous pass still downloads is passed over by the engine, so
  // the clock moves on until the row is done.
  for (let round = 0; round < 12 && !(await done()); round++) {
    const asked = retrieves();
    await page.clock.fastForward(30000);
    await waitFor(async () => retrieves() > asked || await done(), null, { tries: 80 });
  }
  await waitFor(done, 'the finished song');
  const [finished] = await rows('music', ['title', 'audio_id', 'filename', 'path', 'lyric_id']);
  assert.deepEqual(finished, { title: 'Moon Song', audio_id: song.id, filename: 'Moon_Song', path: base, lyric_id: lyric.id });
  assert.ok(existsSync(join(base, song.id, 'Moon_Song.mp3')));
  assert.ok(existsSync(join(base, song.id, 'Moon_Song.jpeg')));
  // Ready for another submission, as the user left it.
  assert.equal(await page.locator('#vipLyricEditor .vle-title').inputValue(), 'Moon Song');
  assert.deepEqual(await page.locator('.gen-root .sty-tag-text').allTextContents(), ['Dream Pop']);
  assert.deepEqual(opened.consoleErrors, []);
});

test('a new lyric without a title: the editor says so and the song goes without a lyric id', async () => {
  services.clear();
  await page.evaluate(() => { window.lyric_id = 0; });
  await page.locator('#vipLyricEditor .vle-title').fill('');
  await page.locator('#vipLyricEditor .vle-line-text').nth(1).fill('no name yet');
  await page.locator('#creatCreateBtn').click();
  await page.locator('#generateConfirm .creat-confirm-go').click();
  await settled();
  await page.locator('#lyricErrorDialog').waitFor();
  assert.equal(submissions().length, 1);
  assert.equal(submissions()[0].json.lyric, '[Verse 1]\nno name yet');
  assert.equal((await rows('lyrics', ['id'])).length, 1);
  const rowsNow = await rows('music', ['lyric_id', 'title']);
  assert.deepEqual(rowsNow[rowsNow.length - 1], { lyric_id: '0', title: '' });
  await page.evaluate(() => stopZuvoTask());
});
