// The music-video maker's frame-by-frame export, forced here in a browser that could record: the
// frames drawn from a fixed clock as the preview draws them, the batches stored in the song
// folder, the composition beside the service's own video, and every way it can end early.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openMakerHost, openMaker } from './maker_page.mjs';
import { runTool as run } from './song_files.mjs';

let host;
let browser;
let page;
let context;
let base;
let errors = [];

// A song folder as the library leaves it: a tone with a loud burst from 1 s to 1.5 s, lyrics,
// and the service's own video beside the song.
function songFolder(songId, { mp3 = true, wav = false } = {}) {
  const folder = join(base, songId);
  mkdirSync(folder, { recursive: true });
  const song = ['-f', 'lavfi', '-i',
    'aevalsrc=0.1*sin(2*PI*440*t)+if(between(t\\,1\\,1.5)\\,0.8*(2*random(0)-1)\\,0):s=44100:d=4'];
  if (mp3) run('ffmpeg', ['-v', 'error', '-y', ...song, '-b:a', '128k', join(folder, 'Song.mp3')]);
  if (wav) run('ffmpeg', ['-v', 'error', '-y', ...song, join(folder, 'Song.wav')]);
  writeFileSync(join(folder, 'Song.lrc'), '[00:00.50]第一行\n[00:02.00]Second line\n');
  writeFileSync(join(folder, 'Song.mp4'), 'the service video');
  return folder;
}

async function openSong(songId, { audio = true } = {}) {
  const id = await page.evaluate((data) => api.insert('music', data).then((answer) => answer.id), {
    title: 'Row title', c: 'generate', state: 10, audio_id: songId, filename: 'Song', path: base, style: '',
  });
  await openMaker(page, id, 'frames');
  await page.waitForFunction((withAudio) => {
    const p = window.creatMp4Page;
    if (!p || p.road !== 'frames' || p.lyrics.length !== 2) return false;
    return withAudio ? Boolean(p.audioElement && p.config.totalTime === '0:04') : true;
  }, audio);
}

// The toasts shown since the last look.
const toasts = () => page.evaluate(() => window.shownToasts.splice(0));
const column = () => page.evaluate(() => [$('#recordBtn').text(), creatMp4Page.recordState, $('#recordProgressText').text()]);
const ended = () => page.waitForFunction(() => creatMp4Page.recordState === 'idle', null, { timeout: 120000 });

before(async () => {
  ({ host, browser, context, page, errors } = await openMakerHost());
  await page.evaluate(() => {
    // Each test may answer or hold a command here; every other call goes through.
    window.realInvoke = window.invoke;
    window.invokeHook = null;
    window.invoke = (command, args) =>
      (window.invokeHook ? window.invokeHook(command, args) : null) || window.realInvoke(command, args);
  });
  base = join(host.home, 'songs');
});

after(async () => {
  await context?.close();
  await browser?.close();
  await host?.stop();
  assert.deepEqual(errors, []);
});

