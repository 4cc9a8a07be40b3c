// The music-video maker in the real window: a song folder made by FFmpeg plays under the
// visualiser, the bars move with the sound and the current lyric shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, waitFor } from './webdriver.mjs';
import { screenshot } from './xwindows.mjs';
import { childrenNamed } from './processes.mjs';
import { recordToasts } from './real_window.mjs';
import { levelsBesideAnalyser } from '../pages/maker_levels.mjs';

const ARTIFACTS = join(process.env.MELODANE_BINARY_DIR ?? '.', 'test-artifacts');

const consoleErrors = (output) => output.split('\n').filter((line) => /CONSOLE (?:[A-Z]+ )?ERROR/.test(line));

function ffmpeg(...args) {
  const run = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args]);
  assert.equal(run.status, 0, String(run.stderr));
}

// A tone whose loudness swells and falls twice a second, so that the bars keep moving.
function songFolder(folder) {
  mkdirSync(folder, { recursive: true });
  const tone = ['-f', 'lavfi', '-i', 'aevalsrc=0.8*sin(2*PI*440*t)*abs(sin(2*PI*t)):s=44100:d=20'];
  ffmpeg(...tone, '-b:a', '128k', join(folder, '晴天 Song.mp3'));
  ffmpeg(...tone, join(folder, '晴天 Song.wav'));
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=s=256x256', '-frames:v', '1', join(folder, '晴天 Song.jpeg'));
  writeFileSync(join(folder, '晴天 Song.lrc'), '[00:00.20]第一句歌词 First line\n[00:30.00]Later\n');
}

const run = (session, body, args = []) => session.executeAsync(
  `const done = arguments[arguments.length - 1];
   (async () => { ${body} })().then((value) => done({ value }), (error) => done({ error: String(error) }));`,
  args);

async function value(session, body, args) {
  const answer = await run(session, body, args);
  assert.equal(answer.error, undefined, answer.error);
  return answer.value;
}

// The program started for one test, stopped after it, once its home page's start-up has run.
async function startReady(t) {
  const program = await startProgram();
  t.after(() => program.stop());
  const { session } = program;
  await waitFor(() => session.execute('return document.readyState === "complete" && !!window.appReady'), 'the page');
  await value(session, 'await appReady;');
  return program;
}

test('the maker plays a song under its visualiser with the lyric', async (t) => {
  const { session, profile } = await startReady(t);

  const base = join(profile.home, '我的 歌曲');
  songFolder(join(base, 'abc123'));
  const id = await value(session, `
    const answer = await api.insert('music', { title: '晴天', c: 'generate', state: 10, audio_id: 'abc123',
      filename: '晴天 Song', path: arguments[0], style: '' });
    return answer.id;`, [base]);

  // The disc in the middle of the box, so that a click on the canvas is a click on play; the
  // lyric in a colour the test can count; the small canvas, which a software renderer under
  // Xvfb can draw often enough.
  await value(session, `
    localStorage.setItem('videoTestMode', 'true');
    localStorage.setItem('playerConfig3', JSON.stringify({ discPosY: 50, lyricColor: '#00ff00',
      lyricSize: 30, lyricStrokeWidth: 0, btnSize: 60, titleSize: 24, albumFontSize: 14, timeSize: 16 }));
    window.creatMp4MusicId = arguments[0];
    window.creatMp4ItemIndex = 0;
    win('Create Video', './vip/creat_mp4.html', 'creatMp4Win', 1000);
    await winReady('creatMp4Win');
    await window.creatMp4Ready;`, [id]);
  await waitFor(() => session.execute(`const p = window.creatMp4Page;
    return !!p && !!p.audioElement && p.audioElement.readyState >= 1 && !!p.albumImg && p.lyrics.length === 2`),
  'the song to load');
  assert.equal(await session.execute('return creatMp4Page.config.totalTime'), '0:20');
  assert.deepEqual(await session.execute('return [creatMp4Page.W, creatMp4Page.H]'), [360, 640]);

  await session.click(await session.find('#playerCanvas'));
  await waitFor(() => session.execute('const p = creatMp4Page; return p.isPlaying && p.playTime > 1 && p.currentLyricIndex === 0'),
    'the song to play under its first lyric');

  // The sound reaches the analyser, and the drawn bars follow it from frame to frame.
  const samples = [];
  for (let i = 0; i < 6; i++) {
    samples.push(await value(session, `
      const p = creatMp4Page;
      const frame = p.frameId;
      while (p.frameId === frame) await new Promise((resolve) => setTimeout(resolve, 50));
      await new Promise((resolve) => setTimeout(resolve, 130));
      p.analyser.getByteFrequencyData(p.frequencyData);
      const g = creatMp4Logic.discGeometry(p.config, p.W, p.H);
      // The bars straight above the disc.
      const bars = p.ctx.getImageData(g.cx - 30, g.cy - g.r - 100, 60, 100).data;
      let ink = 0;
      for (let k = 0; k < bars.length; k += 4) ink += bars[k] + bars[k + 1] + bars[k + 2];
      return [Array.from(p.frequencyData).reduce((sum, level) => sum + level, 0), ink];`));
  }
  assert.ok(samples.some(([level]) => level > 0), JSON.stringify(samples));
  assert.ok(new Set(samples.map(([level]) => level)).size > 1, JSON.stringify(samples));
  assert.ok(new Set(samples.map(([, ink]) => ink)).size > 1, JSON.stringify(samples));

  const drawn = await value(session, `
    const p = creatMp4Page;
    const band = p.ctx.getImageData(0, Math.round(p.H * 0.88) - 20, p.W, 40).data;
    let green = 0;
    for (let i = 0; i < band.length; i += 4) if (band[i + 1] > 200 && band[i] < 80 && band[i + 2] < 80) green++;
    return { green, picture: p.canvas.toDataURL('image/png') };`);
  assert.ok(drawn.green > 100, String(drawn.green));

  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, 'shell-maker-canvas.png'), Buffer.from(drawn.picture.split(',')[1], 'base64'));
  screenshot(join(ARTIFACTS, 'shell-maker.png'));
  assert.deepEqual(consoleErrors(profile.stderr()), []);

  // Closing the window ends the song and the loop.
  await value(session, `closeWin('creatMp4Win');
    await new Promise((resolve) => setTimeout(resolve, 600));`);
  assert.equal(await session.execute('return window.creatMp4Page'), null);
});

