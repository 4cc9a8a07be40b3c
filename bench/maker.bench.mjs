// Figures of the music-video maker in the real window at its full 1080 × 1920 size, each beside
// an anchor measured in the same run:
//   - the preview's frames per second while the song plays, beside a bare canvas of the same size
//     in the same box redrawn with one fill a frame (the web view's own ceiling);
//   - the web process's threads and memory mappings after ten one-minute exports at 60 fps,
//     beside those before its first export;
//   - for each export (a 4-minute song at 30 fps and an 8-minute song at 60 fps by default):
//     the frames rendered and stored per second, beside real time and beside the bare drawing
//     and JPEG encoding of the same frames with nothing sent; the growth of the program and its
//     web view while it renders, beside a bound of twice the decoded song plus 300 MB; the peak
//     of the rendering's second half beside its first half's;
//   - the first export whole, beside its rendering plus FFmpeg composing the same frames by hand
//     with the composition's own line (the encode alone).
// MAKER_BENCH_EXPORTS lists the exports as seconds:fps pairs ("240:30,480:60");
// MAKER_BENCH_LEAK_EXPORTS sets how many one-minute exports the thread count follows (10).
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openRealWindow } from '../tests/shell/real_window.mjs';
import { waitFor } from '../tests/shell/webdriver.mjs';
import { descendants, residentMegabytes, threadsAndMappings, webProcess } from '../tests/shell/processes.mjs';

const kExports = (process.env.MAKER_BENCH_EXPORTS ?? '240:30,480:60').split(',').filter(Boolean)
  .map((pair) => pair.split(':').map(Number)).map(([seconds, fps]) => ({ seconds, fps }));
const kLeakExports = Number(process.env.MAKER_BENCH_LEAK_EXPORTS ?? 10);
// The frames of each export that its anchor draws and encodes again.
const kAnchorFrames = 3000;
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

