// The music-video maker's arithmetic: settings, lyrics, colours, canvas geometry and hit tests.
// Nothing here touches the document, so the page tests can check it directly.
(function (root) {
  'use strict';

  // Every setting with a control, in panel order. `unit` is what the value display shows after
  // the number; sliders without one show the number as it is.
  const kSections = [
    { title: '💿 唱片设置', rows: [
      { key: 'outerBorder', label: '大圆边框', kind: 'slider', min: 0, max: 5, value: 1, unit: 'px' },
      { key: 'outerSize', label: '大圆尺寸', kind: 'slider', min: 20, max: 50, value: 33, unit: '%' },
      { key: 'discPosY', label: '大圆位置', kind: 'slider', min: 20, max: 60, value: 35, unit: '%' },
      { key: 'innerSize', label: '小圆尺寸', kind: 'slider', min: 1, max: 18, value: 12, unit: '%' },
      { key: 'innerBorder', label: '小圆边框', kind: 'slider', min: 0, max: 20, value: 2, unit: 'px' },
      { key: 'baseColor', label: '基础颜色', kind: 'color', value: '#f0a0b8' },
      { key: 'randomColor', label: '随机颜色', kind: 'check', value: false },
      { key: 'colorSpeed', label: '颜色速度', kind: 'slider', min: 1, max: 10, value: 3, unit: '' },
      { key: 'discBgColor', label: '唱片背景色', kind: 'color', value: '#2a2a3a' },
      { key: 'discBgStyle', label: '唱片背景', kind: 'choice', value: 'glow', options: [
        ['none', '无背景'], ['solid', '纯色'], ['gradient', '渐变'], ['glow', '光晕'], ['rainbow', '彩虹']] },
      { key: 'discShine', label: '唱片光泽', kind: 'choice', value: 'linear', options: [
        ['none', '无光泽'], ['linear', '线性'], ['radial', '径向'], ['rainbow', '彩虹']] },
      { key: 'textureDensity', label: '纹理密度', kind: 'slider', min: 10, max: 50, value: 25, unit: '' },
      { key: 'discRotate', label: '唱片旋转', kind: 'check', value: true },
      { key: 'rotateSpeed', label: '旋转速度', kind: 'slider', min: 0, max: 3, step: 0.1, value: 1, unit: 'x' },
    ] },
    { title: '🔘 按钮设置', rows: [
      { key: 'btnColor', label: '按钮颜色', kind: 'color', value: '#ffffff' },
      { key: 'btnAlpha', label: '按钮透明度', kind: 'slider', min: 0, max: 100, value: 80, unit: '%' },
      { key: 'btnSize', label: '按钮尺寸', kind: 'slider', min: 12, max: 300, value: 200, unit: 'px' },
      { key: 'btnOff', label: '按钮间距', kind: 'slider', min: 10, max: 300, value: 180, unit: '' },
    ] },
    { title: '🖼️ 专辑图片', rows: [
      { key: 'albumImage', label: '选择图片', kind: 'file', accept: 'image/*' },
    ] },
    { title: '🎵 音频文件', rows: [
      { key: 'audioFile', label: '选择音频', kind: 'file', accept: 'audio/*' },
    ] },
    { title: '📝 歌词字幕', rows: [
      { key: 'lrcFile', label: 'LRC歌词', kind: 'file', accept: '.lrc,.txt' },
      { key: 'lyricY', label: '字幕高度', kind: 'slider', min: 70, max: 150, value: 88, unit: '%' },
      { key: 'lyricSize', label: '字幕字号', kind: 'slider', min: 10, max: 100, value: 14, unit: 'px' },
      { key: 'lyricColor', label: '字幕颜色', kind: 'color', value: '#ffffff' },
      { key: 'lyricGradient', label: '渐变颜色', kind: 'color', value: '#f0a0b8' },
      { key: 'lyricGradientOn', label: '渐变开关', kind: 'check', value: false },
      { key: 'lyricStroke', label: '描边颜色', kind: 'color', value: '#000000' },
      { key: 'lyricStrokeWidth', label: '描边宽度', kind: 'slider', min: 0, max: 5, value: 2, unit: 'px' },
    ] },
    { title: '🎼 波动设置', rows: [
      { key: 'visualizerGap', label: '间隔距离', kind: 'slider', min: -20, max: 40, value: 5, unit: 'px' },
      { key: 'visualizerCount', label: '波动数量', kind: 'slider', min: 50, max: 256, value: 100, unit: '' },
      { key: 'visualizerHeight', label: '基础高度', kind: 'slider', min: 10, max: 50, value: 20, unit: 'px' },
      { key: 'bounceMultiplier', label: '弹起倍数', kind: 'slider', min: 2, max: 10, value: 5, unit: 'x' },
      { key: 'barWidth', label: '柱状宽度', kind: 'slider', min: 1, max: 8, value: 6, unit: 'px' },
      { key: 'visualizerStyle', label: '波形样式', kind: 'choice', value: 'dot', options: [
        ['line', '线条（渐细）'], ['round', '圆角柱状'], ['rect', '矩形柱状'], ['dot', '圆点（均匀）'],
        ['dot-fade-out', '圆点（渐隐）'], ['dot-fade-in', '圆点（渐显）']] },
      { key: 'sensitivity', label: '灵敏度', kind: 'slider', min: 50, max: 200, value: 100, unit: '%' },
      { key: 'smoothing', label: '平滑度', kind: 'slider', min: 0, max: 95, value: 80, unit: '%' },
      { key: 'freqRange', label: '频率范围', kind: 'slider', min: 30, max: 100, value: 70, unit: '%' },
    ] },
    { title: '📝 文本设置', rows: [
      { key: 'songName', label: '歌曲名称', kind: 'text', value: 'Beautiful Day' },
      { key: 'albumName', label: '专辑名称', kind: 'text', value: 'Sunshine Album' },
      { key: 'titleY', label: '标题高度', kind: 'slider', min: 10, max: 40, value: 16, unit: '%' },
      { key: 'titleSize', label: '标题字号', kind: 'slider', min: 10, max: 100, value: 50, unit: 'px' },
      { key: 'albumFontSize', label: '专辑字号', kind: 'slider', min: 8, max: 50, value: 32, unit: 'px' },
      { key: 'timeY', label: '时间高度', kind: 'slider', min: 45, max: 120, value: 80, unit: '%' },
      { key: 'timeSize', label: '时间字号', kind: 'slider', min: 11, max: 50, value: 45, unit: '' },
      { key: 'totalTime', label: '总时长', kind: 'text', value: '3:45' },
    ] },
    { title: '🎨 背景颜色', rows: [
      { key: 'aspectRatio', label: '比例', kind: 'choice', value: '9:16', options: [
        ['9:16', '9:16 (竖屏)'], ['16:9', '16:9 (横屏)'], ['1:1', '1:1 (方形)'], ['4:3', '4:3'], ['3:4', '3:4']] },
      { key: 'bgImage', label: '背景图片', kind: 'file', accept: 'image/*' },
      { key: 'bgOpacity', label: '背景透明度', kind: 'slider', min: 0, max: 100, value: 100, unit: '%' },
      { key: 'bgColorTop', label: '顶部颜色', kind: 'color', value: '#1a1a2e' },
      { key: 'bgColorBottom', label: '底部颜色', kind: 'color', value: '#ffffff' },
    ] },
  ];

  const defaultConfig = { speakerColor: '#ffffff', speakerSize: 16, speakerY: 50 };
  for (const section of kSections) {
    for (const row of section.rows) if (row.kind !== 'file') defaultConfig[row.key] = row.value;
  }
  Object.freeze(defaultConfig);

  const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

  // The stored record laid over the defaults. Keys the page does not know are carried along so
  // that a later save writes them back; a text that is not a JSON object counts as nothing stored.
  function loadConfig(stored) {
    let parsed = null;
    if (typeof stored === 'string') {
      try {
        parsed = JSON.parse(stored);
      } catch (error) {
        parsed = null;
      }
    }
    return Object.assign({}, defaultConfig, isPlainObject(parsed) ? parsed : {});
  }

  function sliderText(value, unit) {
    const number = Number(value);
    if (unit === 'x') return number.toFixed(1) + 'x';
    if (unit === 'px' || unit === '%') return Math.round(number) + unit;
    return String(value);
  }

  // ----- Lyrics --------------------------------------------------------------------------------

  const kTimeTag = /\[(\d+):(\d+)[.:](\d+)\]/;

  // LRC text to lines sorted by time. Times are compared as whole milliseconds, so that two tags
  // naming the same moment count as one whatever their floating-point sums come to.
  function parseLRC(text) {
    const seen = new Set();
    const lines = [];
    for (const raw of String(text === undefined || text === null ? '' : text).split('\n')) {
      const tag = kTimeTag.exec(raw);
      if (!tag) continue;
      const millis = Number((tag[3] + '00').slice(0, 3));
      const totalMs = Number(tag[1]) * 60000 + Number(tag[2]) * 1000 + millis;
      let words = raw.replace(/\[[^\]]*\]/g, '').trim();
      if (words.includes('//')) words = words.slice(0, words.indexOf('//')).trim();
      else if (words.includes(' / ')) words = words.slice(0, words.indexOf(' / ')).trim();
      if (!words || seen.has(totalMs)) continue;
      seen.add(totalMs);
      lines.push({ time: totalMs / 1000, text: words, ms: totalMs });
    }
    lines.sort((a, b) => a.ms - b.ms);
    return lines.map(({ time, text: words }) => ({ time, text: words }));
  }

  // The index of the line shown at `t` seconds, or -1 when none is.
  function lyricIndexAt(lyrics, t) {
    for (let i = lyrics.length - 1; i >= 0; i--) {
      if (lyrics[i].time <= t) return i;
    }
    return -1;
  }

  // ----- Colours and times ---------------------------------------------------------------------

  const kFallbackRgb = Object.freeze({ r: 220, g: 80, b: 202 });

  function hexToRgb(text) {
    const match = /^#?([0-9a-f]{6})$/i.exec(String(text));
    if (!match) return { r: kFallbackRgb.r, g: kFallbackRgb.g, b: kFallbackRgb.b };
    const value = parseInt(match[1], 16);
    return { r: (value >> 16) & 255, g: (value >> 8) & 255, b: value & 255 };
  }

  const channelHex = (value) =>
    Math.round(Math.min(255, Math.max(0, value))).toString(16).padStart(2, '0');

  const rgbToHex = (r, g, b) => '#' + channelHex(r) + channelHex(g) + channelHex(b);

  function lerp(from, to, f) {
    const a = hexToRgb(from);
    const b = hexToRgb(to);
    return rgbToHex(a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f);
  }

  function hslToHex(h, s, l) {
    const sat = s / 100;
    const light = l / 100;
    const a = sat * Math.min(light, 1 - light);
    const channel = (n) => {
      const k = (((n + h / 30) % 12) + 12) % 12;
      return light - a * Math.max(Math.min(k - 3, 9 - k, 1), -1);
    };
    return '#' + [0, 8, 4].map((n) => Math.round(255 * channel(n)).toString(16).padStart(2, '0')).join('');
  }

  function rgba(text, opacity) {
    const { r, g, b } = hexToRgb(text);
    return 'rgba(' + r + ', ' + g + ', ' + b + ', ' + opacity + ')';
  }

  function fmtTime(seconds) {
    const whole = Math.max(0, Math.floor(Number(seconds) || 0));
    return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
  }

  // ----- Colour cycle --------------------------------------------------------------------------

  const vibrantColors = Object.freeze([
    [340, 65, 70], [310, 55, 70], [270, 50, 70], [220, 60, 65], [195, 55, 65], [165, 50, 60],
    [140, 45, 60], [55, 70, 70], [35, 65, 68], [15, 60, 68], [350, 55, 72], [280, 45, 72],
    [200, 55, 68], [175, 50, 62], [80, 50, 65],
  ].map(([h, s, l]) => Object.freeze({ h, s, l })));

  const newColorCycle = () => ({ current: { h: 340, s: 65, l: 70 }, target: { h: 340, s: 65, l: 70 }, transition: 0 });

  // One step of `d` seconds; `random` draws from [0, 1). Answers the base colour to use.
  function stepColorCycle(cycle, d, speed, random) {
    cycle.transition += d * speed * 0.1;
    // Sums of steps such as 0.1 fall a hair short of 1; the cycle still ends on time.
    if (cycle.transition >= 1 - 1e-9) {
      cycle.transition = 0;
      cycle.current = Object.assign({}, cycle.target);
      const pick = vibrantColors[Math.min(vibrantColors.length - 1, Math.floor(random() * vibrantColors.length))];
      cycle.target = { h: pick.h, s: pick.s, l: pick.l };
    }
    const t = cycle.transition;
    const eased = t < 0.5 ? 2 * t * t : 1 - Math.pow(2 - 2 * t, 2) / 2;
    for (const part of ['h', 's', 'l']) {
      cycle.current[part] += (cycle.target[part] - cycle.current[part]) * eased * 0.02;
    }
    return hslToHex(cycle.current.h, cycle.current.s, cycle.current.l);
  }

  // ----- Bars ----------------------------------------------------------------------------------

  // The analyser bin of bar `i` of `n`: the first half of the ring climbs the spectrum, the
  // second half mirrors it back.
  function barBin(i, n, freqRange) {
    const half = n / 2;
    const share = freqRange / 100;
    const position = i < half ? i / half : (n - 1 - i) / half;
    return Math.floor(position * 256 * share);
  }

  function barLevel(levels, i, n, freqRange, sensitivity) {
    const byte = levels[barBin(i, n, freqRange)] || 0;
    return Math.min(1, (byte / 255) * (sensitivity / 100));
  }

  // The idle shimmer. Paused, the bars sink; playing, they drift toward a faint random target.
  function stepIdleBars(sim, playing, random) {
    for (let i = 0; i < sim.f.length; i++) {
      if (!playing) {
        sim.f[i] *= 0.92;
        continue;
      }
      sim.t[i] = Math.max(0, random() * 0.05 - 0.025);
      sim.f[i] += (sim.t[i] - sim.f[i]) * 0.2;
    }
  }

  const newIdleBars = (count) => {
    const size = Math.max(0, Math.floor(Number(count) || 0));
    return { f: new Array(size).fill(0), t: new Array(size).fill(0) };
  };

  // ----- Canvas geometry -----------------------------------------------------------------------

  // The drawing size for a shape "w:h". Encoders need even sides; the sizes chosen already are.
  function canvasSize(aspectRatio, testMode) {
    const [w, h] = String(aspectRatio).split(':').map((part) => parseInt(part, 10));
    const landscape = w > h;
    const size = testMode ? (landscape ? [640, 360] : [360, 640]) : (landscape ? [1920, 1080] : [1080, 1920]);
    return { width: size[0] - (size[0] % 2), height: size[1] - (size[1] % 2) };
  }

  function discGeometry(config, W, H) {
    const side = Math.min(W, H);
    const r = side * config.outerSize / 100;
    const cy = H * config.discPosY / 100;
    return {
      cx: W / 2,
      cy,
      r,
      ir: side * config.innerSize / 100,
      d: Number(config.btnOff) || 70,
      // Heights on the disc are given in percent of its diameter from its top.
      onDisc: (percent) => cy - r + 2 * r * percent / 100,
    };
  }

  // A point of the shown box (CSS pixels from its top-left) in canvas pixels.
  const toCanvasPoint = (x, y, box, W, H) => ({ x: x * W / box.width, y: y * H / box.height });

  const kButtonRadius = 15;

  // What a click at canvas point (x, y) does: 'play', 'back', 'forward', 'mute' or null.
  function hitTest(config, W, H, x, y) {
    const g = discGeometry(config, W, H);
    const near = (px, py, radius) => Math.hypot(x - px, y - py) < radius;
    if (near(g.cx, g.cy, g.ir)) return 'play';
    if (near(g.cx - g.d, g.cy, kButtonRadius)) return 'back';
    if (near(g.cx + g.d, g.cy, kButtonRadius)) return 'forward';
    if (near(g.cx, g.onDisc(config.speakerY), kButtonRadius)) return 'mute';
    return null;
  }

  // The whole seconds of a duration as "m:ss".
  const durationText = (seconds) => fmtTime(Math.floor(Number(seconds) || 0));

  // A file name without its last extension.
  function stemOf(name) {
    const text = String(name);
    const dot = text.lastIndexOf('.');
    return dot > 0 ? text.slice(0, dot) : text;
  }

  // ----- Recording -------------------------------------------------------------------------------

  const kWholeNumber = /^\s*\d+\s*$/;

  // The song's length in seconds from its "m:ss" text; 0 when the text does not give two numbers.
  function songSeconds(totalTime) {
    const parts = String(totalTime || '0:00').split(':');
    if (parts.length < 2 || !kWholeNumber.test(parts[0]) || !kWholeNumber.test(parts[1])) return 0;
    return Number(parts[0]) * 60 + Number(parts[1]);
  }

  // A recording runs one second past the song, or a minute when the length is unknown.
  function recordSeconds(totalTime) {
    const d = songSeconds(totalTime);
    return d > 0 ? d + 1 : 61;
  }

  // A recording stopped in the song's last two seconds still counts as the whole song.
  const isFullRecording = (songLength, elapsed) => songLength > 0 && elapsed >= songLength - 2;

  const recordProgress = (elapsed, length) => Math.min(10 + 85 * elapsed / length, 95);

  const kRecordTypes = Object.freeze(['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/mp4']);

  // The first type the recorder can make; '' leaves the choice to the recorder.
  function recordType(isSupported) {
    return kRecordTypes.find((type) => {
      try {
        return Boolean(isSupported(type));
      } catch (error) {
        return false;
      }
    }) || '';
  }

  const isMp4Type = (type) => /^video\/mp4/i.test(String(type || ''));

  const stampOf = (date) =>
    [date.getUTCHours(), date.getUTCMinutes(), date.getUTCSeconds()].map((n) => String(n).padStart(2, '0')).join('');

  // The file-name helper: required in Node.js, loaded by the document in the web view.
  const fileNames = () => (typeof module === 'object' && module.exports ? require('../js/file_name.js') : root);

  // The song folder also holds the service's own "<title>.mp4": a recording, and the video made
  // from it, take names that can never be that one, nor each other. `date` is given for a
  // recording shorter than the song. A long title is cut so that the suffixes always stay.
  function recordingName(title, mp4, date) {
    const ending = (date ? '-' + stampOf(date) : '') + (mp4 ? '-recording.mp4' : '.webm');
    return fileNames().fitFileTitle(title, ending) + ending;
  }
  const videoTitle = (title) => fileNames().fitFileTitle(title, '-MV.mp4') + '-MV';

  // ----- Frame-by-frame export ----------------------------------------------------------------

  // The frame batch store numbers a frame batch × 100 + its place, and FFmpeg's picture sequence
  // stops at the first missing number, so every batch but the last holds exactly this many.
  const kFramesPerBatch = 100;

  const exportFrameCount = (seconds, fps) => Math.max(1, Math.round(seconds * fps));

  // The batches of `total` frames as [first, end) ranges.
  function frameBatches(total) {
    const batches = [];
    for (let first = 0; first < total; first += kFramesPerBatch) {
      batches.push([first, Math.min(total, first + kFramesPerBatch)]);
    }
    return batches;
  }

  // A small seeded generator (mulberry32): two exports of one song draw the same colours.
  function seededRandom(seed) {
    let state = seed >>> 0;
    return () => {
      state = (state + 0x6d2b79f5) >>> 0;
      let t = state;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  // "渲染帧 i / N" with the time left, judged from the pace so far.
  function exportProgressText(done, total, elapsedSeconds) {
    const left = done > 0 ? Math.max(0, elapsedSeconds / done * (total - done)) : null;
    return '渲染帧 ' + done + ' / ' + total + (left === null ? '' : '，剩余 ' + fmtTime(left));
  }

  // Rendering fills 10–95 % of the bar; the composition takes the rest.
  const exportProgress = (done, total) => 10 + 85 * done / Math.max(1, total);

  // A batch that stored fewer frames than it carried leaves a gap FFmpeg would stop at.
  const batchFailureText = (index, first, end, saved) =>
    '第 ' + (index + 1) + ' 批帧未能全部保存 (帧 ' + first + '–' + (end - 1) + '，保存 ' + saved + ' / ' + (end - first) + ')';

  // ----- Sound levels of an export -------------------------------------------------------------

  // The frame at which the levels of moment `t` are read: the end of the audio block that holds
  // it. Sound is worked through in blocks of 128 frames, and a read sees whole blocks only.
  const kBlockFrames = 128;
  const readFrame = (t, sampleRate) => Math.ceil(Math.round(t * sampleRate * 1e6) / 1e6 / kBlockFrames) * kBlockFrames;

  // An in-place radix-2 transform of `re` + i·`im`, whose length is a power of two.
  function transform(re, im) {
    const n = re.length;
    for (let i = 1, j = 0; i < n; i++) {
      let bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) {
        [re[i], re[j]] = [re[j], re[i]];
        [im[i], im[j]] = [im[j], im[i]];
      }
    }
    for (let size = 2; size <= n; size <<= 1) {
      const step = -2 * Math.PI / size;
      const half = size >> 1;
      for (let k = 0; k < half; k++) {
        const wr = Math.cos(step * k);
        const wi = Math.sin(step * k);
        for (let start = k; start < n; start += size) {
          const other = start + half;
          const tr = wr * re[other] - wi * im[other];
          const ti = wr * im[other] + wi * re[other];
          re[other] = re[start] - tr;
          im[other] = im[start] - ti;
          re[start] += tr;
          im[start] += ti;
        }
      }
    }
  }

  // The byte levels a spectrum analyser of the given settings hands out when it is read at every
  // frame's moment of a song played from its start: `samples` is the song mixed to one channel
  // at the volume the analyser hears it. It does what the web audio analyser does at each read:
  // the last `fftSize` samples under a Blackman window, their spectrum's magnitudes, smoothed
  // with the magnitudes of the read before, in decibels mapped onto 0–255. Frame 0 is the song's
  // start, before the analyser has heard anything. Answers one array of `count` × fftSize/2
  // bytes, frame after frame.
  function analyserLevels(samples, sampleRate, fps, count, settings) {
    const levels = new Uint8Array(count * settings.fftSize / 2);
    const read = analyserReader(samples, sampleRate, fps, settings);
    for (let frame = 1; frame < count; frame++) read(frame, levels);
    return levels;
  }

  // The reading of `analyserLevels` one frame at a time: `read(frame, levels)` writes that
  // frame's bytes into its row of `levels`. Frames are read in increasing order from 1, since
  // each read is smoothed with the one before.
  function analyserReader(samples, sampleRate, fps, settings) {
    const size = settings.fftSize;
    const bins = size / 2;
    const smoothing = settings.smoothingTimeConstant;
    const low = settings.minDecibels;
    const scale = 255 / (settings.maxDecibels === low ? 1 : settings.maxDecibels - low);
    const window = new Float32Array(size);
    for (let i = 0; i < size; i++) {
      const x = i / size;
      window[i] = 0.42 - 0.5 * Math.cos(2 * Math.PI * x) + 0.08 * Math.cos(4 * Math.PI * x);
    }
    const smoothed = new Float32Array(bins);
    const re = new Float64Array(size);
    const im = new Float64Array(size);
    return (frame, levels) => {
      const end = readFrame(frame / fps, sampleRate);
      for (let i = 0; i < size; i++) {
        const at = end - size + i;
        re[i] = Math.fround((at >= 0 && at < samples.length ? samples[at] : 0) * window[i]);
        im[i] = 0;
      }
      transform(re, im);
      const row = frame * bins;
      for (let k = 0; k < bins; k++) {
        const magnitude = Math.hypot(re[k], im[k]) / size;
        let value = Math.fround(smoothing * smoothed[k] + (1 - smoothing) * magnitude);
        if (!Number.isFinite(value)) value = 0;
        smoothed[k] = value;
        const decibels = value ? 20 * Math.log10(value) : low;
        levels[row + k] = Math.min(255, Math.max(0, Math.floor(scale * (decibels - low))));
      }
    };
  }

  // FFmpeg's progress lines ("frame= 349 fps= 76 …", "size= … speed=0.99x").
  const kProgressLine = /^\s*(frame|size)=|\bspeed=\s*[\d.]+x/;

  // The cause of a failed export in one line. A composition that FFmpeg ended badly answers
  // "FFmpeg 错误: " or "FFmpeg 无响应: " and then FFmpeg's last output; when its first line does not
  // already say what ended the run (a signal, no response), the cause is FFmpeg's last line that
  // is neither empty nor a progress line. Any other failure is one line already.
  function failureCause(message) {
    const text = String(message === undefined || message === null ? '' : message);
    const prefix = /^FFmpeg (错误|无响应):[ \t]*/.exec(text);
    if (!prefix) return text.split(/[\r\n]/)[0].trim();
    const head = prefix[0].trim();
    const tail = text.slice(prefix[0].length);
    // A tail cut to its end starts with "..." and a piece of a line, which is left out.
    const pieces = tail.split(/[\r\n]/);
    if (tail.startsWith('...')) pieces.shift();
    const lines = pieces.map((line) => line.trim()).filter((line) => line);
    const first = tail.split(/[\r\n]/)[0].trim();
    if (first && (prefix[1] === '无响应' || first.startsWith('FFmpeg 被信号'))) return head + ' ' + first;
    const said = lines.filter((line) => !kProgressLine.test(line));
    return said.length ? head + ' ' + said[said.length - 1] : head.replace(/:$/, '');
  }


  const logic = {
    sections: kSections, defaultConfig, loadConfig, sliderText,
    parseLRC, lyricIndexAt,
    hexToRgb, rgbToHex, lerp, hslToHex, rgba, fmtTime, durationText, stemOf,
    vibrantColors, newColorCycle, stepColorCycle,
    barBin, barLevel, newIdleBars, stepIdleBars,
    canvasSize, discGeometry, toCanvasPoint, hitTest,
    songSeconds, recordSeconds, isFullRecording, recordProgress, recordType, isMp4Type,
    recordingName, videoTitle,
    kFramesPerBatch, exportFrameCount, frameBatches, seededRandom, exportProgressText, exportProgress,
    batchFailureText, readFrame, analyserLevels, analyserReader, failureCause,
  };
  if (typeof module === 'object' && module.exports) module.exports = logic;
  else root.creatMp4Logic = logic;
})(typeof window === 'undefined' ? globalThis : window);
