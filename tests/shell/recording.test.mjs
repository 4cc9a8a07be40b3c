// The music-video maker's video in the real window. Where the web view's recorder makes a file,
// the page records the canvas, saves the recording into the song's folder and the native side
// converts it with the song into an MP4. Where it cannot (WebKitGTK 2.50 on GStreamer 1.22
// records WebM only from GStreamer 1.24.9 on, and its MP4 needs a fragmenting muxer that Debian
// 12 does not ship: the recorder either refuses to start or hands over no data), the same button
// draws the video frame by frame from a fixed clock and the native side composes the frames with
// the song. Either way the sound in the MP4 starts with its picture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openRealWindow, recordToasts } from './real_window.mjs';
import { residentMegabytes, threadsAndMappings, webProcess } from './processes.mjs';
import { waitFor } from './webdriver.mjs';

function run(program, args) {
  const result = spawnSync(program, args, { encoding: 'utf8', maxBuffer: 64 << 20 });
  assert.equal(result.status, 0, String(result.stderr));
  return result;
}

// Silence with a click, a 30 ms burst of noise, every half second from 0.5 s on.
const kClicks = [0.5, 1, 1.5, 2, 2.5];
function songFolder(folder) {
  mkdirSync(folder, { recursive: true });
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i',
    'aevalsrc=if(gt(t\\,0.4)*lt(mod(t\\,0.5)\\,0.03)\\,0.9*(2*random(0)-1)\\,0):s=44100:d=3',
    join(folder, 'Song.wav')]);
  writeFileSync(join(folder, 'Song.mp4'), 'the service video');
}

// The times at which the picture turns from rest to bars, read from the video's mean brightness.
function pictureOnsets(file) {
  const { stderr } = run('ffmpeg', ['-v', 'info', '-i', file, '-an', '-vf',
    'signalstats,metadata=print:key=lavfi.signalstats.YAVG', '-f', 'null', '-']);
  const frames = [];
  let time = null;
  for (const line of stderr.split('\n')) {
    const at = line.match(/pts_time:([\d.]+)/);
    if (at) time = Number(at[1]);
    const level = line.match(/lavfi\.signalstats\.YAVG=([\d.]+)/);
    if (level && time !== null) frames.push([time, Number(level[1])]);
  }
  const levels = frames.map(([, y]) => y).sort((a, b) => a - b);
  const rest = levels[Math.floor(levels.length * 0.2)];
  const threshold = rest + (levels[levels.length - 1] - rest) * 0.3;
  const onsets = [];
  for (let i = 1; i < frames.length; i++) {
    if (frames[i][1] > threshold && frames[i - 1][1] <= threshold) onsets.push(frames[i][0]);
  }
  return { onsets, frames };
}

// The video beside the song: H.264 at the chosen size, the song's sound, and each click shown
// in the picture within one frame of its sound. `files` is the folder's whole listing after.
function checkVideo(folder, files, framed) {
  assert.deepEqual(readdirSync(folder).sort(), files);
  assert.equal(readFileSync(join(folder, 'Song.mp4'), 'utf8'), 'the service video');

  const output = join(folder, 'Song-MV.mp4');
  const probe = JSON.parse(run('ffprobe', ['-v', 'error', '-count_frames', '-print_format', 'json',
    '-show_streams', output]).stdout);
  const video = probe.streams.find((stream) => stream.codec_type === 'video');
  const audio = probe.streams.find((stream) => stream.codec_type === 'audio');
  assert.equal(video.codec_name, 'h264');
  assert.deepEqual([video.width, video.height], [360, 640]);
  assert.ok(audio, JSON.stringify(probe.streams));
  assert.ok(Math.abs(Number(audio.duration) - 3) < 0.1, audio.duration);
  if (framed) {
    // Drawn at 30 frames a second and ended with the sound: a frame for every 1/30 s of it.
    assert.equal(video.r_frame_rate, '30/1');
    assert.ok(Math.abs(Number(video.duration) - 3) < 0.1, video.duration);
    assert.ok(Math.abs(Number(video.nb_read_frames) - Number(video.duration) * 30) <= 1,
      `${video.nb_read_frames} frames in ${video.duration} s`);
  }

  // The sound in the file is the song from 0, so each click must show in the picture within one
  // frame of the click's time.
  const { onsets, frames } = pictureOnsets(output);
  const frame = 1 / 30;
  const offsets = kClicks.map((click) => Math.min(...onsets.map((onset) => Math.abs(onset - click))));
  const report = JSON.stringify({ onsets, offsets, frames: frames.slice(0, 100) });
  assert.ok(onsets.length >= kClicks.length, report);
  assert.ok(offsets.every((offset) => offset <= frame + 0.005), report);
}