const real = await openRealWindow('index.html');
try {
  const { profile } = real;
  const call = async (body, ...args) => {
    const answer = await real.executeAsync(`const done = arguments[arguments.length - 1];
      (async () => { ${body} })().then((value) => done({ value }), (error) => done({ error: String(error) }));`, ...args);
    if (answer.error) throw new Error(answer.error);
    return answer.value;
  };
  // The program and its web view, as the memory figures count them, and everything else the
  // program started (the web view's network process and the like), shown beside them.
  const counted = () => {
    const web = webProcess(profile.pid());
    return [profile.pid(), web];
  };
  const tree = () => residentMegabytes(counted());
  const rest = () => residentMegabytes(descendants(profile.pid()).filter((pid) => !counted().includes(pid)));
  const clickRecord = async () => real.session.click(await real.session.find('#recordBtn'));

  // A song of `seconds` in a folder of its own, with a cover and a lyric every four seconds.
  const base = join(profile.home, 'songs');
  const songs = new Map();
  const addSong = async (seconds) => {
    if (songs.has(seconds)) return songs.get(seconds);
    const folder = join(base, `bench${seconds}`);
    mkdirSync(folder, { recursive: true });
    run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i',
      `aevalsrc=0.3*sin(2*PI*(220+110*sin(t))*t)+0.2*(2*random(0)-1)*lt(mod(t\\,0.5)\\,0.05):s=44100:d=${seconds}`,
      '-ac', '2', '-b:a', '192k', join(folder, 'Song.mp3')]);
    run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=1000x1000', '-frames:v', '1', join(folder, 'Song.jpg')]);
    writeFileSync(join(folder, 'Song.lrc'), Array.from({ length: Math.ceil(seconds / 4) },
      (_, i) => `[${String(Math.floor(i * 4 / 60)).padStart(2, '0')}:${String(i * 4 % 60).padStart(2, '0')}.00]第 ${i + 1} 行歌词 line`).join('\n'));
    const id = await call(`const answer = await api.insert('music', { title: 'Bench', c: 'generate', state: 10,
      audio_id: arguments[1], filename: 'Song', path: arguments[0], style: '' });
      return answer.id;`, base, `bench${seconds}`);
    const song = { id, folder, seconds };
    songs.set(seconds, song);
    return song;
  };
  // Opens the maker on a song, with the export's steps timed and its composition either held
  // (for the encode by hand beside it) or answered at once without FFmpeg.
  const openSong = async (song) => {
    await real.execute(`localStorage.setItem('videoTestMode', 'false');
      window.makerOpened = false;
      window.creatMp4MusicId = arguments[0];
      window.creatMp4ItemIndex = 0;
      win('Create Video', './vip/creat_mp4.html', 'creatMp4Win', 1000);
      winReady('creatMp4Win').then(() => window.creatMp4Ready).then(() => { window.makerOpened = true; });`, song.id);
    await waitFor(() => real.execute('return window.makerOpened === true'), 'the maker to open', 60000);
    await waitFor(() => real.execute(`const p = window.creatMp4Page;
      return !!p && !!p.road && !!p.audioElement && p.audioElement.readyState >= 1 && !!p.albumImg &&
        p.lyrics.length > 0 && p.config.totalTime === arguments[0]`, `${Math.floor(song.seconds / 60)}:${String(song.seconds % 60).padStart(2, '0')}`),
    'the song to load', 60000);
    await real.execute(`const p = creatMp4Page;
      window.benchTimes = {};
      window.benchSent = 0;
      window.benchSends = [];
      window.composeArgs = null;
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
        benchTimes.storeStart = start;
        const result = await store.apply(this, args);
        benchTimes.store = performance.now() - start;
        return result;
      };
      if (!window.realInvoke) {
        window.realInvoke = window.invoke;
        window.invoke = (command, args) => {
          if (command === 'save_video_frames') {
            benchSent += args.frames.length;
            benchSends.push([benchSent, performance.now()]);
          }
          if (command !== 'compose_video_from_frames') return realInvoke(command, args);
          window.composeArgs = args;
          if (window.benchCompose === 'stub') {
            return Promise.resolve({ success: true, message: '视频生成成功', output_path: args.dirPath + '/' + args.title + '.mp4' });
          }
          return new Promise((resolve) => { window.releaseCompose = resolve; }).then(async () => {
            const start = performance.now();
            const answer = await realInvoke(command, args);
            benchTimes.compose = performance.now() - start;
            return answer;
          });
        };
      }`);
  };
  const exportOnce = async (fps, compose) => {
    await real.execute('$("#recordFps").val(arguments[0]); window.benchCompose = arguments[1];', String(fps), compose);
    const before = tree();
    const restBefore = rest();
    let restPeak = restBefore;
    await clickRecord();
    const samples = [];
    await waitFor(async () => {
      const megabytes = tree();
      restPeak = Math.max(restPeak, rest());
      const state = await real.execute(`if (window.composeArgs) return { done: true };
        if (creatMp4Page.recordState === 'idle') throw new Error($('#recordProgressText').text());
        return { done: false, share: benchTimes.frames ? benchSent / benchTimes.frames : -1 };`);
      samples.push([Date.now(), megabytes, state.done ? 1 : state.share]);
      return state.done;
    }, 'the frames to be stored', 4 * 3600 * 1000);
    return { before, samples, restBefore, restPeak };
  };

  const first = await addSong(kExports.length ? kExports[0].seconds : 60);
  await openSong(first);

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

  // ----- Threads and mappings of the web process over many exports --------------------------------
  const web = webProcess(profile.pid());
  const start = threadsAndMappings(web);
  if (kLeakExports > 0) {
    await openSong(await addSong(60));
    for (let round = 0; round < kLeakExports; round++) {
      await exportOnce(60, 'stub');
      await waitFor(() => real.execute('return creatMp4Page.recordState === "idle"'), 'the export to end', 3600 * 1000);
    }
    const after = threadsAndMappings(web);
    row(`web process after ${kLeakExports} one-minute exports at 60 fps (threads / mappings)`,
      `${after.threads} / ${after.mappings}`, `before the first export: ${start.threads} / ${start.mappings}`,
      `+${after.threads - start.threads} / +${after.mappings - start.mappings} (goal: within a handful)`,
      `${kLeakExports * 3600} frames; compositions answered without FFmpeg`);
  }

  // ----- Exports: rendering beside the bare drawing, memory beside the decoded song ---------------
  for (const [index, { seconds, fps }] of kExports.entries()) {
    const song = await addSong(seconds);
    await openSong(song);
    const composeWhole = index === 0;
    const { before, samples, restBefore, restPeak } = await exportOnce(fps, composeWhole ? 'hold' : 'stub');
    const stored = await real.execute('return benchTimes');
    const sends = await real.execute('return benchSends');
    const label = `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')} song at ${fps} fps`;

    // The same frames drawn and encoded once more, with nothing kept or sent.
    const anchorFrames = Math.min(kAnchorFrames, stored.frames);
    // Started here and polled, since it takes longer than the driver waits for one script.
    await real.execute(`const p = creatMp4Page;
      const plan = benchPlan;
      plan.cycle = creatMp4Logic.newColorCycle();
      plan.random = creatMp4Logic.seededRandom(20260101);
      plan.colourFrame = -1;
      window.benchAnchorMs = null;
      (async () => {
        const start = performance.now();
        for (let i = 0; i < arguments[0]; i++) {
          p.drawExportFrame(plan, i);
          plan.canvas.toDataURL('image/jpeg', 0.92);
          if (i % 50 === 49) await new Promise((resolve) => setTimeout(resolve, 0));
        }
        window.benchAnchorMs = performance.now() - start;
      })();`, anchorFrames);
    const anchorMs = await waitFor(() => real.execute('return window.benchAnchorMs'), 'the bare drawing', 3600 * 1000);
    const sentBy = sends.find(([count]) => count >= anchorFrames);
    const roadRate = anchorFrames / ((sentBy[1] - stored.storeStart) / 1000);
    const anchorRate = anchorFrames / (anchorMs / 1000);
    const renderRate = stored.frames / (stored.store / 1000);
    row(`export rendering, ${stored.frames} frames of a ${label} (frames rendered and stored/s)`,
      renderRate.toFixed(1), `real time: ${fps}; bare drawing and JPEG encoding of its first ${anchorFrames} frames: ${anchorRate.toFixed(1)}`,
      `${(renderRate / fps).toFixed(2)}× real time; first ${anchorFrames} frames ${roadRate.toFixed(1)}/s = ${(anchorRate / roadRate - 1) >= 0 ? '+' : ''}${((anchorRate / roadRate - 1) * 100).toFixed(0)} % time over the bare work (goal ≤ +10 %)`,
      `sound analysis ${(stored.analysis / 1000).toFixed(1)} s before it`);

    const decoded = seconds * 44100 * 2 * 4 / (1 << 20);
    const bound = 2 * decoded + 300;
    const peak = Math.max(...samples.map(([, mb]) => mb));
    const quarter = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))][1];
    row(`growth of the program and its web view exporting a ${label} (MB, peak − before)`, (peak - before).toFixed(0),
      `2 × decoded song (${decoded.toFixed(0)} MB) + 300 = ${bound.toFixed(0)}`, `${((peak - before) / bound).toFixed(2)}× the bound (goal ≤ 1×)`,
      `before ${before.toFixed(0)}; at 25/50/75/100 % of the frames: ${[0.25, 0.5, 0.75, 0.999].map(quarter).map((mb) => mb.toFixed(0)).join(' / ')}; ` +
      `the program's other processes ${restBefore.toFixed(0)} → peak ${restPeak.toFixed(0)}`);
    // Memory that grows with the song's length peaks higher in the rendering's second half than
    // in its first; memory that stays bounded does not.
    const halfPeak = (from, to) => Math.max(0, ...samples.filter(([, , share]) => share >= from && share < to).map(([, mb]) => mb));
    const firstHalf = halfPeak(0, 0.5);
    const secondHalf = halfPeak(0.5, 1);
    row(`memory in the rendering's second half, ${label} (peak MB)`, secondHalf.toFixed(0),
      `first half: ${firstHalf.toFixed(0)}`, `${(secondHalf / firstHalf).toFixed(2)}× (goal ≤ 1.1×)`,
      `${samples.length} samples`);

    if (composeWhole) {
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
      const frames = join(song.folder, 'frames');
      const copy = join(song.folder, 'frames_by_hand');
      cpSync(frames, copy, { recursive: true });
      const handStart = process.hrtime.bigint();
      run('ffmpeg', ['-v', 'error', '-y', '-framerate', String(fps), '-i', 'frame_%05d.jpg', '-i', join(song.folder, 'Song.mp3'),
        '-c:v', 'libx264', '-preset', 'slow', '-crf', '18', '-c:a', 'copy', '-pix_fmt', 'yuv420p',
        '-movflags', '+faststart', '-shortest', join(song.folder, 'by_hand.mp4')], { cwd: copy });
      const handMs = Number(process.hrtime.bigint() - handStart) / 1e6;
      rmSync(copy, { recursive: true, force: true });
      await real.execute('window.releaseCompose();');
      await waitFor(() => real.execute('return creatMp4Page.recordState === "idle"'), 'the composition', 4 * 3600 * 1000);
      const times = await real.execute('return benchTimes');
      const text = await real.execute('return $("#recordProgressText").text()');
      const whole = (times.analysis + times.store + times.compose) / 1000;
      const anchor = (times.analysis + times.store) / 1000 + handMs / 1000;
      row(`whole export of the ${label} (s)`, whole.toFixed(1),
        `rendering ${((times.analysis + times.store) / 1000).toFixed(1)} + encode by hand ${(handMs / 1000).toFixed(1)} = ${anchor.toFixed(1)}`,
        `${(whole / anchor).toFixed(2)}× (goal ≤ 1×)`, `composition ${(times.compose / 1000).toFixed(1)} s; ${text}`);
    } else {
      await waitFor(() => real.execute('return creatMp4Page.recordState === "idle"'), 'the export to end', 3600 * 1000);
    }
  }
} finally {
  await real.close().catch((error) => console.error(String(error)));
}