// The export's video in the real window, where the web view cannot record and the maker draws it
// frame by frame: its sound levels are those of the web view's own analyser; a stopped export
// leaves no frame in the next one's video; a killed FFmpeg ends the export with an error toast
// that says so, and the frames it left are cleared.
test('the frame-by-frame export: its levels, a stop before another export, a killed FFmpeg', async (t) => {
  const { session, profile } = await startReady(t);
  const base = join(profile.home, '我的 歌曲');
  const folder = join(base, 'export');
  songFolder(folder);
  // The WAV alone, whose decoded length is exactly the song's 20 seconds.
  rmSync(join(folder, '晴天 Song.mp3'));
  const id = await value(session, `
    const answer = await api.insert('music', { title: '晴天', c: 'generate', state: 10, audio_id: 'export',
      filename: '晴天 Song', path: arguments[0], style: '' });
    return answer.id;`, [base]);
  await value(session, `
    localStorage.setItem('videoTestMode', 'true');
    localStorage.removeItem('playerConfig3');
    ${recordToasts}
    window.creatMp4MusicId = arguments[0];
    window.creatMp4ItemIndex = 0;
    win('Create Video', './vip/creat_mp4.html', 'creatMp4Win', 1000);
    await winReady('creatMp4Win');
    await window.creatMp4Ready;`, [id]);
  await waitFor(() => session.execute(`const p = window.creatMp4Page;
    return !!p && !!p.road && !!p.audioElement && p.audioElement.readyState >= 1 && p.config.totalTime === '0:20'`),
  'the song to load');
  if (await session.execute('return creatMp4Page.road') !== 'frames') {
    t.skip('this web view records the canvas itself');
    return;
  }
  const ended = (what) => waitFor(() => session.execute('return creatMp4Page.recordState === "idle"'), what, 600000);
  const column = () => session.execute('return [$("#recordBtn").text(), $("#recordProgressText").text()]');
  const probe = (file) => {
    const run = spawnSync('ffprobe', ['-v', 'error', '-count_packets', '-print_format', 'json', '-show_streams', file],
      { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return JSON.parse(run.stdout).streams.find((stream) => stream.codec_type === 'video');
  };
  const frameFiles = () => (existsSync(join(folder, 'frames'))
    ? readdirSync(join(folder, 'frames')).filter((name) => /^frame_\d+\.jpg$/.test(name)) : []);

  // A batch of frames travels as a plain array of texts, not as one JSON text, and stores the
  // same files as the same batch posted as JSON text.
  const jpeg = readFileSync(join(folder, '晴天 Song.jpeg'));
  const posted = await value(session, `
    const [folder, picture] = arguments;
    const frames = ['data:image/jpeg;base64,' + picture, picture];
    let texts = 0;
    const stringify = JSON.stringify;
    JSON.stringify = (...args) => { texts++; return stringify(...args); };
    try {
      const plain = await hostBridge.invoke('save_video_frames', { dirPath: folder + '/plain', batchIndex: 7, frames });
      const plainTexts = texts;
      const asJson = await hostBridge.invoke('save_video_frames',
        Object.assign(Object.create({ inherited: 1 }), { dirPath: folder + '/json', batchIndex: 7, frames }));
      const mixed = await hostBridge.invoke('save_video_frames', { dirPath: folder + '/mixed', batchIndex: 0, frames: [picture, 5] })
        .then(() => 'stored', (error) => String(error));
      return { plain, asJson, plainTexts, mixed };
    } finally {
      JSON.stringify = stringify;
    }`, [join(profile.home, 'posted'), jpeg.toString('base64')]);
  assert.deepEqual([posted.plain, posted.asJson, posted.plainTexts], [{ err: 'ok', saved: 2 }, { err: 'ok', saved: 2 }, 0]);
  assert.match(posted.mixed, /invalid type: integer `5`, expected a string/);
  for (const way of ['plain', 'json']) {
    for (const name of ['frame_00700.jpg', 'frame_00701.jpg']) {
      assert.ok(readFileSync(join(profile.home, 'posted', way, 'frames', name)).equals(jpeg), `${way} ${name}`);
    }
  }

  // The levels of a few seconds at 30 fps beside a web audio analyser of the live one's settings
  // stopped at each frame's moment, as the export read them before.
  const levels = await value(session, `return await (${levelsBesideAnalyser})({ fps: 30, frames: 90, loudFrame: 60 });`);
  console.log('levels beside the web view\'s analyser:', JSON.stringify(levels));
  assert.equal(levels.frames[0], 90);
  assert.ok(levels.largest <= 1 && levels.differing < 90 * 256 / 100 && levels.loud > 0, JSON.stringify(levels));

  // A 60 fps export stopped by a click once three quarters of its frames are drawn, then a 30 fps
  // export: the video holds the 30 fps export's 600 frames and no more. The frames after the
  // three quarters take a while each, as a large canvas's do, so that the click comes in time.
  await session.execute(`const p = creatMp4Page;
    window.exportDrawn = 0;
    const draw = p.drawExportFrame;
    p.drawExportFrame = function (plan, i) {
      window.exportDrawn = i;
      const until = performance.now() + (i >= 900 && plan.fps === 60 ? 20 : 0);
      while (performance.now() < until);
      return draw.call(this, plan, i);
    };
    $('#recordFps').val('60');`);
  await session.click(await session.find('#recordBtn'));
  await waitFor(() => session.execute('return window.exportDrawn >= 900'), 'three quarters of the frames');
  await session.click(await session.find('#recordBtn'));
  await ended('the stop');
  assert.deepEqual(await column(), ['🎥 开始录制', '已停止导出']);
  assert.deepEqual(frameFiles(), []);
  await session.execute('$("#recordFps").val("30");');
  await session.click(await session.find('#recordBtn'));
  await ended('the 30 fps export');
  assert.deepEqual(await session.execute('return [window.shownToasts, window.shownErrors]'),
    [['视频已保存: \u2068晴天_Song-MV.mp4\u2069'], []]);
  const video = probe(join(folder, '晴天_Song-MV.mp4'));
  assert.deepEqual([video.r_frame_rate, Number(video.nb_read_packets)], ['30/1', 600]);
  assert.ok(Math.abs(Number(video.duration) - 20) < 0.01, video.duration);

  // A composition whose FFmpeg is killed.
  await session.execute('$("#recordFps").val("60");');
  await session.click(await session.find('#recordBtn'));
  const [ffmpeg] = await waitFor(() => {
    const found = childrenNamed(profile.pid(), 'ffmpeg');
    return found.length ? found : null;
  }, 'the composition\'s FFmpeg', 600000);
  process.kill(ffmpeg, 'SIGKILL');
  await ended('the failed composition');
  assert.deepEqual(await session.execute('return [window.shownToasts.length, window.shownErrors]'),
    [1, ['导出失败: FFmpeg 错误: FFmpeg 被信号 9 (Killed) 终止']]);
  assert.deepEqual(await column(), ['🎥 开始录制', '导出失败: FFmpeg 错误: FFmpeg 被信号 9 (Killed) 终止']);
  assert.deepEqual(frameFiles(), []);
  assert.deepEqual(consoleErrors(profile.stderr()), []);
});
