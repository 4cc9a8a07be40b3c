// The music-video maker's arithmetic, checked without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const L = require('../../ui/vip/creat_mp4_logic.js');

test('parseLRC keeps timed lines, cuts translations and drops repeats', () => {
  const cases = [
    ['[00:12.5]Hello', [[12.5, 'Hello']]],
    ['[00:12:50]Hi', [[12.5, 'Hi']]],
    ['[1:05.123456]X', [[65.123, 'X']]],
    ['[00:10.00]Hello // Hola', [[10, 'Hello']]],
    ['[00:10.00]A / B', [[10, 'A']]],
    ['[00:10.00]A/B', [[10, 'A/B']]],
    ['[00:10.00]A // B / C', [[10, 'A']]],
    ['[00:10.00][00:40.00]Chorus', [[10, 'Chorus']]],
    ['[ti:Song]\n[00:03.00]\n[00:04.00]   \nplain text', []],
    ['[00:05.00]Line\r\n[00:06.00]Next\r', [[5, 'Line'], [6, 'Next']]],
    ['[00:20.00]Late\n[00:02.00]Early\n[00:10.00]Middle', [[2, 'Early'], [10, 'Middle'], [20, 'Late']]],
    // The same moment written two ways is one line: the first one given.
    ['[00:01.10]First\n[00:01.1]Second\n[00:01:100]Third', [[1.1, 'First']]],
    // Times that float sums would tell apart are still the same millisecond.
    ['[00:00.30]A\n[0:00.300]B', [[0.3, 'A']]],
    ['', []],
  ];
  for (const [text, expected] of cases) {
    const lines = L.parseLRC(text).map(({ time, text: words }) => [time, words]);
    assert.deepEqual(lines, expected, JSON.stringify(text));
  }
  assert.deepEqual(L.parseLRC(null), []);
});

test('the current lyric is the last line at or before the time', () => {
  const lyrics = L.parseLRC('[00:02.00]a\n[00:05.00]b\n[00:09.50]c');
  const cases = [[0, -1], [1.999, -1], [2, 0], [4.9, 0], [5, 1], [9.49, 1], [9.5, 2], [300, 2]];
  for (const [t, index] of cases) assert.equal(L.lyricIndexAt(lyrics, t), index, `t=${t}`);
  assert.equal(L.lyricIndexAt([], 10), -1);
});

test('colour helpers', () => {
  const hsl = [
    [[340, 65, 70], '#e481a2'],
    [[0, 100, 50], '#ff0000'],
    [[120, 100, 50], '#00ff00'],
    [[240, 100, 50], '#0000ff'],
    [[0, 0, 100], '#ffffff'],
    [[0, 0, 0], '#000000'],
    [[360, 100, 50], '#ff0000'],
    [[200, 55, 68], '#81bcda'],
  ];
  for (const [args, hex] of hsl) assert.equal(L.hslToHex(...args), hex, String(args));

  const rgb = [
    ['#ABCDEF', { r: 171, g: 205, b: 239 }],
    ['0a0b0c', { r: 10, g: 11, b: 12 }],
    ['#abc', { r: 220, g: 80, b: 202 }],
    ['#gggggg', { r: 220, g: 80, b: 202 }],
    ['#1234567', { r: 220, g: 80, b: 202 }],
    [undefined, { r: 220, g: 80, b: 202 }],
  ];
  for (const [text, expected] of rgb) assert.deepEqual(L.hexToRgb(text), expected, String(text));

  assert.equal(L.rgbToHex(300, -5, 12.6), '#ff000d');
  assert.equal(L.lerp('#000000', '#ffffff', 0.3), '#4d4d4d');
  assert.equal(L.lerp('#1a1a2e', 'bad', 0), '#1a1a2e');
  assert.equal(L.rgba('#102030', 0.5), 'rgba(16, 32, 48, 0.5)');
});

test('times read m:ss', () => {
  const cases = [[0, '0:00'], [7.9, '0:07'], [59.99, '0:59'], [225, '3:45'], [250, '4:10'], [3600, '60:00'],
    [NaN, '0:00'], [-3, '0:00']];
  for (const [seconds, text] of cases) assert.equal(L.fmtTime(seconds), text, String(seconds));
  assert.equal(L.durationText(225.96), '3:45');
  const stems = [['my song.live.mp3', 'my song.live'], ['song', 'song'], ['.hidden', '.hidden'], ['a.', 'a']];
  for (const [name, stem] of stems) assert.equal(L.stemOf(name), stem);
});

