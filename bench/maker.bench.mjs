// Figures of the music-video maker in the real window at its full 1080 × 1920 size, each beside
// an anchor measured in the same run:
//   - the preview's frames per second while the song plays, beside a bare canvas of the same size
//     in the same box redrawn with one fill a frame (the web view's own ceiling);
//   - the export's frames rendered and stored per second at 30 fps, beside real time;
//   - the whole export, beside the rendering plus FFmpeg composing the same frames by hand with
//     the composition's own line (the encode alone);
//   - the window's memory while it exports, beside its memory before.
// MAKER_BENCH_SECONDS sets the song's length (240 by default).
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openRealWindow } from '../tests/shell/real_window.mjs';
import { waitFor } from '../tests/shell/webdriver.mjs';

const kSeconds = Number(process.env.MAKER_BENCH_SECONDS || 240);
const kRounds = 3;
const kWindowMs = 4000;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const spread = (values, digits = 1) => `${Math.min(...values).toFixed(digits)}–${Math.max(...values).toFixed(digits)}`;
const row = (what, now, anchor, ratio, range) => console.log(`bench-row: ${what} | ${now} | ${anchor} | ${ratio} | ${range}`);

function run(program, args, options = {}) {
  const result = spawnSync(program, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  if (result.status !== 0) throw new Error(`${program} failed: ${result.stderr}`);
  return result;
}

// The resident memory of the program and all its children (the web view's processes), in MB.
function treeMegabytes(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  let kilobytes = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      kilobytes += Number((status.match(/VmRSS:\s+(\d+)/) || [0, 0])[1]);
    } catch {
      // Gone meanwhile.
    }
    stack.push(...(children.get(pid) || []));
  }
  return kilobytes / 1024;
}