test('the record button makes a video with its song in the real window, recorded or frame by frame', async (t) => {
    const real = await openRealWindow('index.html');
    t.after(() => real.close());
    const { profile, session } = real;
    const call = async (body, ...args) => {
      const answer = await real.executeAsync(`const done = arguments[arguments.length - 1];
        (async () => { ${body} })().then((value) => done({ value }), (error) => done({ error: String(error) }));`, ...args);
      assert.equal(answer.error, undefined, answer.error);
      return answer.value;
    };
    // What the maker and its song stand at, for a message when a wait runs out.
    const state = () => real.execute(`const p = window.creatMp4Page;
      const a = p && p.audioElement;
      return JSON.stringify({ files: p && p.videoFiles, totalTime: p && p.config.totalTime,
        audio: a && { readyState: a.readyState, networkState: a.networkState, error: a.error && a.error.code,
          currentTime: a.currentTime, paused: a.paused },
        record: p && [p.recordState, $('#recordProgressText').text(), $('#recordBtn').text()],
        toasts: window.shownToasts });`);
    const until = async (check, what, timeoutMs) => {
      try {
        return await waitFor(check, what, timeoutMs);
      } catch (error) {
        throw new Error(`${error.message}: ${await state()}`);
      }
    };

    const base = join(profile.home, 'songs');
    const folder = join(base, 'clicks');
    songFolder(folder);
    const id = await call(`const answer = await api.insert('music', { title: 'Clicks', c: 'generate', state: 10,
      audio_id: 'clicks', filename: 'Song', path: arguments[0], style: '' });
      return answer.id;`, base);
    // Test mode's small canvas; no smoothing, so that the bars rise in the frame of the sound.
    // The window is waited for here rather than inside the script, whose time the driver bounds.
    await real.execute(`localStorage.setItem('videoTestMode', 'true');
      localStorage.setItem('playerConfig3', JSON.stringify({ smoothing: 0 }));
      window.shownToasts = [];
      const show = window.msg;
      window.msg = (text) => {
        window.shownToasts.push(text);
        return show(text);
      };
      window.creatMp4MusicId = arguments[0];
      window.creatMp4ItemIndex = 0;
      win('Create Video', './vip/creat_mp4.html', 'creatMp4Win', 1000);
      winReady('creatMp4Win').then(() => window.creatMp4Ready).then(() => { window.makerOpened = true; });`, id);
    await until(() => real.execute('return window.makerOpened === true'), 'the maker to open');
    await until(() => real.execute(`const p = window.creatMp4Page;
      const a = p.audioElement;
      return !!a && a.readyState >= 1 && p.config.totalTime === creatMp4Logic.durationText(a.duration)`),
    'the song to load');
    assert.equal(await real.execute('return creatMp4Page.config.totalTime'), '0:03');

    await real.execute(`$('#recordFps').val('30');
      $('#convertPreset').val('fast');`);
    // A click as a person makes it, so that the song may start without a further gesture.
    await session.click(await session.find('#recordBtn'));
    const outcome = await until(() => real.execute(`const p = creatMp4Page;
      if ($('#convertBtn').text() === '✅ 转换完成' || window.shownToasts.some((t) => t.includes('失败'))) {
        return { road: p.road, toasts: window.shownToasts };
      }
      if (p.road === 'frames' && p.recordState === 'idle' && window.shownToasts.length) {
        return { road: p.road, toasts: window.shownToasts };
      }
      return $('#recordProgressText').text().startsWith('录制失败') && p.recordState === 'idle'
        ? { failed: $('#recordProgressText').text() } : null;`),
    'the video to be made');
    assert.equal(outcome.failed, undefined, outcome.failed);

    if (outcome.road === 'record') {
      assert.deepEqual(outcome.toasts, ['视频已保存: \u2068Song-recording.mp4\u2069', '转换成功！']);
      checkVideo(folder, ['Song-MV.mp4', 'Song-recording.mp4', 'Song.mp4', 'Song.wav'], false);
      return;
    }
    // The web view cannot record: the page made the video frame by frame, said so in its log,
    // left no frames behind and is ready for another video.
    assert.equal(outcome.road, 'frames');
    assert.deepEqual(outcome.toasts, ['视频已保存: \u2068Song-MV.mp4\u2069']);
    assert.ok(profile.stderr().includes('导出方式: 逐帧导出'));
    checkVideo(folder, ['Song-MV.mp4', 'Song.mp4', 'Song.wav'], true);
    assert.deepEqual(JSON.parse(await real.execute(`const p = creatMp4Page;
      return JSON.stringify([$('#recordBtn').text(), $('#recordBtn').prop('disabled'), p.recordState,
        $('#recordProgressText').text()]);`)),
    ['🎥 开始录制', false, 'idle', '视频已保存: Song-MV.mp4']);
  });