test('stored settings are laid over the defaults key by key', () => {
  const defaults = L.loadConfig(null);
  assert.deepEqual(defaults, { ...L.defaultConfig });
  assert.equal(defaults.visualizerStyle, 'dot');
  assert.equal(defaults.speakerY, 50);

  const merged = L.loadConfig(JSON.stringify({ outerSize: 40, discRotate: false, someday: [1] }));
  assert.equal(merged.outerSize, 40);
  assert.equal(merged.discRotate, false);
  assert.equal(merged.innerSize, 12);
  assert.deepEqual(merged.someday, [1]);

  // Anything that is not a JSON object counts as nothing stored.
  for (const stored of ['{not json', '[1,2]', '"text"', 'null', '42', '']) {
    assert.deepEqual(L.loadConfig(stored), { ...L.defaultConfig }, stored);
  }
  // The caller's record is its own: changing it leaves the defaults alone.
  defaults.outerSize = 1;
  assert.equal(L.loadConfig(null).outerSize, 33);
});

test('the sliders show their defaults with their units, in panel order', () => {
  const shown = L.sections.flatMap((section) => section.rows)
    .filter((row) => row.kind === 'slider')
    .map((row) => L.sliderText(L.defaultConfig[row.key], row.unit));
  assert.deepEqual(shown, ['1px', '33%', '35%', '12%', '2px', '3', '25', '1.0x', '80%', '200px', '180', '88%',
    '14px', '2px', '5px', '100', '20px', '5.0x', '6px', '100%', '80%', '70%', '16%', '50px', '32px', '80%', '45',
    '100%']);
  assert.deepEqual([[2.25, 'x', '2.3x'], [12.6, 'px', '13px'], [0.5, '%', '1%'], [1.5, '', '1.5']]
    .map(([value, unit]) => L.sliderText(value, unit)), ['2.3x', '13px', '1%', '1.5']);
  assert.deepEqual(L.sections.map((section) => section.title), ['💿 唱片设置', '🔘 按钮设置', '🖼️ 专辑图片',
    '🎵 音频文件', '📝 歌词字幕', '🎼 波动设置', '📝 文本设置', '🎨 背景颜色']);
});

test('canvas sizes for every shape, in both modes', () => {
  const cases = [
    ['9:16', [1080, 1920], [360, 640]],
    ['1:1', [1080, 1920], [360, 640]],
    ['3:4', [1080, 1920], [360, 640]],
    ['16:9', [1920, 1080], [640, 360]],
    ['4:3', [1920, 1080], [640, 360]],
  ];
  for (const [ratio, normal, small] of cases) {
    assert.deepEqual(L.canvasSize(ratio, false), { width: normal[0], height: normal[1] }, ratio);
    assert.deepEqual(L.canvasSize(ratio, true), { width: small[0], height: small[1] }, ratio + ' test mode');
  }
});

test('disc geometry and the canvas buttons', () => {
  const config = { ...L.defaultConfig };
  const g = L.discGeometry(config, 1080, 1920);
  assert.deepEqual([g.cx, g.cy, g.d], [540, 672, 180]);
  assert.ok(Math.abs(g.r - 356.4) < 1e-9 && Math.abs(g.ir - 129.6) < 1e-9);
  assert.ok(Math.abs(L.discGeometry(config, 1920, 1080).r - 356.4) < 1e-9);

  const cases = [
    [{}, [540, 672], 'play'],
    [{}, [540 + 129.5, 672], 'play'],
    [{}, [540 + 129.7, 672], null],
    [{}, [360, 672], 'back'],
    [{}, [360 + 14.9, 672], 'back'],
    [{}, [360, 672 + 15], null],
    [{}, [720, 672], 'forward'],
    // The outer arrows have no hit area of their own.
    [{}, [310, 672], null],
    [{}, [770, 672], null],
    // The speaker sits inside the centre circle by default: that click plays.
    [{}, [540, 672 + 5], 'play'],
    [{ speakerY: 10 }, [540, 672 - 356.4 + 71.28 + 10], 'mute'],
    [{ speakerY: 10 }, [540, 672 - 356.4 + 71.28 + 15], null],
    // Without a distance the buttons stand 70 px out, inside the default centre circle.
    [{ btnOff: 0 }, [470, 672], 'play'],
    [{ btnOff: 0, innerSize: 5 }, [470, 672], 'back'],
    [{ btnOff: 0, innerSize: 5 }, [610, 672], 'forward'],
    [{ discPosY: 50 }, [540, 960], 'play'],
    [{ discPosY: 50 }, [540, 672], null],
  ];
  for (const [change, [x, y], action] of cases) {
    assert.equal(L.hitTest({ ...config, ...change }, 1080, 1920, x, y), action, JSON.stringify([change, x, y]));
  }
});

test('clicks on the shown box map to canvas pixels', () => {
  const box = { width: 270, height: 480 };
  assert.deepEqual(L.toCanvasPoint(135, 168, box, 1080, 1920), { x: 540, y: 672 });
  // A landscape canvas is squeezed into the same portrait box.
  assert.deepEqual(L.toCanvasPoint(135, 240, box, 1920, 1080), { x: 960, y: 540 });
  assert.deepEqual(L.toCanvasPoint(27, 48, box, 360, 640), { x: 36, y: 64 });
});