describe('frame-by-frame export', () => {
  test('an exported frame is the preview of its moment, drawn with the levels of that moment', async () => {
    songFolder('frames-match');
    await openSong('frames-match');
    const result = await page.evaluate(async () => {
      const p = creatMp4Page;
      p.config.randomColor = true;
      p.config.colorSpeed = 10;
      const plan = await p.planExport(30);
      const pixels = () => p.ctx.getImageData(0, 0, p.W, p.H).data;
      const compared = [];
      // Before the first line, in each line, in the burst, and in the song's last frame.
      for (const i of [0, 20, 40, 70, 119]) {
        p.drawExportFrame(plan, i);
        const exported = pixels();
        const inSong = i < plan.levels.length;
        p.isPlaying = inSong;
        p.playTime = inSong ? i / 30 : 0;
        p.rotation = Math.min(i / 30, plan.duration) * p.config.rotateSpeed;
        p.config.baseColor = plan.config.baseColor;
        p.useRealAudio = true;
        p.analyser.getByteFrequencyData = (bytes) => bytes.set(inSong ? plan.levels[i] : new Uint8Array(256));
        if (!inSong) p.audioSim.f.fill(0);
        p.draw();
        const preview = pixels();
        let differing = 0;
        for (let k = 0; k < preview.length; k++) if (preview[k] !== exported[k]) differing++;
        compared.push({ i, differing, energy: inSong ? plan.levels[i].reduce((sum, byte) => sum + byte, 0) : 0 });
      }
      return { compared, total: plan.total, inSong: plan.levels.length, colour: plan.config.baseColor };
    });
    assert.deepEqual(result.compared.map(({ i, differing }) => [i, differing]),
      [[0, 0], [20, 0], [40, 0], [70, 0], [119, 0]], JSON.stringify(result));
    // The song's four seconds at 30 frames, each with its levels; the burst fills far more of
    // the spectrum than the tone, and the colour has moved on.
    assert.deepEqual([result.total, result.inSong], [120, 120]);
    const energy = Object.fromEntries(result.compared.map((row) => [row.i, row.energy]));
    assert.equal(energy[0], 0);
    assert.ok(energy[40] > 2 * energy[20] && energy[20] > 0, JSON.stringify(energy));
    assert.notEqual(result.colour, '#e481a2');
  });

  test('a WAV-only song is stored in batches and composed beside the service video, which stays', async () => {
    const folder = songFolder('frames-wav', { mp3: false, wav: true });
    await openSong('frames-wav');
    await page.evaluate(() => {
      window.batches = [];
      window.invokeHook = (command, args) => {
        if (command === 'save_video_frames') window.batches.push([args.batchIndex, args.frames.length]);
        if (command === 'compose_video_from_frames') window.composed = args;
        return null;
      };
      $('#recordFps').val('30');
    });
    await page.click('#creatMp4Win #recordBtn');
    await ended();
    assert.deepEqual(await toasts(), ['视频已保存: \u2068Song-MV.mp4\u2069']);
    assert.deepEqual(await column(), ['🎥 开始录制', 'idle', '视频已保存: Song-MV.mp4']);
    assert.deepEqual(await page.evaluate(() => window.batches), [[0, 100], [1, 20]]);
    const composed = await page.evaluate(() => window.composed);
    assert.deepEqual(composed, { dirPath: folder, title: 'Song-MV', audioPath: join(folder, 'Song.wav'),
      fps: 30, totalFrames: 120 });
    assert.deepEqual(readdirSync(folder).sort(), ['Song-MV.mp4', 'Song.lrc', 'Song.mp4', 'Song.wav']);
    assert.equal(readFileSync(join(folder, 'Song.mp4'), 'utf8'), 'the service video');
    const probe = JSON.parse(run('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams',
      join(folder, 'Song-MV.mp4')]));
    const video = probe.streams.find((stream) => stream.codec_type === 'video');
    assert.deepEqual([video.codec_name, video.width, video.height, video.r_frame_rate], ['h264', 360, 640, '30/1']);
    assert.equal(probe.streams.find((stream) => stream.codec_type === 'audio').codec_name, 'aac');
  });

  test('an export ends early, names its cause and makes no video, whatever stops it', async () => {
    const cases = [
      {
        what: 'a batch refused: the frames cannot be written',
        prepare: (folder) => writeFileSync(join(folder, 'frames'), 'in the way'),
        message: '转换失败: 第 1 批帧未能全部保存 (帧 0–99，保存 0 / 100)',
      },
      {
        what: 'no FFmpeg',
        noFfmpeg: true,
        message: '转换失败: 未找到 FFmpeg',
      },
      {
        what: 'no audio in the song folder',
        song: { mp3: false },
        message: '转换失败: 歌曲文件夹里没有音频文件 (MP3 或 WAV)',
      },
    ];
    for (const [index, c] of cases.entries()) {
      const folder = songFolder('frames-fail-' + index, c.song);
      if (c.prepare) c.prepare(folder);
      await openSong('frames-fail-' + index, { audio: !c.song });
      // FFmpeg is found wherever the system keeps it, so its absence is answered here.
      await page.evaluate((noFfmpeg) => {
        window.invokeHook = noFfmpeg ? (command) => (command === 'compose_video_from_frames'
          ? Promise.resolve({ success: false, message: '未找到 FFmpeg', output_path: null }) : null) : null;
      }, Boolean(c.noFfmpeg));
      await page.click('#creatMp4Win #recordBtn');
      await ended();
      assert.deepEqual(await toasts(), [c.message], c.what);
      assert.deepEqual(await column(), ['🎥 开始录制', 'idle', '导出失败: ' + c.message.slice('转换失败: '.length)], c.what);
      assert.ok(!existsSync(join(folder, 'Song-MV.mp4')), c.what);
      assert.ok(!readdirSync(folder).some((name) => name.startsWith('.')), c.what);
    }
  });

  test('a stop between batches composes nothing and leaves the stored frames for the next export', async () => {
    const folder = songFolder('frames-stop');
    await openSong('frames-stop');
    await page.evaluate(() => {
      window.composed = false;
      window.held = new Promise((resolve) => { window.release = resolve; });
      window.invokeHook = (command, args) => {
        if (command === 'compose_video_from_frames') window.composed = true;
        if (command === 'save_video_frames' && args.batchIndex === 0) {
          return window.held.then(() => window.realInvoke(command, args));
        }
        return null;
      };
      $('#recordFps').val('30');
    });
    await page.click('#creatMp4Win #recordBtn');
    await page.waitForFunction(() => $('#recordProgressText').text().startsWith('渲染帧 100 / 120'));
    assert.equal(await page.evaluate(() => $('#recordBtn').text()), '⏹️ 停止录制');
    await page.click('#creatMp4Win #recordBtn');
    await page.evaluate(() => window.release());
    await ended();
    assert.deepEqual(await column(), ['🎥 开始录制', 'idle', '已停止导出']);
    assert.deepEqual(await toasts(), []);
    assert.equal(await page.evaluate(() => window.composed), false);
    assert.ok(!existsSync(join(folder, 'Song-MV.mp4')));
    assert.equal(readdirSync(join(folder, 'frames')).length, 100);
  });
});
