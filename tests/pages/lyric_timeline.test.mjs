// The timeline editor's rules without a document: time texts, lyric parsing and the export
// writers, loaded into Node.js as the page loads them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

vm.runInThisContext(readFileSync(new URL('../../ui/js/file_name.js', import.meta.url), 'utf8'));
vm.runInThisContext(readFileSync(new URL('../../ui/lyric_timeline.js', import.meta.url), 'utf8'));
const L = globalThis.lyricTimeline;

test('times are written as the editor and subtitle players show them', () => {
  const cases = [
    // [milliseconds, editor text, subtitle text]
    [0, '00:00.000', '00:00:00,000'],
    [999.9, '00:00.999', '00:00:00,999'],
    [83456.7, '01:23.456', '00:01:23,456'],
    [3660000, '61:00.000', '01:01:00,000'],
    [3723456.9, '62:03.456', '01:02:03,456'],
    [5999999, '99:59.999', '01:39:59,999'],
    [6000000, '100:00.000', '01:40:00,000'],
    [360000000, '6000:00.000', '100:00:00,000'],
    [NaN, '00:00.000', '00:00:00,000'],
    [-5, '00:00.000', '00:00:00,000'],
  ];
  for (const [ms, editor, srt] of cases) {
    assert.equal(L.formatTime(ms), editor, `editor ${ms}`);
    assert.equal(L.formatSrtTime(ms), srt, `srt ${ms}`);
  }
});

test('a typed start reads its fraction digits as whole milliseconds', () => {
  const cases = [
    ['01:02.5', 62005],
    ['01:02.50', 62050],
    ['01:02.345', 62345],
    ['01:02', 62000],
    ['01:02.', 62000],
    ['1:75', 135000],
    ['01:02.345:99', 62345],
    ['100:00.000', 6000000],
    [' 2:03.4x', 123004],
    ['75', null],
    ['', null],
    ['ab:12', null],
    ['01:xx', null],
    ['-1:00.000', null],
  ];
  for (const [text, expected] of cases) assert.equal(L.parseTime(text), expected, JSON.stringify(text));
  // What the editor writes it reads back, to the whole millisecond.
  for (const ms of [0, 1, 59999.9, 61 * 60000 + 7, 6000000 + 123]) {
    assert.equal(L.parseTime(L.formatTime(ms)), Math.floor(ms), String(ms));
  }
});

test('lyric text gives the metadata lines, then its phrases', () => {
  const metadata = (title) => [
    { text: title, isMetadata: true, label: '标题' },
    ...['作词', '作曲', '歌手', '专辑'].map((label) => ({ text: '', isMetadata: true, label })),
  ];
  const cases = [
    // [line of the text, phrases it gives]
    ['[ti:Song]', []],
    ['[00:12.34]Hello, world', ['Hello', 'world']],
    ['[Verse]', []],
    ['', []],
    ['   ', []],
    ['[01:02.345][01:10.000]Again，and again', ['Again', 'and again']],
    ['[1:02.30]x', []],
    ['[100:00.000]Late line', ['Late line']],
    ['[00:05.000]', []],
    ['[00:05.00]  ,  ,', []],
    ['Plain line without comma', ['Plain line without comma']],
    ['  padded, , twice ,', ['padded', 'twice']],
    ['[by:Someone [x]]', []],
    ['unclosed [bracket', ['unclosed [bracket']],
  ];
  for (const [line, phrases] of cases) {
    const parsed = L.parseLyricsText(line + '\r\n', 'T');
    assert.deepEqual(parsed, [...metadata('T'), ...phrases.map((text) => ({ text, isMetadata: false }))],
      JSON.stringify(line));
  }
  const whole = L.parseLyricsText(cases.map(([line]) => line).join('\n'), '');
  assert.deepEqual(whole.slice(0, 5), metadata('未命名'));
  assert.deepEqual(whole.slice(5).map((line) => line.text), cases.flatMap(([, phrases]) => phrases));
});

// The Part's three items: A, a blank text and C, the last added when the song lasted 10 s.
const kThreeItems = [
  { start: 1000, end: 2500, text: 'A' },
  { start: 2500, end: 4000, text: '  \t ' },
  { start: 4000, end: 10000, text: 'C' },
];
const kHeader = '[ti:Song_Stem]\n[ar:]\n[al:]\n[by:Melodane]\n\n';

