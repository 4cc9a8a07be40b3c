// The creation document's lyric editor, tag column and lyric list, hosted in the features
// document the way the creation document hosts them (its `edit_data` and style redraw stubbed),
// over a real database: line editing, tags, saving, loading and the lyric list drawer.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './harness.mjs';

let opened;
let page;
// The page's yes/no questions: answered in turn from here (true: yes), and recorded.
const answers = [];
const questions = [];

before(async () => {
  opened = await openPage('vip.html', {
    storage: { lang: 'en' },
    config: { 'lyric.json': ['[Verse]', '[Chorus]', '  [Bridge]  '] },
  });
  page = opened.page;
  page.on('dialog', async (dialog) => {
    questions.push(dialog.message());
    if (answers.length ? answers.shift() : false) await dialog.accept();
    else await dialog.dismiss();
  });
});

after(() => opened?.close());

const sql = (text) => page.evaluate((s) => api.query(s), text);
const literal = (value) => (value === null ? 'NULL' : "'" + String(value).replace(/'/g, "''") + "'");

async function seedLyric({ title = 'Song', content = '', style = '', fav = 0, createdAt = 0 } = {}) {
  const answer = await sql('INSERT INTO lyrics (title, content, style, tags, fav, state, created_at, updated_at) ' +
                           `VALUES (${literal(title)}, ${literal(content)}, ${literal(style)}, '', ${fav}, 1, ` +
                           `${createdAt}, ${createdAt})`);
  assert.equal(answer.err, 'ok');
  return answer.id;
}

async function seedTag({ title, data, state = 1 }) {
  const answer = await sql(`INSERT INTO data (c, title, data, state) VALUES ('lyric_tag', ${literal(title)}, ` +
                           `${literal(data)}, ${state})`);
  assert.equal(answer.err, 'ok');
  return answer.id;
}

// Rows as their exact texts.
const lyricRows = () => page.evaluate(async () => {
  const answer = await api.list("SELECT id, '~' || title AS title, '~' || content AS content, '~' || style AS style, " +
                                "'~' || tags AS tags, state, fav, created_at, updated_at FROM lyrics ORDER BY id");
  const text = (value) => (value === null ? null : value.slice(1));
  return Object.values(answer.list).map((row) => ({ ...row, title: text(row.title), content: text(row.content),
                                                    style: text(row.style), tags: text(row.tags) }));
});
const tagRows = () => page.evaluate(async () => {
  const answer = await api.list("SELECT id, '~' || title AS title, '~' || data AS data, state FROM data " +
                                "WHERE c = 'lyric_tag' ORDER BY id");
  const text = (value) => (value === null ? null : value.slice(1));
  return Object.values(answer.list).map((row) => ({ ...row, title: text(row.title), data: text(row.data) }));
});

async function refuse(table, statement) {
  await sql(`CREATE TRIGGER refuse_${table}_${statement} BEFORE ${statement} ON ${table} ` +
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
}

// Empty tables, no windows or toasts, and both columns loaded anew into a host like the
// creation document's, with the creation record and the style redraw stubbed.
async function mount({ lyrics = true, tags = true } = {}) {
  for (const table of ['lyrics', 'data']) {
    for (const statement of ['INSERT', 'UPDATE']) await sql(`DROP TRIGGER IF EXISTS refuse_${table}_${statement}`);
  }
  await sql('DELETE FROM lyrics');
  await sql('DELETE FROM data');
  await page.evaluate(async ([withLyrics, withTags]) => {
    window.destroyPages($('#creatHost'));
    $('#creatHost, .sm-overlay, .sm-right-overlay, .sm-msg').remove();
    $('.vip-page').hide();
    delete window.vipLyricEditPage;
    window.edit_data = { action: 'generate', style: 'Old, Style' };
    window.styleRedraws = [];
    window.updateStyleFromEditData = () => window.styleRedraws.push(window.edit_data.style);
    $(document.body).append('<div id="creatHost" style="display:flex;gap:20px;margin:80px 20px 0;height:560px">' +
                            '<div id="lyricColumn" style="width:420px"></div>' +
                            '<div id="tagColumn" style="width:280px"></div></div>');
    if (withLyrics) await loadFragment('#lyricColumn', '/vip/lyric_edit.html');
    if (withTags) await loadFragment('#tagColumn', '/vip/tag_edit.html');
    await appReady;
  }, [lyrics, tags]);
  if (tags) await page.locator('#vipTagEdit .vte-tag, #vipTagEdit .vte-empty').first().waitFor();
}

const area = (n) => page.locator('#vipLyricEditor .vle-line-text').nth(n);
const lines = () => page.locator('#vipLyricEditor .vle-line-text').evaluateAll((areas) => areas.map((a) => a.value));
const numbers = () => page.locator('#vipLyricEditor .vle-line-num').allTextContents();
const counts = () => page.locator('#vipLyricEditor .vle-line-count').allTextContents();
const state = () => page.evaluate(() => ({
  id: window.lyric_id, needSave: window.lyric_need_save, marked: window.currentLyricLineIndex,
  pending: window.pendingLyricData ? window.pendingLyricData.id : null,
  saveLit: $('#vipLyricEditor .vle-save').hasClass('unsaved'),
  title: $('#vipLyricEditor .vle-title').val(),
}));
const toasts = () => page.evaluate(() => $('.sm-msg').map((_, toast) => ({
  text: $(toast).text(), error: $(toast).hasClass('sm-msg-error'),
})).get());
const clearToasts = () => page.evaluate(() => $('.sm-msg').remove());
const setTitle = (text) => page.locator('#vipLyricEditor .vle-title').fill(text);
// Types the lines as a person would: each followed by Enter but the last.
async function typeLines(texts) {
  await area(0).click();
  for (const [i, text] of texts.entries()) {
    await page.keyboard.type(text);
    if (i < texts.length - 1) await page.keyboard.press('Enter');
  }
}
const paste = (n, text) => area(n).evaluate((input, pasted) => {
  input.focus();
  const data = new DataTransfer();
  data.setData('text/plain', pasted);
  return input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
}, text);
const save = () => page.evaluate(() => saveLyric());

beforeEach(() => {
  opened.consoleErrors.length = 0;
  answers.length = 0;
  questions.length = 0;
});

test('the editor starts with one empty line and edits line by line', async () => {
  await mount({ tags: false });
  assert.deepEqual(await lines(), ['']);
  assert.deepEqual(await state(), { id: 0, needSave: 0, marked: -1, pending: null, saveLit: false, title: '' });

  // Backspace in an empty first line does nothing.
  await area(0).click();
  await page.keyboard.press('Backspace');
  assert.deepEqual(await lines(), ['']);
  assert.equal((await state()).marked, 0);

  // Enter in the middle splits the line; the new line takes the caret at its start.
  await page.keyboard.type('hello world');
  assert.deepEqual(await counts(), ['11']);
  await area(0).evaluate((a) => a.setSelectionRange(5, 5));
  await page.keyboard.press('Enter');
  await page.keyboard.type('>');
  assert.deepEqual(await lines(), ['hello', '> world']);
  assert.deepEqual(await numbers(), ['1', '2']);
  assert.equal((await state()).marked, 1);
  let seen = await state();
  assert.equal(seen.needSave, 1);
  assert.equal(seen.saveLit, true);

  // Shift+Enter breaks inside the line; a tag line shows no count.
  await page.keyboard.press('End');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('still line two');
  await page.keyboard.press('Enter');
  await page.keyboard.type('[Chorus]');
  await page.keyboard.press('Enter');
  await page.keyboard.type('   ');
  await page.keyboard.press('Enter');
  await page.keyboard.type('last');
  assert.deepEqual(await lines(), ['hello', '> world\nstill line two', '[Chorus]', '   ', 'last']);
  assert.deepEqual(await counts(), ['5', '22', '', '3', '4']);

  // Backspace in a blank line removes it and goes to the end of the line above; Delete in a
  // blank line removes it and goes to the start of the line below.
  await area(3).click();
  await page.keyboard.press('Backspace');
  await page.keyboard.type('!');
  assert.deepEqual(await lines(), ['hello', '> world\nstill line two', '[Chorus]!', 'last']);
  await area(1).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await area(2).click();
  assert.deepEqual(await lines(), ['hello', '> world\nstill line two', '', '', '[Chorus]!', 'last']);
  await page.keyboard.press('Delete');
  await page.keyboard.press('Delete');
  await page.keyboard.type('^');
  assert.deepEqual(await lines(), ['hello', '> world\nstill line two', '^[Chorus]!', 'last']);
  // Delete in the last blank line removes nothing; in a line with words it removes a character.
  await area(3).fill('');
  await area(3).click();
  await page.keyboard.press('Delete');
  await area(0).click();
  await page.keyboard.press('Control+Home');
  await page.keyboard.press('Delete');
  assert.deepEqual(await lines(), ['ello', '> world\nstill line two', '^[Chorus]!', '']);
  assert.deepEqual(await numbers(), ['1', '2', '3', '4']);
  assert.deepEqual(opened.consoleErrors, []);
});

test('a paste of several lines replaces the line with the first and adds the others below', async () => {
  await mount({ tags: false });
  await typeLines(['one', 'two', 'three']);
  await page.evaluate(() => { window.lyric_need_save = 0; vipLyricEditPage.setNeedSave(0); });
  assert.equal(await paste(1, 'A\r\nB\nC'), false);
  await page.keyboard.type('+');
  assert.deepEqual(await lines(), ['one', 'A', 'B', 'C+', 'three']);
  assert.deepEqual(await numbers(), ['1', '2', '3', '4', '5']);
  assert.equal((await state()).needSave, 1);
  // One line is left to the browser's own paste.
  assert.equal(await paste(0, 'just one'), true);
  assert.deepEqual(await lines(), ['one', 'A', 'B', 'C+', 'three']);
});

test('a line dragged by its number moves, and the numbers are drawn again from 1', async () => {
  await mount({ tags: false });
  await typeLines(['one', 'two', 'three']);
  await page.waitForFunction(() => $('#vipLyricEditor .vle-lines').sortable('instance') !== undefined);
  const handle = await page.locator('#vipLyricEditor .vle-line-num').nth(2).boundingBox();
  const first = await page.locator('#vipLyricEditor .vle-line').nth(0).boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(handle.x + handle.width / 2, first.y + 2, { steps: 12 });
  await page.mouse.up();
  assert.deepEqual(await lines(), ['three', 'one', 'two']);
  assert.deepEqual(await numbers(), ['1', '2', '3']);
  assert.equal((await state()).needSave, 1);
});

test('tags land by the lines and the marked line, and successive tags follow one another', async () => {
  await mount();
  const tag = (text) => page.locator('#vipTagEdit .vte-tag', { hasText: text }).first().click();
  await seedTag({ title: 'la la\n\n  la  ', data: 'la la\n\n  la  ' });
  await page.evaluate(() => vipTagEditPage.loadUserTags());

  // A tag of three lines into the empty editor fills lines 1 to 3 and leaves an empty fourth
  // line with the caret.
  await page.evaluate(() => insertTagToLyric('[Intro]\n  \n[Verse]\n[Hook]'));
  await page.keyboard.type('x');
  assert.deepEqual(await lines(), ['[Intro]', '[Verse]', '[Hook]', 'x']);
  assert.equal((await state()).marked, 3);

  // Two system tags clicked after marking line 1 land below it in click order.
  await area(0).click();
  await tag('[Chorus]');
  await tag('[Bridge]');
  assert.deepEqual(await lines(), ['[Intro]', '[Chorus]', '[Bridge]', '[Verse]', '[Hook]', 'x']);
  // A user tag: its non-empty trimmed lines, below the marked line, the caret on the last.
  await tag('la la');
  await page.keyboard.type('!');
  assert.deepEqual(await lines(), ['[Intro]', '[Chorus]', '[Bridge]', 'la la', 'la!', '[Verse]', '[Hook]', 'x']);
  assert.equal((await state()).needSave, 1);
  // Nothing for a tag of blank lines.
  assert.equal(await page.evaluate(() => insertTagToLyric(' \n ')), false);
  assert.equal((await lines()).length, 8);
});

test('a save inserts the lyric once, then updates it; the request leaves empty lines out', async () => {
  await mount({ tags: false });
  await setTitle('  My Song ');
  await typeLines(['', ' Verse one ', '', 'Line two', '']);
  const before = Math.floor(Date.now() / 1000);
  // Two saves asked at once insert one row; the second updates it.
  const results = await page.evaluate(() => Promise.all([saveLyric(), saveLyric()]));
  assert.deepEqual(results, [true, true]);
  const [row] = await lyricRows();
  assert.equal((await lyricRows()).length, 1);
  assert.deepEqual({ ...row, id: undefined, created_at: undefined, updated_at: undefined }, {
    id: undefined, title: 'My Song', content: 'Verse one\n\nLine two', style: '', tags: '', state: 1, fav: 0,
    created_at: undefined, updated_at: undefined,
  });
  // The second save is an update, which may fall in a later second.
  assert.ok(row.created_at >= before && row.updated_at >= row.created_at);
  let seen = await state();
  assert.equal(seen.id, row.id);
  assert.equal(seen.needSave, 0);
  assert.equal(seen.saveLit, false);
  assert.deepEqual((await toasts()).map((toast) => toast.text), ['Lyrics saved', 'Lyrics updated']);
  assert.deepEqual(await page.evaluate(() => getLyricData()), { title: 'My Song', content: 'Verse one\nLine two' });
  // The style is not saved with the lyric.
  assert.equal(await page.evaluate(() => edit_data.style), 'Old, Style');

  await clearToasts();
  await area(3).click();
  await page.keyboard.type(' again');
  await page.locator('#vipLyricEditor .vle-save').click();
  await page.locator('#vipLyricEditor .vle-save:not(.unsaved)').waitFor();
  const rows = await lyricRows();
  assert.equal(rows.length, 1);
  assert.equal(rows[0].content, 'Verse one\n\nLine two again');
  assert.deepEqual(await toasts(), [{ text: 'Lyrics updated', error: false }]);
  assert.deepEqual(opened.consoleErrors, []);
});

test('a save without title or words, or refused by the database, keeps the edits unsaved', async () => {
  await mount({ tags: false });
  await typeLines(['words']);
  // No title: the error window, nothing stored.
  assert.equal(await save(), false);
  const dialog = page.locator('#lyricErrorDialog');
  assert.equal(await dialog.locator('.sm-win-title').textContent(), 'Error');
  assert.match(await dialog.textContent(), /⚠️Please enter a title/);
  await dialog.locator('.vle-dialog-ok').click();
  await dialog.waitFor({ state: 'detached' });

  // No words: the error toast.
  await setTitle('Title');
  await area(0).fill('  ');
  assert.equal(await save(), false);
  assert.deepEqual(await toasts(), [{ text: 'Please enter the lyrics', error: true }]);

  const cases = [
    { name: 'insert refused', refuse: ['lyrics', 'INSERT'], toast: 'Save failed: ' },
    { name: 'insert rejected', reject: 'insert', toast: 'Save failed: bridge down' },
  ];
  await area(0).fill('words');
  for (const { name, refuse: refused, reject, toast } of cases) {
    await clearToasts();
    if (refused) await refuse(...refused);
    if (reject) {
      await page.evaluate((command) => {
        window.realCall = api[command];
        api[command] = () => Promise.reject(new Error('bridge down'));
      }, reject);
    }
    assert.equal(await save(), false, name);
    const [shown] = await toasts();
    assert.ok(shown.error && shown.text.startsWith(toast), name + ': ' + shown.text);
    assert.deepEqual({ ...(await state()), title: undefined },
                     { id: 0, needSave: 1, marked: 0, pending: null, saveLit: true, title: undefined }, name);
    if (reject) await page.evaluate((command) => { api[command] = window.realCall; }, reject);
    await sql('DROP TRIGGER IF EXISTS refuse_lyrics_INSERT');
  }
  assert.equal((await lyricRows()).length, 0);

  // A stored lyric whose update is refused, or whose row is gone.
  assert.equal(await save(), true);
  const id = (await state()).id;
  await area(0).fill('more words');
  for (const [name, spoil, text] of [['refused', () => refuse('lyrics', 'UPDATE'), 'Update failed: '],
                                     ['row gone', () => sql('DELETE FROM lyrics'), 'Update failed: ']]) {
    await clearToasts();
    await spoil();
    assert.equal(await save(), false, name);
    const [shown] = await toasts();
    assert.ok(shown.error && shown.text.startsWith(text), name + ': ' + shown.text);
    const seen = await state();
    assert.equal(seen.id, id, name);
    assert.equal(seen.needSave, 1, name);
    assert.deepEqual(await lines(), ['more words'], name);
  }
});

test('while a save is under way, edits stay unsaved and a lyric loaded keeps its own id', async () => {
  await mount({ tags: false });
  await setTitle('T');
  await typeLines(['first']);
  await page.evaluate(() => {
    const insert = api.insert;
    window.releaseInsert = null;
    api.insert = (...args) => new Promise((resolve) => { window.releaseInsert = () => resolve(insert(...args)); });
    window.saving = saveLyric();
    window.restoreInsert = () => { api.insert = insert; };
  });
  await page.waitForFunction(() => window.releaseInsert);
  await page.keyboard.type(' more');
  await page.evaluate(() => { releaseInsert(); restoreInsert(); });
  assert.equal(await page.evaluate(() => window.saving), true);
  const seen = await state();
  assert.ok(seen.id > 0);
  assert.equal(seen.needSave, 1);
  assert.equal((await lyricRows())[0].content, 'first');

  // A lyric loaded while a new one is being inserted stays the loaded one: the insert's id
  // never lands on it.
  await mount({ tags: false });
  const other = await seedLyric({ title: 'Other', content: 'other' });
  await setTitle('New');
  await typeLines(['new']);
  await page.evaluate(() => {
    const insert = api.insert;
    window.releaseInsert = null;
    api.insert = (...args) => new Promise((resolve) => { window.releaseInsert = () => resolve(insert(...args)); });
    window.saving = saveLyric();
    window.restoreInsert = () => { api.insert = insert; };
  });
  await page.waitForFunction(() => window.releaseInsert);
  await page.evaluate((id) => { loadLyricToEditor({ id, title: 'Other', content: 'other' }); }, other);
  await page.locator('#lyricConfirmDialog').getByRole('button', { name: 'Overwrite' }).click();
  await page.evaluate(() => { releaseInsert(); restoreInsert(); });
  assert.equal(await page.evaluate(() => window.saving), true);
  await page.evaluate(() => vipLyricEditPage.queue);
  const after = await state();
  assert.deepEqual([after.id, after.title, after.needSave], [other, 'Other', 0]);
  assert.deepEqual(await lines(), ['other']);
  assert.deepEqual((await lyricRows()).map((row) => row.title), ['Other', 'New']);
});

test('a lyric loads as text, and with unsaved edits only after the overwrite button', async () => {
  await mount({ tags: false });
  const row = { id: 42, title: '<b>Bold</b>', content: 'a\n\n<i>b</i>', style: 'Pop, Rock' };
  await page.evaluate((r) => loadLyricToEditor(r), row);
  let seen = await state();
  assert.deepEqual([seen.id, seen.needSave, seen.title], [42, 0, '<b>Bold</b>']);
  assert.deepEqual(await lines(), ['a', '', '<i>b</i>']);
  assert.equal(await page.locator('#vipLyricEditor b, #vipLyricEditor i').count(), 0);
  assert.deepEqual(await page.evaluate(() => [edit_data.style, styleRedraws]), ['Pop, Rock', ['Pop, Rock']]);

  // Unsaved edits: the question, and nothing changes before the overwrite button.
  await area(2).click();
  await page.keyboard.type('!');
  await page.evaluate(() => loadLyricToEditor({ id: 7, title: 'Other', content: '', style: null }));
  const dialog = page.locator('#lyricConfirmDialog');
  assert.equal(await dialog.locator('.sm-win-title').textContent(), 'Notice');
  assert.match(await dialog.textContent(), /The editor already has content\. Overwrite it\?/);
  seen = await state();
  assert.deepEqual([seen.id, seen.needSave, seen.pending, seen.title], [42, 1, 7, '<b>Bold</b>']);
  assert.deepEqual(await lines(), ['a', '', '<i>b</i>!']);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  seen = await state();
  assert.deepEqual([seen.id, seen.needSave, seen.pending], [42, 1, null]);
  assert.equal(await page.evaluate(() => confirmLoadLyric(7)), false);
  assert.deepEqual(await lines(), ['a', '', '<i>b</i>!']);

  await page.evaluate(() => loadLyricToEditor({ id: 7, title: 'Other', content: '', style: null }));
  await dialog.getByRole('button', { name: 'Overwrite' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.waitForFunction(() => window.lyric_id === 7);
  seen = await state();
  assert.deepEqual([seen.id, seen.needSave, seen.pending, seen.title, seen.marked], [7, 0, null, 'Other', -1]);
  assert.deepEqual(await lines(), ['']);
  // A lyric without style clears the style.
  assert.deepEqual(await page.evaluate(() => [edit_data.style, styleRedraws]), ['', ['Pop, Rock', '']]);
  assert.deepEqual(opened.consoleErrors, []);
});

test('a row whose id is not a row id loads as a new lyric, and its save touches no other row', async () => {
  await mount({ tags: false });
  const kept = await seedLyric({ title: 'Kept', content: 'kept' });
  for (const id of [`${kept} OR 1=1`, '1.5', -3, null]) {
    assert.equal(await page.evaluate((i) => loadLyricToEditor({ id: i, title: 'Odd', content: 'odd' }), id), true);
    assert.equal((await state()).id, 0, String(id));
  }
  await area(0).fill('odd words');
  assert.equal(await save(), true);
  const rows = await lyricRows();
  assert.deepEqual(rows.map((row) => [row.title, row.content]), [['Kept', 'kept'], ['Odd', 'odd words']]);
});

test('the tag column lists, searches, adds and deletes tags', async () => {
  await mount();
  const shown = () => page.locator('#vipTagEdit .vte-list').evaluate((list) => $(list).children().map((_, item) => ({
    lines: $(item).find($(item).hasClass('vte-system') ? '.vte-tag-text' : '.vte-tag-line')
      .map((__, line) => $(line).text()).get(),
    remove: $(item).find('.vte-del').length === 1,
    empty: $(item).hasClass('vte-empty') ? $(item).text() : undefined,
  })).get());
  const system = [{ lines: ['[Verse]'], remove: false }, { lines: ['[Chorus]'], remove: false },
                  { lines: ['  [Bridge]  '], remove: false }].map((entry) => ({ ...entry, empty: undefined }));
  assert.deepEqual(await shown(), system);

  await seedTag({ title: 'Old one', data: 'Old one' });
  await seedTag({ title: 'gone', data: 'gone', state: 0 });
  await seedTag({ title: null, data: 'first line\nSecond <b>line</b>' });
  await page.evaluate(() => vipTagEditPage.loadUserTags());
  assert.deepEqual((await shown()).slice(3), [
    { lines: ['first line', 'Second <b>line</b>'], remove: true, empty: undefined },
    { lines: ['Old one'], remove: true, empty: undefined },
  ]);
  assert.equal(await page.locator('#vipTagEdit b').count(), 0);

  const search = page.locator('#vipTagEdit .vte-search');
  for (const [text, want] of [['  SECOND ', [['first line', 'Second <b>line</b>']]],
                              ['bridge', [['  [Bridge]  ']]],
                              ['O', [['[Chorus]'], ['first line', 'Second <b>line</b>'], ['Old one']]],
                              ['nothing here', []]]) {
    await search.fill(text);
    const seen = await shown();
    assert.deepEqual(seen.filter((entry) => !entry.empty).map((entry) => entry.lines), want, text);
    if (!want.length) assert.deepEqual(seen, [{ lines: [], remove: false, empty: 'No tags yet' }]);
  }
  await search.fill('');

  // Adding: the window, its focused text area, the empty refusal, a failure and a success.
  await page.locator('#vipTagEdit .vte-add').click();
  const dialog = page.locator('#addTagDialog');
  assert.equal(await dialog.locator('.sm-win-title').textContent(), 'Add Tag');
  await page.waitForFunction(() => document.activeElement && document.activeElement.matches('#addTagDialog textarea'));
  assert.equal(await dialog.locator('textarea').getAttribute('placeholder'), 'Tag content or lyric snippet...');
  await dialog.locator('textarea').fill('   ');
  await dialog.getByText('Add', { exact: true }).click();
  await page.locator('.sm-msg').waitFor();
  assert.deepEqual(await toasts(), [{ text: 'Please enter the content', error: true }]);
  await clearToasts();
  await refuse('data', 'INSERT');
  await dialog.locator('textarea').fill('  [Drop]\nboom  ');
  await dialog.getByText('Add', { exact: true }).click();
  await page.locator('.sm-msg').waitFor();
  assert.match((await toasts())[0].text, /^Failed to add: .*refused/);
  assert.equal(await dialog.locator('textarea').inputValue(), '  [Drop]\nboom  ');
  await clearToasts();
  await sql('DROP TRIGGER refuse_data_INSERT');
  await dialog.getByText('Add', { exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await toasts(), [{ text: 'Added successfully', error: false }]);
  const added = (await tagRows()).at(-1);
  assert.deepEqual({ ...added, id: undefined }, { id: undefined, title: '[Drop]\nboom', data: '[Drop]\nboom', state: 1 });
  assert.deepEqual((await shown())[3].lines, ['[Drop]', 'boom']);

  // Deleting asks first; no keeps the tag, a refused update keeps it, yes marks it deleted.
  const remove = () => page.locator('#vipTagEdit .vte-user').first().locator('.vte-del').click();
  await clearToasts();
  answers.push(false);
  await remove();
  assert.deepEqual(questions, ['Are you sure you want to delete this tag?']);
  assert.equal((await tagRows()).at(-1).state, 1);
  await refuse('data', 'UPDATE');
  answers.push(true);
  await remove();
  await page.locator('.sm-msg').waitFor();
  assert.match((await toasts())[0].text, /^Deletion failed: .*refused/);
  assert.equal((await tagRows()).at(-1).state, 1);
  await sql('DROP TRIGGER refuse_data_UPDATE');
  await clearToasts();
  answers.push(true);
  await remove();
  await page.locator('.sm-msg').waitFor();
  assert.deepEqual(await toasts(), [{ text: 'Deleted', error: false }]);
  assert.equal((await tagRows()).at(-1).state, 0);
  assert.deepEqual((await shown())[3].lines, ['first line', 'Second <b>line</b>']);
});

test('the lyric list shows 50 lyrics by id with an old favourite among them, and searches literally', async () => {
  await mount({ tags: false });
  const favourite = await seedLyric({ title: 'Favourite', content: '[Intro]\nfav words', fav: 1,
                                      createdAt: new Date(2024, 0, 9, 12).getTime() / 1000 });
  const numbered = [];
  for (let i = 1; i <= 54; i++) numbered[i] = await seedLyric({ title: 'Lyric ' + i, content: 'words ' + i, style: 'Pop' });
  const odd = await seedLyric({
    title: '', content: "[Verse]\n  it's 50% off  \n\n[Chorus]\nline two\n" + 'x'.repeat(80) + '\nfour\nfive',
    createdAt: new Date(2024, 10, 23, 12).getTime() / 1000,
  });
  const markup = await seedLyric({ title: '<img src=x onerror="window.hacked=1">', content: '[Intro]' });
  await page.locator('#vipLyricEditor .vle-import').click();
  const drawer = page.locator('#selectLyric');
  await drawer.locator('.vll-item').first().waitFor();
  assert.equal(await drawer.locator('.sm-right-title').textContent(), 'Lyric List');
  const entries = () => drawer.locator('.vll-item').evaluateAll((items) => items.map((item) => ({
    id: Number(item.getAttribute('data-id')), title: $(item).find('.vll-title').text(),
    fav: $(item).find('.vll-fav').text(), preview: $(item).find('.vll-preview').text(),
    meta: $(item).find('.vll-meta').text(),
  })));
  let seen = await entries();
  assert.equal(seen.length, 50);
  const ids = seen.map((entry) => entry.id);
  assert.deepEqual(ids, [...ids].sort((a, b) => b - a));
  assert.equal(ids.at(-1), favourite);
  assert.deepEqual(seen.at(-1), { id: favourite, title: 'Favourite', fav: '⭐', preview: 'fav words', meta: '1/9' });
  assert.deepEqual(seen[0], { id: markup, title: '<img src=x onerror="window.hacked=1">', fav: '',
                              preview: 'No lyric content', meta: '' });
  assert.deepEqual(seen[1], { id: odd, title: 'Unnamed', fav: '',
                              preview: ("it's 50% off line two " + 'x'.repeat(80)).slice(0, 60) + '...', meta: '11/23' });
  assert.deepEqual(seen[2].meta, 'Pop');
  assert.equal(await drawer.locator('img').count(), 0);

  const search = drawer.locator('.vll-search');
  for (const [text, want] of [["  it's 50%", [odd]], ['50_', []], ['words 5', [54, 53, 52, 51, 50, 5].map((n) => numbered[n])]]) {
    await search.fill(text);
    await page.evaluate(() => vipLyricListPage.loading);
    if (want.length) {
      assert.deepEqual((await entries()).map((entry) => entry.id), want, text);
    } else {
      assert.equal(await drawer.locator('.vll-item').count(), 0, text);
      assert.equal(await drawer.locator('.vll-empty').textContent(), '📝No lyrics yet');
    }
  }
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  assert.deepEqual(opened.consoleErrors, []);
});

test('a search typed while the list loads is loaded after it, with the latest text', async () => {
  await mount({ tags: false });
  const apple = await seedLyric({ title: 'A', content: 'apple' });
  await seedLyric({ title: 'B', content: 'banana' });
  const cherry = await seedLyric({ title: 'C', content: 'cherry pie' });
  await page.locator('#vipLyricEditor .vle-import').click();
  const drawer = page.locator('#selectLyric');
  await drawer.locator('.vll-item').first().waitFor();
  // The list's reads wait until released; the texts they asked with are recorded.
  await page.evaluate(() => {
    const list = api.list;
    window.heldReads = [];
    window.releaseReads = () => { api.list = list; for (const release of heldReads.splice(0)) release(); };
    api.list = (query) => new Promise((resolve) => {
      heldReads.push(() => resolve(list(query)));
      window.readsAsked = (window.readsAsked || []).concat(query.includes('LIKE') ? [query.match(/'%(.*)%'/)[1]] : ['']);
    });
  });
  const search = drawer.locator('.vll-search');
  await search.fill('app');
  await search.fill('ban');
  await search.fill('cherry');
  assert.deepEqual(await page.evaluate(() => readsAsked), ['app']);
  await page.evaluate(() => releaseReads());
  await page.evaluate(() => vipLyricListPage.loading);
  const shown = await drawer.locator('.vll-item').evaluateAll((items) => items.map((item) => Number(item.dataset.id)));
  assert.deepEqual(shown, [cherry]);
  assert.notEqual(shown[0], apple);
});

test('a click on an entry loads it into the editor as stored; a failed read says so', async () => {
  await mount({ tags: false });
  const id = await seedLyric({ title: '2024', content: '"hi"\n\n2024', style: 'Pop, Rock' });
  const other = await seedLyric({ title: 'Other', content: 'x' });
  const openList = async () => {
    await page.locator('#vipLyricEditor .vle-import').click();
    await page.locator('#selectLyric .vll-item').first().waitFor();
  };
  const entry = (rowId) => page.locator(`#selectLyric .vll-item[data-id="${rowId}"]`);

  await openList();
  await entry(id).click();
  await page.locator('#selectLyric').waitFor({ state: 'detached' });
  await page.waitForFunction((i) => window.lyric_id === i, id);
  assert.deepEqual(await lines(), ['"hi"', '', '2024']);
  assert.equal((await state()).title, '2024');
  assert.deepEqual(await page.evaluate(() => [edit_data.style, styleRedraws]), ['Pop, Rock', ['Pop, Rock']]);
  // Saving now updates the loaded row.
  await area(2).fill('2025');
  assert.equal(await save(), true);
  assert.equal((await lyricRows()).find((row) => row.id === id).content, '"hi"\n\n2025');

  // With unsaved edits the click asks first.
  await area(0).fill('edited');
  await openList();
  await entry(other).click();
  await page.locator('#lyricConfirmDialog').waitFor();
  assert.equal((await state()).pending, other);
  assert.deepEqual(await lines(), ['edited', '', '2025']);

  // A row gone before the click, and a read that throws.
  await page.evaluate(() => closeWin('lyricConfirmDialog', true));
  await clearToasts();
  await openList();
  await sql('DELETE FROM lyrics WHERE id = ' + other);
  await entry(other).click();
  await page.locator('.sm-msg').waitFor();
  assert.deepEqual(await toasts(), [{ text: 'Failed to load lyrics', error: true }]);
  await clearToasts();
  await page.evaluate(() => { window.realList = api.list; api.list = () => Promise.reject(new Error('boom')); });
  await entry(id).click();
  await page.locator('.sm-msg').waitFor();
  await page.evaluate(() => { api.list = window.realList; });
  assert.deepEqual(await toasts(), [{ text: 'Failed to load lyrics: boom', error: true }]);
  assert.equal((await state()).id, id);
  assert.deepEqual(await lines(), ['edited', '', '2025']);
});

test('a failed read of the list shows its empty state', async () => {
  await mount({ tags: false });
  await seedLyric({ content: 'words' });
  await page.evaluate(() => { window.realList = api.list; api.list = () => Promise.resolve({ err: 'no such table' }); });
  await page.locator('#vipLyricEditor .vle-import').click();
  const empty = page.locator('#selectLyric .vll-empty');
  await empty.waitFor();
  await page.evaluate(() => { api.list = window.realList; });
  assert.equal(await empty.textContent(), '📝No lyrics yet');
});
