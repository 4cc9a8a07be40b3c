// The lyric editor on the home document, over a real database: the stored forms a lyric opens
// from, the line keys, paste and drag, saving by hand, after a pause and on every road that
// closes the editor, export into the default save folder, deletion and the favourite mark.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage } from './harness.mjs';

let opened;
let page;

before(async () => {
  opened = await openPage('index.html', { clock: true });
  page = opened.page;
  await page.locator('#lyricList').waitFor({ state: 'attached' });
});

after(() => opened?.close());

const sql = (text) => page.evaluate((s) => api.query(s), text);
const literal = (value) => (value === null ? 'NULL' : "'" + String(value).replace(/'/g, "''") + "'");

// Stores a lyric exactly as given (null for a NULL column) and answers its id.
async function seed({ title = 'Song', content = '', style = '', fav = 0 } = {}) {
  const answer = await sql('INSERT INTO lyrics (title, content, style, fav, state, created_at, updated_at) ' +
                           `VALUES (${literal(title)}, ${literal(content)}, ${literal(style)}, ${fav}, 1, 0, 0)`);
  assert.equal(answer.err, 'ok');
  return answer.id;
}

// The stored row as its exact texts, or null when it is gone.
const stored = (id) => page.evaluate(async (i) => {
  const answer = await api.list("SELECT id, '~' || title AS title, '~' || content AS content, " +
                                "'~' || style AS style, fav FROM lyrics WHERE id = " + i);
  const row = Object.values(answer.list)[0];
  if (!row) return null;
  const text = (value) => (value === null ? null : value.slice(1));
  return { title: text(row.title), content: text(row.content), style: text(row.style), fav: row.fav };
}, id);
const rowCount = () => page.evaluate(async () => (await api.list('SELECT COUNT(*) AS n FROM lyrics')).list[0].n);

// A list with the given lyrics (or none), no editor, no windows or toasts.
async function reset() {
  await page.evaluate(async () => {
    if (window.lyricEditPage) window.lyricEditPage.needSave = 0;
    destroyPages($('#lyric').children());
    $('#lyric').empty().hide();
    $('.sm-overlay, .sm-msg').remove();
    if (main_page !== 'main') await switchPage('main');
  });
  for (const name of ['refuse_update', 'refuse_insert', 'refuse_delete']) await sql('DROP TRIGGER IF EXISTS ' + name);
  await sql('DELETE FROM lyrics');
}

const showList = () => page.evaluate(() => { window.show_fav = 0; window.keyword = ''; return main_init(); });

// Through the lyric list's own opener: the song list names another function the same.
async function openEditor(id) {
  await page.evaluate((i) => lyricListPage.openLyricEditor(i), id);
  await page.locator('#lyricEditor:not(.le-opening)').waitFor();
}

const lineInputs = page_ => page_.locator('#lyricEditor .le-line-input');
const lines = () => lineInputs(page).evaluateAll((inputs) => inputs.map((input) => input.value));
const numbers = () => page.locator('#lyricEditor .le-line-num').allTextContents();
const counts = () => page.locator('#lyricEditor .le-line-count').allTextContents();
const line = (n) => lineInputs(page).nth(n);
const toasts = () => page.locator('.sm-msg').allTextContents();
// Leaving a line starts the editor's pause; the clock moves on only once the page has started it,
// since a click can reach the page after Playwright's call has returned.
const pauseStarted = () => page.waitForFunction(() => lyricEditPage.autoSave !== null);
const state = () => page.evaluate(() => ({ id: lyric_id, needSave: lyric_need_save,
                                           open: $('#lyric').is(':visible') && $('#lyricEditor').length === 1 }));

async function refuse(statement) {
  const name = 'refuse_' + statement.toLowerCase();
  await sql(`CREATE TRIGGER ${name} BEFORE ${statement} ON lyrics BEGIN SELECT RAISE(ABORT, 'refused'); END`);
}

beforeEach(() => { opened.consoleErrors.length = 0; });

test('a stored lyric opens as its lines, whatever form its content was stored in', async () => {
  const cases = [
    { content: 'first\nsecond', lines: ['first', 'second'] },
    { content: '2024', lines: ['2024'] },
    { content: '{"text":"la\\nli"}', lines: ['la', 'li'] },
    { content: '"quoted"', lines: ['"quoted"'] },
    { content: '[1,  2]', lines: ['[1,  2]'] },
    { content: '', lines: [''] },
    { content: null, lines: [''] },
    // Counts leave out white space and one bracket group at the very start.
    { content: '[Verse 1] hello world\n[Verse] ab cd\n[a][b]\n　', lines: ['[Verse 1] hello world', '[Verse] ab cd', '[a][b]', '　'],
      counts: ['10', '4', '3', ''] },
  ];
  await reset();
  for (const { content, lines: expected, counts: expectedCounts } of cases) {
    const id = await seed({ title: '2024', content, style: 'pop, rock' });
    await openEditor(id);
    assert.deepEqual(await lines(), expected, String(content));
    assert.deepEqual(await numbers(), expected.map((_, i) => String(i + 1)));
    if (expectedCounts) assert.deepEqual(await counts(), expectedCounts);
    assert.equal(await page.locator('#lyricTitle').inputValue(), '2024');
    assert.equal(await page.evaluate(() => lyricEditPage.getStyleText()), 'pop, rock');
    for (const button of ['.le-fav', '.le-export', '.le-delete']) {
      assert.equal(await page.locator('#lyricEditor ' + button).isVisible(), true, button);
    }
    // Opening and closing without an edit writes nothing.
    await page.locator('#lyricEditor .le-close').click();
    await page.locator('#lyricEditor').waitFor({ state: 'detached' });
    assert.deepEqual(await stored(id), { title: '2024', content, style: 'pop, rock', fav: 0 });
  }
  assert.deepEqual(opened.consoleErrors, []);
});

test('keys split, join, remove and move between lines; an input method keeps its Enter', async () => {
  await reset();
  await page.evaluate(() => createNewLyric());
  await page.locator('#lyricEditor:not(.le-opening)').waitFor();
  assert.deepEqual(await lines(), ['']);
  for (const button of ['.le-fav', '.le-export', '.le-delete']) {
    assert.equal(await page.locator('#lyricEditor ' + button).isVisible(), false, button);
  }
  assert.equal((await state()).needSave, 0);

  await line(0).click();
  await page.keyboard.type('hello world');
  assert.equal((await state()).needSave, 1);
  assert.equal(await page.locator('#lyricEditor .le-save.unsaved').count(), 1);
  for (let i = 0; i < 6; i++) await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Enter');
  // The new line holds the rest and takes the keys typed right after.
  await page.keyboard.type('X');
  assert.deepEqual(await lines(), ['hello', 'X world']);
  assert.deepEqual(await counts(), ['5', '6']);
  await page.keyboard.press('Backspace');
  assert.deepEqual(await lines(), ['hello', ' world']);
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Backspace');
  assert.deepEqual(await lines(), ['hello', '']);
  await page.keyboard.press('Backspace');
  await page.keyboard.type('!');
  assert.deepEqual(await lines(), ['hello!']);

  await page.keyboard.press('Enter');
  await page.keyboard.type('tail');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.type('?');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.type('s');
  assert.deepEqual(await lines(), ['hello!?', 'tails']);

  // Enter while an input method composes is the method's own.
  await line(1).evaluate((input) => input.dispatchEvent(
    new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, isComposing: true, bubbles: true, cancelable: true })));
  assert.deepEqual(await lines(), ['hello!?', 'tails']);

  // Delete removes a whole line; the last one left is only emptied.
  await line(0).click();
  await page.keyboard.press('Delete');
  assert.deepEqual(await lines(), ['tails']);
  await page.keyboard.type('!');
  assert.deepEqual(await lines(), ['tails!']);
  await page.keyboard.press('Delete');
  assert.deepEqual(await lines(), ['']);
  assert.deepEqual(await numbers(), ['1']);
  assert.deepEqual(opened.consoleErrors, []);
});