test('bars climb the spectrum on the right and mirror it on the left', () => {
  const cases = [
    // [bar, count, freqRange, bin]
    [0, 100, 70, 0],
    [25, 100, 70, 89],
    [49, 100, 70, 175],
    [50, 100, 70, 175],
    [99, 100, 70, 0],
    [50, 101, 100, 253],
    [51, 101, 100, 248],
    [49, 101, 100, 248],
    [255, 256, 100, 0],
  ];
  for (const [i, n, range, bin] of cases) assert.equal(L.barBin(i, n, range), bin, `${i}/${n}`);

  const levels = new Uint8Array(256).fill(0);
  levels[0] = 255;
  levels[89] = 102;
  assert.equal(L.barLevel(levels, 0, 100, 70, 100), 1);
  assert.equal(L.barLevel(levels, 25, 100, 70, 100), 0.4);
  assert.equal(L.barLevel(levels, 25, 100, 70, 200), 0.8);
  assert.equal(L.barLevel(levels, 25, 100, 70, 300), 1);
  assert.equal(L.barLevel([], 25, 100, 70, 100), 0);
});

test('the idle bars shimmer while playing and sink while paused', () => {
  const sim = L.newIdleBars(3);
  assert.deepEqual(sim, { f: [0, 0, 0], t: [0, 0, 0] });
  L.stepIdleBars(sim, true, () => 0.999999);
  assert.ok(sim.f.every((level) => Math.abs(level - 0.005) < 1e-6), String(sim.f));
  L.stepIdleBars(sim, true, () => 0);
  assert.ok(sim.f.every((level) => Math.abs(level - 0.004) < 1e-6), String(sim.f));
  L.stepIdleBars(sim, false, () => 0.5);
  assert.ok(sim.f.every((level) => Math.abs(level - 0.004 * 0.92) < 1e-6));
  assert.equal(L.newIdleBars('abc').f.length, 0);
});

test('the colour cycle holds its first colour for one cycle, then walks the palette', () => {
  const cycle = L.newColorCycle();
  const picks = [];
  const random = () => {
    picks.push(true);
    return 3.5 / 15;
  };
  // Speed 10: a cycle lasts one second.
  for (let step = 0; step < 9; step++) assert.equal(L.stepColorCycle(cycle, 0.1, 10, random), '#e481a2');
  assert.equal(picks.length, 0);
  L.stepColorCycle(cycle, 0.1, 10, random);
  assert.equal(picks.length, 1);
  assert.deepEqual(cycle.target, { h: 220, s: 60, l: 65 });
  assert.equal(cycle.transition, 0);
  // From here the colour moves toward the new target, a little at every step.
  let before = { ...cycle.current };
  for (let step = 0; step < 9; step++) {
    L.stepColorCycle(cycle, 0.1, 10, random);
    assert.ok(cycle.current.h < before.h && cycle.current.h > 220, JSON.stringify(cycle.current));
    before = { ...cycle.current };
  }
});

test('a recording lasts the song plus a second, and counts as whole from two seconds before its end', () => {
  const lengths = [['3:45', 225, 226], ['', 0, 61], ['0:00', 0, 61], ['4', 0, 61], ['a:b', 0, 61],
    ['1:2:3', 62, 63], ['-1:30', 0, 61], [undefined, 0, 61]];
  for (const [text, song, recording] of lengths) {
    assert.deepEqual([L.songSeconds(text), L.recordSeconds(text)], [song, recording], String(text));
  }
  const whole = [[225, 223.5, true], [225, 223, true], [225, 222.9, false], [225, 100, false], [0, 61, false]];
  for (const [song, elapsed, full] of whole) assert.equal(L.isFullRecording(song, elapsed), full, `${song} ${elapsed}`);
  assert.deepEqual([L.recordProgress(0, 10), L.recordProgress(5, 10), L.recordProgress(20, 10)], [10, 52.5, 95]);
});

test('recording names never take the service video name, nor the converted one', () => {
  const at = new Date(Date.UTC(2026, 0, 2, 3, 4, 5));
  const names = [L.recordingName('Song', false), L.recordingName('Song', false, at),
    L.recordingName('Song', true), L.recordingName('Song', true, at), L.videoTitle('Song') + '.mp4'];
  assert.deepEqual(names, ['Song.webm', 'Song-030405.webm', 'Song-recording.mp4', 'Song-030405-recording.mp4',
    'Song-MV.mp4']);
  assert.ok(!names.includes('Song.mp4'));
  assert.equal(L.recordType((type) => type.startsWith('video/mp4')), 'video/mp4');
  assert.equal(L.recordType(() => { throw new Error('no'); }), '');
  assert.deepEqual(['video/mp4;codecs=avc1', 'VIDEO/MP4', 'video/webm', ''].map(L.isMp4Type), [true, true, false, false]);
});

