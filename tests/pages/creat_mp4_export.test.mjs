// The music-video maker's frame-by-frame export, forced here in a browser that could record: the
// frames drawn from a fixed clock as the preview draws them, the batches stored in the song
// folder, the composition beside the service's own video, and every way it can end early.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openMakerHost, openMaker } from './maker_page.mjs';
import { runTool as run } from './song_files.mjs';
import { levelsBesideAnalyser } from './maker_levels.mjs';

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
const errorToasts = () => page.evaluate(() => window.shownErrors.splice(0));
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
      const pixels = (ctx) => ctx.getImageData(0, 0, p.W, p.H).data;
      const compared = [];
      // Before the first line, in each line, in the burst, and in the song's last frame.
      for (const i of [0, 20, 40, 70, 119]) {
        p.drawExportFrame(plan, i);
        const exported = pixels(plan.ctx);
        const inSong = i < plan.levels.length;
        p.isPlaying = inSong;
        p.playTime = inSong ? i / 30 : 0;
        p.rotation = Math.min(i / 30, plan.duration) * p.config.rotateSpeed;
        p.config.baseColor = plan.config.baseColor;
        p.useRealAudio = true;
        p.analyser.getByteFrequencyData = (bytes) => bytes.set(inSong ? plan.levels[i] : new Uint8Array(256));
        if (!inSong) p.audioSim.f.fill(0);
        p.draw();
        const preview = pixels(p.ctx);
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

  test('the export\'s levels are those a web audio analyser gives when stopped at each frame', async () => {
    songFolder('frames-levels', { mp3: false, wav: true });
    await openSong('frames-levels');
    // The analyser as the export read it before: an offline context that stops at every frame.
    const result = await page.evaluate(levelsBesideAnalyser, { fps: 30, frames: null, loudFrame: 40 });
    assert.deepEqual(result.frames, [120, 120]);
    assert.ok(result.largest <= 1 && result.differing < 120 * 256 / 100, JSON.stringify(result));
    assert.ok(result.loud > 0, JSON.stringify(result));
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

  test('an export ends early, names its cause in one line of an error toast and makes no video', async () => {
    const progress = 'frame=  349 fps= 76 q=26.0 size=    1024kB time=00:00:05.81 bitrate=1443.4kbits/s speed=0.99x';
    const cases = [
      {
        what: 'a batch refused: the frames cannot be written',
        prepare: (folder) => writeFileSync(join(folder, 'frames'), 'in the way'),
        cause: '第 1 批帧未能全部保存 (帧 0–99，保存 0 / 100)',
        cleared: true,
      },
      {
        what: 'no FFmpeg, which removed the frames itself',
        answer: '未找到 FFmpeg',
        cause: '未找到 FFmpeg',
        cleared: false,
      },
      {
        what: 'FFmpeg killed',
        answer: `FFmpeg 错误: FFmpeg 被信号 9 (Killed) 终止\n...speed=0.98x\r${progress}\r${progress}\r`,
        cause: 'FFmpeg 错误: FFmpeg 被信号 9 (Killed) 终止',
        cleared: true,
      },
      {
        what: 'FFmpeg stalled',
        answer: `FFmpeg 无响应: 120 秒没有输出\n${progress}\r`,
        cause: 'FFmpeg 无响应: 120 秒没有输出',
        cleared: true,
      },
      {
        what: 'FFmpeg failed after some progress',
        answer: `FFmpeg 错误: ...=1.0x\r${progress}\r[out#0/mp4] Error muxing a packet\nConversion failed!\n${progress}\n`,
        cause: 'FFmpeg 错误: Conversion failed!',
        cleared: true,
      },
      {
        what: 'no audio in the song folder',
        song: { mp3: false },
        cause: '歌曲文件夹里没有音频文件 (MP3 或 WAV)',
        cleared: false,
      },
    ];
    for (const [index, c] of cases.entries()) {
      const folder = songFolder('frames-fail-' + index, c.song);
      if (c.prepare) c.prepare(folder);
      await openSong('frames-fail-' + index, { audio: !c.song });
      // FFmpeg's own failures are answered here, as the composition would answer them.
      await page.evaluate((answer) => {
        window.sent = [];
        window.logged = [];
        if (!window.plainLog) {
          window.plainLog = console.log;
          console.log = (...parts) => {
            window.logged.push(parts.join(' '));
            return window.plainLog(...parts);
          };
        }
        window.invokeHook = (command, args) => {
          if (command === 'save_video_frames') window.sent.push([args.batchIndex, args.frames.length]);
          return answer && command === 'compose_video_from_frames'
            ? Promise.resolve({ success: false, message: answer, output_path: null }) : null;
        };
      }, c.answer || null);
      await page.click('#creatMp4Win #recordBtn');
      await ended();
      assert.deepEqual(await toasts(), [], c.what);
      assert.deepEqual(await errorToasts(), ['导出失败: ' + c.cause], c.what);
      assert.deepEqual(await column(), ['🎥 开始录制', 'idle', '导出失败: ' + c.cause], c.what);
      assert.ok(!existsSync(join(folder, 'Song-MV.mp4')), c.what);
      assert.ok(!readdirSync(folder).some((name) => name.startsWith('.')), c.what);
      // Stored frames that no composition will use are cleared by an empty first batch.
      const sent = await page.evaluate(() => window.sent);
      assert.deepEqual(sent.filter(([, count]) => count === 0), c.cleared ? [[0, 0]] : [], c.what);
      if (c.cleared) assert.deepEqual(sent.at(-1), [0, 0], c.what);
      // The log keeps the whole text.
      if (c.answer) assert.ok((await page.evaluate(() => window.logged)).some((line) => line.includes(c.answer)), c.what);
    }
  });

  test('a stop is taken within a batch, composes nothing and has the stored frames cleared', async () => {
    const folder = songFolder('frames-stop');
    await openSong('frames-stop');
    await page.evaluate(() => {
      const p = creatMp4Page;
      window.composed = false;
      window.sent = [];
      window.drawn = [];
      // The second batch's frames take a while each, as a large canvas's do, and a click on the
      // button comes once the page has a moment for it after frame 101.
      const draw = p.drawExportFrame;
      p.drawExportFrame = function (plan, i) {
        window.drawn.push(i);
        if (i === 101) setTimeout(() => $('#creatMp4Win #recordBtn').trigger('click'), 0);
        const until = performance.now() + (i >= 100 ? 100 : 0);
        while (performance.now() < until);
        return draw.call(this, plan, i);
      };
      window.invokeHook = (command, args) => {
        if (command === 'compose_video_from_frames') window.composed = true;
        if (command === 'save_video_frames') window.sent.push([args.batchIndex, args.frames.length]);
        return null;
      };
      $('#recordFps').val('30');
    });
    await page.click('#creatMp4Win #recordBtn');
    await ended();
    assert.deepEqual(await column(), ['🎥 开始录制', 'idle', '已停止导出']);
    assert.deepEqual(await toasts(), []);
    const { drawn, sent, composed } = await page.evaluate(() => ({ drawn: window.drawn, sent: window.sent, composed: window.composed }));
    assert.equal(composed, false);
    assert.ok(Math.max(...drawn) < 119, `the whole second batch was drawn: ${drawn.length} frames`);
    // The first batch stored, the second never sent, then the frames cleared.
    assert.deepEqual(sent, [[0, 100], [0, 0]]);
    assert.ok(!existsSync(join(folder, 'Song-MV.mp4')));
  });

  test('a stop during the analysis stores nothing and clears nothing', async () => {
    songFolder('frames-stop-early');
    await openSong('frames-stop-early');
    await page.evaluate(() => {
      window.sent = [];
      window.invokeHook = (command, args) => {
        if (command === 'save_video_frames') window.sent.push([args.batchIndex, args.frames.length]);
        return null;
      };
      const analyse = creatMp4Page.analyseSong;
      creatMp4Page.analyseSong = function (...args) {
        creatMp4Page.stopExport();
        return analyse.apply(this, args);
      };
    });
    await page.click('#creatMp4Win #recordBtn');
    await ended();
    assert.deepEqual(await column(), ['🎥 开始录制', 'idle', '已停止导出']);
    assert.deepEqual(await page.evaluate(() => window.sent), []);
  });
});