const real = await openRealWindow('index.html');
try {
  const { profile } = real;
  const call = async (body, ...args) => {
    const answer = await real.executeAsync(`const done = arguments[arguments.length - 1];
      (async () => { ${body} })().then((value) => done({ value }), (error) => done({ error: String(error) }));`, ...args);
    if (answer.error) throw new Error(answer.error);
    return answer.value;
  };

  const base = join(profile.home, 'songs');
  const folder = join(base, 'bench');
  mkdirSync(folder, { recursive: true });
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i',
    `aevalsrc=0.3*sin(2*PI*(220+110*sin(t))*t)+0.2*(2*random(0)-1)*lt(mod(t\\,0.5)\\,0.05):s=44100:d=${kSeconds}`,
    '-b:a', '192k', join(folder, 'Song.mp3')]);
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=1000x1000', '-frames:v', '1', join(folder, 'Song.jpg')]);
  writeFileSync(join(folder, 'Song.lrc'), Array.from({ length: Math.ceil(kSeconds / 4) },
    (_, i) => `[${String(Math.floor(i * 4 / 60)).padStart(2, '0')}:${String(i * 4 % 60).padStart(2, '0')}.00]第 ${i + 1} 行歌词 line`).join('\n'));
  const id = await call(`const answer = await api.insert('music', { title: 'Bench', c: 'generate', state: 10,
    audio_id: 'bench', filename: 'Song', path: arguments[0], style: '' });
    return answer.id;`, base);
  await real.execute(`localStorage.setItem('videoTestMode', 'false');
    window.creatMp4MusicId = arguments[0];
    window.creatMp4ItemIndex = 0;
    win('Create Video', './vip/creat_mp4.html', 'creatMp4Win', 1000);
    winReady('creatMp4Win').then(() => window.creatMp4Ready).then(() => { window.makerOpened = true; });`, id);
  await waitFor(() => real.execute('return window.makerOpened === true'), 'the maker to open', 60000);
  await waitFor(() => real.execute(`const p = window.creatMp4Page;
    return !!p && !!p.road && !!p.audioElement && p.audioElement.readyState >= 1 && !!p.albumImg && p.lyrics.length > 0`),
  'the song to load', 60000);

  // ----- Preview: the maker's frames a second while playing, beside a bare canvas -----------------
  await real.execute(`const p = creatMp4Page;
    const bare = document.createElement('canvas');
    bare.width = p.W;
    bare.height = p.H;
    bare.id = 'benchBare';
    bare.style.cssText = 'display:none; width: 270px; height: 480px;';
    p.canvas.after(bare);
    window.benchCount = (ms, step) => new Promise((resolve) => {
      let frames = 0;
      const start = performance.now();
      const tick = (now) => {
        step();
        frames++;
        if (now - start < ms) requestAnimationFrame(tick);
        else resolve(frames * 1000 / (now - start));
      };
      requestAnimationFrame(tick);
    });
    `);
  // A click on the play button as a person makes it, so that the song may start playing: the
  // button sits at the disc's centre, discPosY of the way down the 480 px high box.
  const [playX, playY] = await real.execute(`const p = creatMp4Page;
    const box = p.canvas.getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height * p.config.discPosY / 100)];`);
  await real.session.command('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse',
    parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', origin: 'viewport', x: playX, y: playY },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
  await waitFor(() => real.execute('return creatMp4Page.isPlaying && !creatMp4Page.audioElement.paused'), 'the song to play');
  // The live analyser's levels with the song's time, while the song plays from its start, for a
  // comparison with the export's levels.
  await call(`const p = creatMp4Page;
    window.liveLevels = [];
    const end = performance.now() + 3000;
    await new Promise((resolve) => {
      const tick = (now) => {
        const bytes = new Uint8Array(p.analyser.frequencyBinCount);
        p.analyser.getByteFrequencyData(bytes);
        liveLevels.push([p.audioElement.currentTime, bytes]);
        if (now < end) requestAnimationFrame(tick);
        else resolve();
      };
      requestAnimationFrame(tick);
    });`);
  const maker = [];
  const bare = [];
  for (let round = 0; round < kRounds; round++) {
    maker.push(await call(`const p = creatMp4Page;
      let drawn = 0;
      const draw = p.draw;
      p.draw = function () { drawn++; return draw.call(this); };
      const start = performance.now();
      await new Promise((resolve) => setTimeout(resolve, ${kWindowMs}));
      p.draw = draw;
      return drawn * 1000 / (performance.now() - start);`));
    bare.push(await call(`const p = creatMp4Page;
      cancelAnimationFrame(p.frameId);
      const canvas = document.getElementById('benchBare');
      p.canvas.style.display = 'none';
      canvas.style.display = 'block';
      const ctx = canvas.getContext('2d');
      let hue = 0;
      const fps = await benchCount(${kWindowMs}, () => {
        hue = (hue + 7) % 360;
        ctx.fillStyle = 'hsl(' + hue + ', 60%, 40%)';
        ctx.fillRect(0, 0, canvas.width, canvas.height);
      });
      canvas.style.display = 'none';
      p.canvas.style.display = 'block';
      p.lastTime = 0;
      p.frameId = requestAnimationFrame(p.animateStep);
      return fps;`));
  }
  const ratios = maker.map((value, i) => value / bare[i]);
  row('preview at 1080×1920 while playing (frames/s)', median(maker).toFixed(1),
    `bare canvas, one fill a frame: ${median(bare).toFixed(1)}`, `${median(ratios).toFixed(2)}× (goal ≥ 0.9×)`,
    `maker ${spread(maker)}, bare ${spread(bare)}`);
  await real.execute('const p = creatMp4Page; if (p.isPlaying) p.togglePlay();');

  // ----- Export: rendering, the whole export and the window's memory -------------------------------
  await real.execute(`const p = creatMp4Page;
    $('#recordFps').val('30');
    window.benchTimes = {};
    const plan = p.planExport;
    p.planExport = async function (...args) {
      const start = performance.now();
      const result = await plan.apply(this, args);
      benchTimes.analysis = performance.now() - start;
      benchTimes.frames = result.total;
      window.benchPlan = result;
      return result;
    };
    const store = p.storeFrames;
    p.storeFrames = async function (...args) {
      const start = performance.now();
      const result = await store.apply(this, args);
      benchTimes.store = performance.now() - start;
      return result;
    };
    const realInvoke = window.invoke;
    window.benchSent = 0;
    window.invoke = (command, args) => {
      if (command === 'save_video_frames') benchSent += args.frames.length;
      if (command !== 'compose_video_from_frames') return realInvoke(command, args);
      window.composeArgs = args;
      return new Promise((resolve) => { window.releaseCompose = resolve; }).then(async () => {
        const start = performance.now();
        const answer = await realInvoke(command, args);
        benchTimes.compose = performance.now() - start;
        return answer;
      });
    };
    window.benchStart = performance.now();`);
  // The export starts from a click, as the web view's audio asks for one.
  await real.session.click(await real.session.find('#recordBtn'));
  const before = treeMegabytes(profile.pid());
  const samples = [];
  // Each sample carries how far the rendering stood (the share of frames sent to be stored), so
  // that the memory of the export's first and second halves can be told apart.
  await waitFor(async () => {
    const megabytes = treeMegabytes(profile.pid());
    const state = await real.execute(`if (window.composeArgs) return { done: true };
      if (creatMp4Page.recordState === 'idle') throw new Error($('#recordProgressText').text());
      return { done: false, share: benchTimes.frames ? benchSent / benchTimes.frames : -1 };`);
    samples.push([Date.now(), megabytes, state.done ? 1 : state.share]);
    return state.done;
  }, 'the frames to be stored', 4 * 3600 * 1000);
  const stored = await real.execute('return benchTimes');
  const frames = join(folder, 'frames');
  const copy = join(folder, 'frames_by_hand');
  cpSync(frames, copy, { recursive: true });
  const handStart = process.hrtime.bigint();
  run('ffmpeg', ['-v', 'error', '-y', '-framerate', '30', '-i', 'frame_%05d.jpg', '-i', join(folder, 'Song.mp3'),
    '-c:v', 'libx264', '-preset', 'slow', '-crf', '18', '-c:a', 'copy', '-pix_fmt', 'yuv420p',
    '-movflags', '+faststart', '-shortest', join(folder, 'by_hand.mp4')], { cwd: copy });
  const handMs = Number(process.hrtime.bigint() - handStart) / 1e6;
  rmSync(copy, { recursive: true, force: true });
  await real.execute('window.releaseCompose();');
  await waitFor(() => real.execute('return creatMp4Page.recordState === "idle"'), 'the composition', 4 * 3600 * 1000);
  const times = await real.execute('return benchTimes');
  const toasts = await real.execute('return $("#recordProgressText").text()');

  const renderRate = stored.frames / (stored.store / 1000);
  row(`export rendering, ${stored.frames} frames at 1080×1920, 30 fps (frames rendered and stored/s)`,
    renderRate.toFixed(1), 'real time: 30', `${(renderRate / 30).toFixed(2)}× (goal ≥ 1×)`,
    `sound analysis ${(stored.analysis / 1000).toFixed(1)} s before it`);
  const whole = (times.analysis + times.store + times.compose) / 1000;
  const anchor = (times.analysis + times.store) / 1000 + handMs / 1000;
  row(`whole export of a ${Math.floor(kSeconds / 60)}:${String(kSeconds % 60).padStart(2, '0')} song (s)`,
    whole.toFixed(1), `rendering ${((times.analysis + times.store) / 1000).toFixed(1)} + encode by hand ${(handMs / 1000).toFixed(1)} = ${anchor.toFixed(1)}`,
    `${(whole / anchor).toFixed(2)}× (goal ≤ 1×)`, `composition ${(times.compose / 1000).toFixed(1)} s; ${toasts}`);
  // The export's levels beside what the live analyser gave at the same moments of the song, in
  // byte levels over the bins the bars read; the anchor is how much the export's levels move from
  // one frame to the next.
  const levels = await real.execute(`const plan = benchPlan;
    const bins = Math.floor(256 * plan.config.freqRange / 100);
    const mean = (a, b) => { let sum = 0; for (let k = 0; k < bins; k++) sum += Math.abs(a[k] - b[k]); return sum / bins; };
    const live = [], neighbours = [];
    for (const [t, bytes] of liveLevels) {
      const i = Math.round(t * plan.fps);
      if (i > 0 && i < plan.levels.length) {
        live.push(mean(bytes, plan.levels[i]));
        neighbours.push(mean(plan.levels[i - 1], plan.levels[i]));
      }
    }
    const avg = (v) => v.reduce((x, y) => x + y, 0) / Math.max(1, v.length);
    return { live: avg(live), neighbours: avg(neighbours), count: live.length, smoothing: plan.config.smoothing };`);
  row('export levels beside the live analyser (mean |Δ| of a byte level)', levels.live.toFixed(1),
    `between neighbouring export frames: ${levels.neighbours.toFixed(1)}`, `${(levels.live / levels.neighbours).toFixed(2)}×`,
    `${levels.count} live readings at the preview's own frame rate, smoothing ${levels.smoothing} %`);
  const peak = Math.max(...samples.map(([, mb]) => mb));
  const quarter = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))][1];
  row('window memory while exporting (MB, program and web view)', peak.toFixed(0),
    `before the export: ${before.toFixed(0)}`, `${(peak / before).toFixed(2)}×`,
    `at 25/50/75/100 % of the frames: ${[0.25, 0.5, 0.75, 0.999].map(quarter).map((mb) => mb.toFixed(0)).join(' / ')}`);
  // Memory that grows with the song's length peaks higher in the rendering's second half than in
  // its first; memory that the garbage collector holds in bounds does not.
  const halfPeak = (from, to) => Math.max(0, ...samples.filter(([, , share]) => share >= from && share < to).map(([, mb]) => mb));
  const firstHalf = halfPeak(0, 0.5);
  const secondHalf = halfPeak(0.5, 1);
  row('window memory in the rendering\'s second half (peak MB)', secondHalf.toFixed(0),
    `first half: ${firstHalf.toFixed(0)}`, `${(secondHalf / firstHalf).toFixed(2)}× (goal: no growth with the song's length, ≤ 1×)`,
    `${samples.length} samples; peak ${peak.toFixed(0)}, before ${before.toFixed(0)}`);
} finally {
  await real.close().catch((error) => console.error(String(error)));
}