// Three exports of a one-minute song at 60 frames a second and 1080 × 1920 in one session: each
// gives the whole video, and the web process ends them with the threads and memory mappings it
// had before the first (a web audio analyser stopped at every frame left a thread's stack behind
// per frame, until the process could map no more), having grown in memory by no more than a
// bound of the decoded song's size and a few batches.
test('one session exports a one-minute song three times at 60 fps without the web process growing', async (t) => {
  const real = await openRealWindow('index.html');
  t.after(() => real.close());
  const { profile, session } = real;
  const seconds = 60;
  const fps = 60;
  const folder = join(profile.home, 'songs', 'minute');
  mkdirSync(folder, { recursive: true });
  // A WAV file, whose decoded length is exactly the song's (an MP3 decodes a little longer).
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i',
    `aevalsrc=0.3*sin(2*PI*(220+110*sin(t))*t)|0.3*sin(2*PI*330*t)*abs(sin(3*t)):s=44100:d=${seconds}`,
    join(folder, 'Song.wav')]);
  // A lyric line every four seconds, outlined as the settings have it by default.
  writeFileSync(join(folder, 'Song.lrc'), Array.from({ length: seconds / 4 },
    (_, i) => `[00:${String(i * 4 % 60).padStart(2, '0')}.00]第 ${i + 1} 行歌词 line ${i + 1}`).join('\n'));
  const id = await real.executeAsync(`const done = arguments[arguments.length - 1];
    api.insert('music', { title: 'Minute', c: 'generate', state: 10, audio_id: 'minute', filename: 'Song',
      path: arguments[0], style: '' }).then((answer) => done(answer.id));`, join(profile.home, 'songs'));
  await real.execute(`localStorage.setItem('videoTestMode', 'false');
    ${recordToasts}
    window.creatMp4MusicId = arguments[0];
    window.creatMp4ItemIndex = 0;
    win('Create Video', './vip/creat_mp4.html', 'creatMp4Win', 1000);
    winReady('creatMp4Win').then(() => window.creatMp4Ready).then(() => { window.makerOpened = true; });`, id);
  await waitFor(() => real.execute('return window.makerOpened === true'), 'the maker to open');
  await waitFor(() => real.execute(`const p = window.creatMp4Page;
    return !!p.road && !!p.audioElement && p.audioElement.readyState >= 1 && p.config.totalTime === '1:00' &&
      p.lyrics.length === 15`),
  'the song to load');
  if (await real.execute('return creatMp4Page.road') !== 'frames') {
    t.skip('this web view records the canvas itself');
    return;
  }
  assert.deepEqual(await real.execute('return [creatMp4Page.W, creatMp4Page.H]'), [1080, 1920]);

  // The program and its web view; the composition's FFmpeg, a process of its own that ends with
  // the composition, is not counted.
  const web = webProcess(profile.pid());
  const processes = () => [profile.pid(), web];
  const start = threadsAndMappings(web);
  const memoryBefore = residentMegabytes(processes());
  // The song decoded as the page holds it: two channels of 32-bit samples.
  const decodedMegabytes = seconds * 44100 * 2 * 4 / (1 << 20);
  const bound = 2 * decodedMegabytes + 300;
  const rounds = [];
  for (let round = 1; round <= 3; round++) {
    const began = Date.now();
    await session.click(await session.find('#recordBtn'));
    let peak = 0;
    await waitFor(async () => {
      peak = Math.max(peak, residentMegabytes(processes()));
      return real.execute(`return creatMp4Page.recordState === 'idle' &&
        (window.shownToasts.length + window.shownErrors.length) >= arguments[0]`, round);
    }, `export ${round}`, 900000);
    assert.deepEqual(await real.execute('return [window.shownToasts, window.shownErrors]'),
      [Array(round).fill('视频已保存: \u2068Song-MV.mp4\u2069'), []]);
    assert.deepEqual(readdirSync(folder).sort(), ['Song-MV.mp4', 'Song.lrc', 'Song.wav']);
    const probe = JSON.parse(run('ffprobe', ['-v', 'error', '-count_packets', '-print_format', 'json',
      '-show_streams', join(folder, 'Song-MV.mp4')]).stdout);
    const video = probe.streams.find((stream) => stream.codec_type === 'video');
    assert.deepEqual([video.codec_name, video.width, video.height, video.r_frame_rate, Number(video.nb_read_packets)],
      ['h264', 1080, 1920, '60/1', seconds * fps]);
    assert.ok(probe.streams.some((stream) => stream.codec_type === 'audio'));
    const now = threadsAndMappings(web);
    rounds.push({ round, seconds: (Date.now() - began) / 1000, growth: peak - memoryBefore, ...now });
  }
  const report = JSON.stringify({ start, memoryBefore, bound, rounds });
  console.log('three exports:', report);
  // The mappings come and go by a few hundred with the allocator; a stack left per frame would
  // add two for each of an export's 3,600 frames. Frame texts the script engine kept until a
  // whole collection would show here as growth of several hundred megabytes.
  for (const { threads, mappings, growth } of rounds) {
    assert.ok(threads <= start.threads + 5 && mappings <= start.mappings + 1000, report);
    assert.ok(growth <= bound, report);
  }
});
