// The texts the song-task engine writes from a timing answer: the LRC file and the timing file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScript } from './load_script.mjs';

const engine = loadScript('js/task.js');

test('LRC time tags round the seconds of the stored number and keep 60.00 in its minute', () => {
  const cases = [
    [75.5, '[01:15.50]'],
    [3725, '[62:05.00]'],
    [59.996, '[00:60.00]'],
    [1.005, '[00:01.00]'],
    [0.125, '[00:00.13]'],
    [6000, '[100:00.00]'],
    ['75.5', '[01:15.50]'],
    [' 12 ', '[00:12.00]'],
    ['soon', '[00:00.00]'],
    ['', '[00:00.00]'],
    [null, '[00:00.00]'],
    [undefined, '[00:00.00]'],
    [Number.NaN, '[00:00.00]'],
    [Number.POSITIVE_INFINITY, '[00:00.00]'],
    ['Infinity', '[00:00.00]'],
    [-3, '[00:00.00]'],
  ];
  for (const [start, expected] of cases) assert.equal(engine.lrcTime(start), expected, String(start));
});

test('LRC lines drop section tags and lines left empty, and every line ends with a line feed', () => {
  const lines = [
    { start_s: 0.5, text: '[Intro]' },
    { start_s: 75.5, text: '[Chorus] Hello' },
    { start_s: '80.25', text: '  two [x] words  ' },
    { start_s: 'n/a', text: 'no time' },
    { start_s: 90, text: 'open [bracket' },
    { start_s: 91, text: '[[a]b]' },
    { start_s: 92 },
    { start_s: 93, text: 2024 },
    'not a line',
  ];
  assert.equal(engine.lrcText(lines),
               '[01:15.50]Hello\n[01:20.25]two  words\n[00:00.00]no time\n' +
               '[01:30.00]open [bracket\n[01:31.00]b]\n[01:33.00]2024\n');
  assert.equal(engine.lrcText([]), '');
  assert.equal(engine.lrcText({ start_s: 1, text: 'x' }), '');
  assert.equal(engine.lrcText(undefined), '');
});

test('the timing file keeps both lists as they came, an absent one as []', () => {
  const words = [{ word: 'hi', success: true, start_s: 1, end_s: 1.5, p_align: 0.9 }];
  assert.equal(engine.timingFileText({ aligned_words: words }, { id: 's1', title: 'A/B' }),
               '{\n  "timeline": [],\n  "words": [\n    {\n      "word": "hi",\n      "success": true,\n' +
               '      "start_s": 1,\n      "end_s": 1.5,\n      "p_align": 0.9\n    }\n  ],\n' +
               '  "audioId": "s1",\n  "title": "A/B"\n}');
  assert.equal(engine.timingFileText({ aligned_lyrics: [{ start_s: '2', text: 'x' }] }, { id: 's2', title: 'T' }),
               '{\n  "timeline": [\n    {\n      "start_s": "2",\n      "text": "x"\n    }\n  ],\n' +
               '  "words": [],\n  "audioId": "s2",\n  "title": "T"\n}');
});
