// The creation lyric editor's rules on plain values: where a tag lands, what a save stores and a
// request sends, and how the lyric list shows its rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScript } from './load_script.mjs';

// The page runtime's reading of answer values as text.
const textOf = (value) => (value === undefined || value === null ? ''
  : typeof value === 'object' ? JSON.stringify(value) : String(value));
const shared = loadScript('js/lyric_text.js', { textOf });
const logic = loadScript('vip/lyric_logic.js', shared).vipLyricLogic;

test('a tag lands by the editor lines and the marked line, and the caret follows it', () => {
  const cases = [
    // One tag line.
    { name: 'one blank line', lines: [''], marked: -1, tag: ['[Verse]'], want: ['[Verse]', ''], caret: 1 },
    { name: 'one blank line, marked', lines: ['  '], marked: 0, tag: ['[Verse]'], want: ['[Verse]', ''], caret: 1 },
    { name: 'below the marked line', lines: ['a', 'b', ''], marked: 0, tag: ['[Verse]'], want: ['a', '[Verse]', 'b', ''], caret: 1 },
    { name: 'into the blank last line', lines: ['a', ' '], marked: -1, tag: ['[Verse]'], want: ['a', '[Verse]'], caret: 1 },
    { name: 'below the last line', lines: ['a', 'b'], marked: -1, tag: ['[Verse]'], want: ['a', 'b', '[Verse]'], caret: 2 },
    { name: 'a mark past the end counts as none', lines: ['a', 'b'], marked: 5, tag: ['x'], want: ['a', 'b', 'x'], caret: 2 },
    // Several tag lines.
    { name: 'several into one blank line', lines: [''], marked: -1, tag: ['x', 'y', 'z'], want: ['x', 'y', 'z', ''], caret: 3 },
    { name: 'several below the marked line', lines: ['a', 'b'], marked: 0, tag: ['x', 'y'], want: ['a', 'x', 'y', 'b'], caret: 2 },
    { name: 'several from the blank last line', lines: ['a', ''], marked: -1, tag: ['x', 'y'], want: ['a', 'x', 'y'], caret: 2 },
    { name: 'several below the last line', lines: ['a'], marked: -1, tag: ['x', 'y'], want: ['a', 'x', 'y'], caret: 2 },
  ];
  for (const { name, lines, marked, tag, want, caret } of cases) {
    const placed = logic.placeTag(lines, marked, tag);
    assert.deepEqual(placed, { lines: want, caret }, name);
  }
  assert.equal(logic.placeTag(['a'], 0, ['', '  ']), null, 'a tag of blank lines inserts nothing');
});

test('a save keeps empty lines between verses, a request leaves them out', () => {
  const cases = [
    { lines: ['', '  Verse one ', '', 'Line two', '', ''], saved: 'Verse one\n\nLine two', sent: 'Verse one\nLine two' },
    // A line with breaks of its own (Shift+Enter) counts as its lines.
    { lines: ['a\n\n  b  ', 'c\r\nd'], saved: 'a\n\nb\nc\nd', sent: 'a\nb\nc\nd' },
    { lines: ['', ' ', '\n'], saved: '', sent: '' },
  ];
  for (const { lines, saved, sent } of cases) {
    assert.equal(logic.savedContent(lines), saved, JSON.stringify(lines));
    assert.equal(logic.requestContent(lines), sent, JSON.stringify(lines));
  }
});

test('a line shows its length unless it is empty or a tag; stored content loads line by line', () => {
  assert.deepEqual(['', '[Chorus]', 'hello', ' [x]', '😀'].map(logic.countLabel), ['', '', '5', '4', '2']);
  assert.deepEqual(logic.loadedLines(''), ['']);
  assert.deepEqual(logic.loadedLines('a\n\nb\r\nc'), ['a', '', 'b', 'c']);
});

test('an entry previews four lines of words, cut at 60 characters, and dates without zeros', () => {
  const cases = [
    { content: '[Verse]\n one \n\n two\n[Chorus]\nthree\nfour\nfive', want: 'one two three four' },
    { content: '[Intro]\n  \n', want: '' },
    { content: 'x'.repeat(61), want: 'x'.repeat(60) + '...' },
    { content: 'x'.repeat(60), want: 'x'.repeat(60) },
    // A cut never splits a character outside the basic plane.
    { content: '😀'.repeat(61), want: '😀'.repeat(60) + '...' },
  ];
  for (const { content, want } of cases) assert.equal(logic.previewOf(content), want, content);
  const seconds = new Date(2024, 2, 5, 12).getTime() / 1000;
  assert.equal(logic.dateLabel(seconds), '3/5');
  assert.equal(logic.dateLabel(0), '');
  assert.equal(logic.dateLabel(null), '');
});

test('a search matches lower-cased and trimmed, inside any line', () => {
  assert.equal(logic.matches('[Verse]', '  verse '), true);
  assert.equal(logic.matches('first\nSecond Line', 'second'), true);
  assert.equal(logic.matches('[Chorus]', 'verse'), false);
  assert.equal(logic.matches('anything', '   '), true);
});
