// The lyric editor in the real window: a user writes a new lyric line by line, drags a line by
// its count, saves, and finds the lyric as left when opening its card again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openRealWindow } from './real_window.mjs';
import { waitFor } from './webdriver.mjs';

const kElement = 'element-6066-11e4-a52e-4f735466cecf';
const kEnter = '\uE007';

test('a user types lines, drags one, saves, and reopens the lyric', async () => {
  const real = await openRealWindow('index.html');
  const { session } = real;
  try {
    const editorShown = () => real.execute(
      'return $("#lyricEditor").length === 1 && !$("#lyricEditor").hasClass("le-opening")');
    const lines = () => real.execute('return $("#lyricEditor .le-line-input").map((_, i) => i.value).get()');
    const type = async (selector, text) =>
      session.command('POST', `/element/${await session.find(selector)}/value`, { text });

    await waitFor(() => real.execute('return typeof lyricListPage === "object"'), 'the lyric list');
    await real.executeAsync('const done = arguments[0]; createNewLyric().then(() => done())');
    await waitFor(editorShown, 'the editor');

    await type('#lyricTitle', 'Night');
    await type('#lyricEditor .le-line:nth-child(1) .le-line-input', 'one' + kEnter);
    await waitFor(async () => (await lines()).length === 2, 'the second line');
    await type('#lyricEditor .le-line:nth-child(2) .le-line-input', 'two' + kEnter);
    await waitFor(async () => (await lines()).length === 3, 'the third line');
    await type('#lyricEditor .le-line:nth-child(3) .le-line-input', 'three');
    assert.deepEqual(await lines(), ['one', 'two', 'three']);

    // The third line, dragged by its count, goes above the first.
    const handle = await session.find('#lyricEditor .le-line:nth-child(3) .le-line-count');
    const first = await session.find('#lyricEditor .le-line:nth-child(1) .le-line-count');
    await session.command('POST', '/actions', {
      actions: [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, origin: { [kElement]: handle }, x: 0, y: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', duration: 100, origin: 'pointer', x: 0, y: -8 },
          { type: 'pointerMove', duration: 300, origin: { [kElement]: first }, x: 0, y: -8 },
          { type: 'pointerMove', duration: 100, origin: 'pointer', x: 0, y: -2 },
          { type: 'pointerUp', button: 0 },
        ],
      }],
    });
    await session.command('DELETE', '/actions');
    await waitFor(async () => (await lines())[0] === 'three', 'the dragged line');
    assert.deepEqual(await lines(), ['three', 'one', 'two']);
    assert.deepEqual(await real.execute('return $("#lyricEditor .le-line-num").map((_, n) => n.textContent).get()'),
                     ['1', '2', '3']);

    await session.click(await session.find('#lyricEditor .le-save'));
    await waitFor(() => real.execute('return lyric_need_save === 0 && lyric_id > 0'), 'the save');
    const id = await real.execute('return lyric_id');
    await session.click(await session.find('#lyricEditor .le-close'));
    await waitFor(() => real.execute('return $("#lyricEditor").length === 0 && !$("#lyric").is(":visible")'),
                  'the editor closing');

    await session.click(await session.find(`#lyric_${id} .lyric-card-title`));
    await waitFor(editorShown, 'the editor again');
    assert.deepEqual(await lines(), ['three', 'one', 'two']);
    assert.equal(await real.execute('return $("#lyricTitle").val()'), 'Night');
  } finally {
    await real.close();
  }
});