test('a paste of several lines adds them after the line; one line goes in at the cursor', async () => {
  await reset();
  const id = await seed({ content: 'one\ntwo\nthree' });
  await openEditor(id);
  const paste = (n, text, from, to) => line(n).evaluate((input, [t, start, end]) => {
    input.focus();
    input.setSelectionRange(start, end);
    const data = new DataTransfer();
    data.setData('text/plain', t);
    input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, [text, from, to]);

  await paste(1, 'a\r\nb\r\n', 2, 2);
  assert.deepEqual(await lines(), ['one', 'two', 'a', 'b', '', 'three']);
  assert.deepEqual(await numbers(), ['1', '2', '3', '4', '5', '6']);
  await paste(0, 'NN', 1, 2);
  await page.keyboard.type('x');
  assert.deepEqual(await lines(), ['oNNxe', 'two', 'a', 'b', '', 'three']);
  assert.equal((await state()).needSave, 1);
  await page.locator('#lyricEditor .le-save').click();
  await page.locator('#lyricEditor .le-save:not(.unsaved)').waitFor();
  assert.equal((await stored(id)).content, 'oNNxe\ntwo\na\nb\n\nthree');
});

test('a line dragged by its count moves, and the lines are renumbered and saved in order', async () => {
  await reset();
  const id = await seed({ content: 'one\ntwo\nthree' });
  await openEditor(id);
  const handle = await page.locator('#lyricEditor .le-line-count').nth(2).boundingBox();
  const first = await page.locator('#lyricEditor .le-line').nth(0).boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(handle.x + handle.width / 2, first.y + 2, { steps: 12 });
  await page.mouse.up();
  assert.deepEqual(await lines(), ['three', 'one', 'two']);
  assert.deepEqual(await numbers(), ['1', '2', '3']);
  assert.equal((await state()).needSave, 1);
  await page.locator('#lyricEditor .le-save').click();
  await page.locator('#lyricEditor .le-save:not(.unsaved)').waitFor();
  assert.equal((await stored(id)).content, 'three\none\ntwo');
});

test('a new lyric is inserted once under quick saves, then updated, and the list follows', async () => {
  await reset();
  await showList();
  await page.locator('#lyricList .lyric-welcome').waitFor();
  await page.evaluate(() => createNewLyric());
  await page.locator('#lyricEditor:not(.le-opening)').waitFor();
  await page.locator('#lyricTitle').fill('  First  ');
  await line(0).fill('la la');
  await line(0).dispatchEvent('input');
  // The button, a second click and the pause's end all at once.
  const results = await page.evaluate(() => Promise.all([saveLyricManual(), saveLyricManual(), lyricEditPage.save()]));
  assert.deepEqual(results, [true, true, true]);
  assert.equal(await rowCount(), 1);
  const { id } = await state();
  assert.deepEqual(await stored(id), { title: 'First', content: 'la la', style: '', fav: 0 });
  assert.deepEqual(await state(), { id, needSave: 0, open: true });
  assert.equal(await page.locator('#lyricEditor .le-fav').isVisible(), true);
  assert.equal(await page.locator('#lyricEditor .le-delete').isVisible(), true);
  // The list held the welcome block, so it was loaded again and shows the new card.
  await page.locator(`#lyric_${id}`).waitFor({ state: 'attached' });
  assert.match(await toasts().then((all) => all.join('|')), /Saved Successfully/);

  // Later saves update the same row and refresh its card.
  await line(0).fill('la la la');
  await line(0).dispatchEvent('input');
  await page.locator('#lyricTitle').fill('');
  await page.locator('#lyricTitle').dispatchEvent('input');
  assert.equal(await page.evaluate(() => saveLyricManual()), true);
  assert.equal(await rowCount(), 1);
  assert.deepEqual(await stored(id), { title: 'Unnamed', content: 'la la la', style: '', fav: 0 });
  await page.locator(`#lyric_${id} .lyric-card-title`).filter({ hasText: 'Unnamed' }).waitFor({ state: 'attached' });
  await page.locator('#lyricEditor .le-close').click();
  await page.locator('#lyricEditor').waitFor({ state: 'detached' });

  // With cards shown, another new lyric's card goes right after the new-lyric card.
  await page.evaluate(() => createNewLyric());
  await page.locator('#lyricEditor:not(.le-opening)').waitFor();
  await line(0).fill('second');
  await line(0).dispatchEvent('input');
  await page.locator('#lyricEditor .le-save').click();
  await page.locator('#lyricEditor .le-save:not(.unsaved)').waitFor();
  const second = (await state()).id;
  assert.notEqual(second, id);
  await page.locator(`#lyric_${second}`).waitFor({ state: 'attached' });
  assert.deepEqual(await page.locator('#lyricList .lyric-grid > *').evaluateAll(
    (cells) => cells.map((cell) => cell.id || cell.className)), ['lyric-new-card', `lyric_${second}`, `lyric_${id}`]);
  assert.deepEqual(opened.consoleErrors, []);
});

test('a save that fails keeps the editor open with its words, also when closing', async () => {
  const cases = [
    { name: 'update refused', stored: true, prepare: () => refuse('UPDATE'), error: /^Save failed: .*refused/ },
    { name: 'insert refused', stored: false, prepare: () => refuse('INSERT'), error: /^Save failed: .*refused/ },
    { name: 'row gone', stored: true, prepare: () => sql('DELETE FROM lyrics'), error: /^Save failed: 歌词不存在$/ },
  ];
  for (const { name, stored: isStored, prepare, error } of cases) {
    await reset();
    const id = isStored ? await seed({ content: 'kept' }) : 0;
    await openEditor(id);
    await line(0).fill('my words');
    await line(0).dispatchEvent('input');
    await prepare();
    assert.equal(await page.evaluate(() => saveLyricManual()), false, name);
    assert.equal(await page.evaluate(() => closeEditor()), false, name);
    const shown = await toasts();
    assert.equal(shown.length, 2, name);
    for (const text of shown) assert.match(text, error, name);
    assert.deepEqual(await state(), { id, needSave: 1, open: true }, name);
    assert.deepEqual(await lines(), ['my words'], name);
    assert.equal(await page.locator('#lyricEditor .le-save.unsaved').count(), 1, name);
    if (name !== 'row gone') {
      // Once the database takes it again, the close saves and ends.
      await sql(`DROP TRIGGER refuse_${isStored ? 'update' : 'insert'}`);
      assert.equal(await page.evaluate(() => closeEditor()), true, name);
      assert.equal(await rowCount(), 1, name);
      assert.equal((await page.evaluate(() => api.list("SELECT '~' || content AS c FROM lyrics"))).list[0].c, '~my words');
      assert.deepEqual(await state(), { id: 0, needSave: 0, open: false }, name);
    }
  }
});

test('the pause after leaving a line saves once; a change restarts it', async () => {
  await reset();
  const id = await seed({ content: 'old' });
  await openEditor(id);
  await line(0).click();
  await page.keyboard.press('End');
  await page.keyboard.type(' one');
  await page.locator('#lyricTitle').click();
  await pauseStarted();
  await page.clock.runFor(29000);
  assert.equal((await stored(id)).content, 'old');
  await page.clock.runFor(1000);
  await page.locator('#lyricEditor .le-save:not(.unsaved)').waitFor();
  assert.equal((await stored(id)).content, 'old one');

  await line(0).click();
  await page.keyboard.press('End');
  await page.keyboard.type(' two');
  await page.locator('#lyricTitle').click();
  await pauseStarted();
  await page.clock.runFor(20000);
  await page.locator('#lyricTitle').fill('T');
  await page.clock.runFor(20000);
  assert.equal((await stored(id)).content, 'old one');
  await line(0).click();
  await page.locator('#lyricTitle').click();
  await pauseStarted();
  await page.clock.runFor(30000);
  await page.locator('#lyricEditor .le-save:not(.unsaved)').waitFor();
  assert.deepEqual(await stored(id), { title: 'T', content: 'old one two', style: '', fav: 0 });
});

test('every road that closes the editor saves its edits, and its pending pause writes nothing after', async () => {
  const roads = {
    'the close button': () => page.locator('#lyricEditor .le-close').click(),
    'the list switch': () => page.evaluate(() => switchPage('music')),
    'a finished song task': () => page.evaluate(() => $(document).trigger('zuvo:tasks_complete')),
    'a new editor in its place': () => page.evaluate(() => openNewLyric()),
  };
  for (const [road, close] of Object.entries(roads)) {
    await reset();
    const id = await seed({ content: 'old' });
    // Finished tasks reload the song list, which closes the editor over it.
    if (road === 'a finished song task') {
      await page.evaluate(() => switchPage('music'));
      await page.clock.runFor(200);
    }
    await openEditor(id);
    await line(0).click();
    await page.keyboard.press('End');
    await page.keyboard.type(' edited');
    await page.locator('#lyricTitle').click();
    await pauseStarted();
    await page.clock.runFor(10000);
    await close();
    await page.waitForFunction((i) => !window.lyricEditPage || lyricEditPage.lyricId !== i || lyricEditPage.destroyed, id);
    await page.waitForFunction(async (i) => {
      const answer = await api.list("SELECT '~' || content AS c FROM lyrics WHERE id = " + i);
      return Object.values(answer.list)[0].c === '~old edited';
    }, id);
    // Whatever writes the row meanwhile stays: the old editor's pause is over.
    await sql(`UPDATE lyrics SET content = 'changed elsewhere' WHERE id = ${id}`);
    await page.clock.runFor(31000);
    assert.equal((await stored(id)).content, 'changed elsewhere', road);
    assert.equal(await rowCount(), 1, road);
    assert.deepEqual(opened.consoleErrors, [], road);
  }
  await reset();
});

test('export writes the editor\'s lyric into the default save folder, byte for byte', async () => {
  await reset();
  const folder = join(opened.host.home, 'Desktop', 'melodane');
  rmSync(folder, { recursive: true, force: true });
  const cases = [
    { title: 'a/b c', style: '', content: 'l1\n\nl3', file: 'ab_c.lyric',
      text: '标题: a/b c\n风格: 无\n\n--- 歌词内容 ---\n\nl1\n\nl3' },
    { title: ' 夜 曲:?* ', style: ' pop, rock ', content: '[Verse]\n月光', file: '夜_曲.lyric',
      text: '标题: 夜 曲:?*\n风格: pop, rock\n\n--- 歌词内容 ---\n\n[Verse]\n月光' },
    { title: '///', style: 'x', content: 'y', file: '未命名.lyric',
      text: '标题: ///\n风格: x\n\n--- 歌词内容 ---\n\ny' },
  ];
  for (const { title, style, content, file, text } of cases) {
    await page.evaluate(() => $('.sm-msg').remove());
    const id = await seed({ title, style, content });
    await openEditor(id);
    await page.locator('#lyricEditor .le-export').click();
    await page.locator('.sm-msg').first().waitFor();
    assert.deepEqual(await toasts(), ['导出成功: \u2068' + file + '\u2069']);
    assert.equal(readFileSync(join(folder, file), 'utf8'), text);
    await page.locator('#lyricEditor .le-close').click();
  }

  // A save folder that cannot be made gives the failure and writes nothing.
  rmSync(folder, { recursive: true, force: true });
  writeFileSync(folder, 'in the way');
  await page.evaluate(() => $('.sm-msg').remove());
  await openEditor(await seed({ title: 'blocked' }));
  assert.equal(await page.evaluate(() => exportLyric()), false);
  const shown = await toasts();
  assert.equal(shown.length, 1);
  assert.match(shown[0], /^导出失败: ./);
  rmSync(folder);
  mkdirSync(folder);
});

test('deleting asks first, removes the row and its card and closes without saving', async () => {
  await reset();
  const id = await seed({ title: 'Gone soon', content: 'bye' });
  await showList();
  await page.locator(`#lyric_${id}`).waitFor({ state: 'attached' });
  await openEditor(id);
  await line(0).fill('unsaved edit');
  await line(0).dispatchEvent('input');

  await page.locator('#lyricEditor .le-delete').click();
  const box = page.locator('#deleteConfirm');
  await box.waitFor();
  assert.match(await box.innerText(), /Are you sure you want to delete this lyric\?[\s\S]*Gone soon/);
  await box.locator('.confirm-del-cancel').click();
  await box.waitFor({ state: 'detached' });
  assert.notEqual(await stored(id), null);

  // A refused deletion leaves everything where it was.
  await refuse('DELETE');
  await page.locator('#lyricEditor .le-delete').click();
  await box.locator('.confirm-del-ok').click();
  await page.locator('.sm-msg-error').waitFor();
  assert.match((await toasts()).join('|'), /Deletion failed: .*refused/);
  assert.deepEqual(await state(), { id, needSave: 1, open: true });
  assert.equal(await box.isVisible(), true);
  await sql('DROP TRIGGER refuse_delete');

  await box.locator('.confirm-del-ok').click();
  await page.locator('#lyricEditor').waitFor({ state: 'detached' });
  assert.equal(await stored(id), null);
  assert.equal(await rowCount(), 0);
  assert.deepEqual(await state(), { id: 0, needSave: 0, open: false });
  assert.match((await toasts()).join('|'), /Deleted successfully/);
  await page.clock.runFor(400);
  assert.equal(await page.locator(`#lyric_${id}`).count(), 0);
});

test('the favourite button flips the stored mark, even when the card shows another', async () => {
  await reset();
  const id = await seed({ fav: 0 });
  await showList();
  await page.locator(`#lyric_${id}`).waitFor({ state: 'attached' });
  await openEditor(id);
  const button = page.locator('#lyricEditor .le-fav');
  assert.equal(await button.evaluate((b) => b.classList.contains('on')), false);
  // A finished song marks the lyric while its card still shows no heart.
  await sql(`UPDATE lyrics SET fav = 1 WHERE id = ${id}`);
  for (const expected of [0, 1]) {
    assert.equal(await page.evaluate(() => lyricEditPage.toggleFavourite()), expected);
    assert.equal((await stored(id)).fav, expected);
    assert.equal(await button.evaluate((b) => b.classList.contains('on')), expected === 1);
    await page.waitForFunction(([i, on]) => $(`#lyric_${i} .lyric-card-fav`).hasClass('on') === on, [id, expected === 1]);
  }
});