test('the LRC and SRT texts, byte for byte', () => {
  const cases = [
    { name: 'blank items are left out, and SRT numbers keep their places',
      timeline: kThreeItems,
      lrc: kHeader + '[00:01.000]A\n[00:04.000]C\n',
      srt: '1\n00:00:01,000 --> 00:00:02,500\nA\n\n3\n00:00:04,000 --> 00:00:10,000\nC\n\n' },
    { name: 'texts are written untrimmed, times truncated, in list order even backwards',
      timeline: [{ start: 3660000.9, end: 3661500, text: ' late ' }, { start: 999.99, end: 500, text: 'early\t' }],
      lrc: kHeader + '[61:00.000] late \n[00:00.999]early\t\n',
      srt: '1\n01:01:00,000 --> 01:01:01,500\n late \n\n2\n00:00:00,999 --> 00:00:00,500\nearly\t\n\n' },
    { name: 'no item with text gives the header alone and an empty SRT',
      timeline: [{ start: 0, end: 1, text: '' }, { start: 1, end: 2, text: '\u3000' }],
      lrc: kHeader, srt: '' },
    { name: 'an empty timeline', timeline: [], lrc: kHeader, srt: '' },
  ];
  for (const { name, timeline, lrc, srt } of cases) {
    assert.equal(L.lrcText(timeline, 'Song_Stem'), lrc, name);
    assert.equal(L.srtText(timeline), srt, name);
  }
});

test('what the export writes, the editor reads back', () => {
  const timeline = [
    { start: 1000, end: 2000, text: 'first line' },
    { start: 61 * 60000, end: 0, text: 'an hour on' },
    { start: 101 * 60000 + 5, end: 0, text: 'past a hundred minutes' },
  ];
  const back = L.parseLyricsText(L.lrcText(timeline, 'Song'), 'Song').slice(5).map((line) => line.text);
  assert.deepEqual(back, timeline.map((item) => item.text));
});

test('the export goes into the song folder under its stem, else onto the desktop', () => {
  const song = { path: '/music/base/song-a', title: 'My_Song' };
  const cases = [
    [song, 'My Song', '/home/u/Desktop', { folder: '/music/base/song-a', name: 'My_Song', stem: 'My_Song' }],
    [{ path: '/m/x', title: '' }, 'Row title', null, { folder: '/m/x', name: 'Row title', stem: 'Row title' }],
    [null, 'Night: Drive?', '/home/u/Desktop', { folder: '/home/u/Desktop', name: 'Night: Drive?', stem: 'Night_Drive' }],
    [{ title: 'no folder' }, 'Row', '/d', { folder: '/d', name: 'Row', stem: 'Row' }],
    [null, null, '/d', { folder: '/d', name: 'lyrics', stem: 'lyrics' }],
    [null, '', '/d', { folder: '/d', name: 'lyrics', stem: 'lyrics' }],
    [null, '../..', '', { folder: '.', name: '../..', stem: '....' }],
    [null, '???', '/d', { folder: '/d', name: '???', stem: '未命名' }],
    [null, 'tab\there\u0001', '/d', { folder: '/d', name: 'tab\there\u0001', stem: 'tab_here' }],
    // A long title names the files in the song folder cut to 255 bytes with ".lrc" or ".srt";
    // the header keeps it whole.
    [{ path: '/m/x' }, '歌'.repeat(100), null, { folder: '/m/x', name: '歌'.repeat(100), stem: '歌'.repeat(83) }],
    [{ path: '/m/x' }, 'a' + '😀'.repeat(70), null,
      { folder: '/m/x', name: 'a' + '😀'.repeat(70), stem: 'a' + '😀'.repeat(62) }],
  ];
  for (const [item, title, desktop, expected] of cases) {
    assert.deepEqual(L.exportTarget(item, title, desktop), expected, JSON.stringify([item, title]));
  }
  // A stem never ends in half of a character that needs two UTF-16 units.
  assert.equal(L.fileStem('x'.repeat(49) + '😀tail'), 'x'.repeat(49));
  assert.equal(L.fileStem('x'.repeat(48) + '😀tail'), 'x'.repeat(48) + '😀');
});

test('paths: joining, the folder of a file and a name without its extension', () => {
  const joins = [
    [['/a/b/', '/x.txt', false], '/a/b/x.txt'],
    [['C:\\m\\', 'x.lrc', true], 'C:/m\\x.lrc'],
    [['a\\b', 'c\\d.txt', false], 'a/b/c/d.txt'],
    [['', 'x.txt', false], ''],
    [['/a', '', false], ''],
  ];
  for (const [args, expected] of joins) assert.equal(L.pathJoin(...args), expected, JSON.stringify(args));
  const names = [['song.mp3', 'song'], ['a.b.wav', 'a.b'], ['noext', 'noext'], ['dot.', 'dot.']];
  for (const [name, expected] of names) assert.equal(L.withoutExtension(name), expected, name);
  assert.equal(L.folderOf('/music/x/song.mp3'), '/music/x');
  assert.equal(L.folderOf('song.mp3'), '');
});

test('a stored copy gives its timeline, anything else nothing', () => {
  const cases = [
    ['{"musicId":"7","timeline":[{"start":1.5,"end":2,"text":"a"}]}', [{ start: 1.5, end: 2, text: 'a' }]],
    ['{"musicId":"7","timeline":[]}', []],
    ['{"timeline":[{"start":"10","text":5},null,7]}', [{ start: 10, end: 0, text: '5' }]],
    ['{"musicId":"7"}', null],
    ['{"timeline":{"0":{}}}', null],
    ['not json', null],
    ['null', null],
    [null, null],
  ];
  for (const [value, expected] of cases) assert.deepEqual(L.storedTimeline(value), expected, String(value));
});