test('names of a long title are cut inside the title so that they fit in 255 bytes with their suffixes', () => {
  const at = new Date(Date.UTC(2026, 0, 2, 3, 4, 5));
  const chinese = '歌'.repeat(100);
  const emoji = 'a' + '😀'.repeat(80);
  const cases = [
    [L.recordingName(chinese, false), '歌'.repeat(83) + '.webm'],
    [L.recordingName(chinese, false, at), '歌'.repeat(81) + '-030405.webm'],
    [L.recordingName(chinese, true), '歌'.repeat(80) + '-recording.mp4'],
    [L.recordingName(chinese, true, at), '歌'.repeat(78) + '-030405-recording.mp4'],
    [L.videoTitle(chinese) + '.mp4', '歌'.repeat(82) + '-MV.mp4'],
    [L.recordingName(emoji, false), 'a' + '😀'.repeat(62) + '.webm'],
    [L.recordingName(emoji, true, at), 'a' + '😀'.repeat(58) + '-030405-recording.mp4'],
    [L.videoTitle(emoji) + '.mp4', 'a' + '😀'.repeat(61) + '-MV.mp4'],
  ];
  for (const [name, expected] of cases) {
    assert.equal(name, expected);
    assert.ok(Buffer.byteLength(name) <= 255, name);
  }
});

test('an export sends every batch but the last with exactly 100 frames, numbered on from the one before', () => {
  const cases = [
    [1, [[0, 1]]],
    [100, [[0, 100]]],
    [101, [[0, 100], [100, 101]]],
    [7201, [[0, 100], [100, 200]], [[7100, 7200], [7200, 7201]]],
  ];
  for (const [total, head, tail = head] of cases) {
    const batches = L.frameBatches(total);
    assert.deepEqual(batches.slice(0, head.length), head, String(total));
    assert.deepEqual(batches.slice(-tail.length), tail, String(total));
    assert.equal(batches.reduce((sum, [first, end]) => sum + end - first, 0), total);
  }
  // A 3:45 song at 30 frames a second: its 226 seconds, frame for frame.
  assert.equal(L.exportFrameCount(L.recordSeconds('3:45'), 30), 6780);
  assert.equal(L.batchFailureText(2, 200, 300, 97), '第 3 批帧未能全部保存 (帧 200–299，保存 97 / 100)');
  assert.deepEqual([L.exportProgressText(0, 300, 0), L.exportProgressText(100, 300, 10)],
    ['渲染帧 0 / 300', '渲染帧 100 / 300，剩余 0:20']);
});

test('the colour cycle of an export draws the same numbers each time from its seed', () => {
  const draw = (seed) => Array.from({ length: 5 }, L.seededRandom(seed));
  assert.deepEqual(draw(7), draw(7));
  assert.notDeepEqual(draw(7), draw(8));
  assert.ok(draw(7).every((value) => value >= 0 && value < 1));
});

test('a failed export is told in one line: what ended FFmpeg, or its last line that is not progress', () => {
  const progress = 'frame=  349 fps= 76 q=26.0 size=    1024kB time=00:00:05.81 bitrate=1443.4kbits/s speed=0.99x';
  const cases = [
    [`FFmpeg 错误: FFmpeg 被信号 9 (Killed) 终止\n...=0.98x\r${progress}\r`, 'FFmpeg 错误: FFmpeg 被信号 9 (Killed) 终止'],
    [`FFmpeg 无响应: 120 秒没有输出\n${progress}\r`, 'FFmpeg 无响应: 120 秒没有输出'],
    [`FFmpeg 错误: ...speed=1.0x\r${progress}\r[out#0/mp4] Error muxing a packet\nConversion failed!\n${progress}\n`,
      'FFmpeg 错误: Conversion failed!'],
    // A tail that starts with a line break, or holds nothing but progress.
    [`FFmpeg 错误: \n[in#1] Could not open file\r\n`, 'FFmpeg 错误: [in#1] Could not open file'],
    [`FFmpeg 错误: ...x\r${progress}\r${progress}\r`, 'FFmpeg 错误'],
    ['未找到 FFmpeg', '未找到 FFmpeg'],
    ['执行 FFmpeg 失败: No such file or directory', '执行 FFmpeg 失败: No such file or directory'],
    ['第 1 批帧未能全部保存 (帧 0–99，保存 0 / 100)', '第 1 批帧未能全部保存 (帧 0–99，保存 0 / 100)'],
  ];
  for (const [message, cause] of cases) assert.equal(L.failureCause(message), cause, JSON.stringify(message));
});
