// The music-video maker's recording: the recorder, the save into the song folder in parts, the
// conversion, and the download when there is no folder. Real time: the recorder runs on its own.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openMakerHost, openMaker as openMakerWindow } from './maker_page.mjs';
import { runTool as run } from './song_files.mjs';

let host;
let browser;
let page;
let context;
let base;
let errors = [];

// A song folder as the library leaves it, with the service's own video beside the song.
function songFolder(songId) {
  const folder = join(base, songId);
  mkdirSync(folder, { recursive: true });
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=4', join(folder, 'Song.wav')]);
  writeFileSync(join(folder, 'Song.mp4'), 'the service video');
  return folder;
}

async function openSong(songId) {
  const id = await page.evaluate((data) => api.insert('music', data).then((answer) => answer.id), {
    title: 'Row title', c: 'generate', state: 10, audio_id: songId, filename: 'Song', path: base, style: '',
  });
  await openMaker(id);
  await page.waitForFunction(() => {
    const p = window.creatMp4Page;
    return p && p.audioElement && p.audioElement.readyState >= 1 && p.config.totalTime === '0:04';
  });
}

// The recording road, whatever the trial recording would find on a busy machine; the trial
// itself is tested with stand-in recorders below.
const openMaker = (musicId, road = 'record') => openMakerWindow(page, musicId, road);

// The toasts shown since the last look; a toast closes itself after a while, so they are counted
// as they are shown.
const toasts = () => page.evaluate(() => window.shownToasts.splice(0));
const button = () => page.evaluate(() => [$('#recordBtn').text(), creatMp4Page.recordState]);

before(async () => {
  ({ host, browser, context, page, errors } = await openMakerHost({ acceptDownloads: true, consoleErrors: true }));
  base = join(host.home, 'songs');
});

after(async () => {
  await context?.close();
  await browser?.close();
  await host?.stop();
});

describe('recording into the song folder', () => {
  test('a whole recording is saved as WebM and converted beside, never over, the service video', async () => {
    const folder = songFolder('whole');
    await openSong('whole');
    // A short song, so that the recording (its length plus one second) ends by itself.
    await page.evaluate(() => {
      creatMp4Page.config.totalTime = '0:01';
      $('#convertPreset').val('fast');
    });
    await page.click('#creatMp4Win #recordBtn');
    assert.deepEqual(await button(), ['⏹️ 停止录制', 'recording']);
    await page.waitForFunction(() => $('#convertBtn').text() === '✅ 转换完成', null, { timeout: 120000 });
    assert.deepEqual(await button(), ['🎥 开始录制', 'idle']);
    assert.deepEqual(await toasts(), ['视频已保存: \u2068Song.webm\u2069', '转换成功！']);

    assert.deepEqual(readdirSync(folder).sort(), ['Song-MV.mp4', 'Song.mp4', 'Song.wav', 'Song.webm']);
    assert.equal(readFileSync(join(folder, 'Song.mp4'), 'utf8'), 'the service video');
    assert.equal(readFileSync(join(folder, 'Song.webm')).subarray(0, 4).toString('hex'), '1a45dfa3');
    const probe = JSON.parse(run('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams',
      join(folder, 'Song-MV.mp4')]));
    const video = probe.streams.find((stream) => stream.codec_type === 'video');
    assert.equal(video.codec_name, 'h264');
    assert.deepEqual([video.width, video.height], [360, 640]);
    assert.ok(probe.streams.some((stream) => stream.codec_type === 'audio'));
    // The recorder stamps frames in milliseconds and names no frame rate: the MP4 keeps the
    // recorded frames instead of a copied frame for every millisecond.
    const frames = (path) => Number(JSON.parse(run('ffprobe', ['-v', 'error', '-count_frames',
      '-select_streams', 'v', '-show_entries', 'stream=nb_read_frames', '-print_format', 'json', path]))
      .streams[0].nb_read_frames);
    const recorded = frames(join(folder, 'Song.webm'));
    assert.ok(recorded > 0 && frames(join(folder, 'Song-MV.mp4')) <= recorded + 1, `${recorded} frames recorded`);
  });

  test('a recording stopped early takes a time-stamped name, and clicks while it stops are ignored', async () => {
    const folder = songFolder('short');
    await openSong('short');
    // A recording counts as whole from two seconds short of the song's length, and that is judged
    // when the file is saved; a longer song keeps a busy machine's slow stop well short of it.
    await page.evaluate(() => {
      creatMp4Page.config.totalTime = '0:10';
    });
    await page.click('#creatMp4Win #recordBtn');
    await page.waitForFunction(() => creatMp4Page.recordStartTime && Date.now() - creatMp4Page.recordStartTime >= 1000);
    const stopping = await page.evaluate(() => {
      $('#recordBtn').trigger('click');
      $('#recordBtn').trigger('click');
      window.stoppedAt = new Date();
      return [$('#recordBtn').text(), creatMp4Page.recordState];
    });
    assert.deepEqual(stopping, ['⏹️ 停止录制', 'stopping']);
    await page.waitForFunction(() => window.shownToasts.length > 0);
    const stamp = await page.evaluate(() => [stoppedAt.getUTCHours(), stoppedAt.getUTCMinutes(), stoppedAt.getUTCSeconds()]
      .map((n) => String(n).padStart(2, '0')).join(''));
    const saved = readdirSync(folder).filter((name) => name.endsWith('.webm'));
    assert.equal(saved.length, 1);
    assert.match(saved[0], /^Song-\d{6}\.webm$/);
    assert.ok(Math.abs(Number(saved[0].slice(5, 11)) - Number(stamp)) <= 1, saved[0] + ' ' + stamp);
    assert.deepEqual(await toasts(), ['视频已保存: \u2068' + saved[0] + '\u2069']);
    // Not the whole song: nothing converted, and no earlier whole recording to offer.
    assert.deepEqual(await button(), ['🎥 开始录制', 'idle']);
    assert.equal(await page.locator('#convertBtn').count(), 0);
    assert.ok(!readdirSync(folder).some((name) => name.includes('MV') || name.startsWith('.')));

    // The next opening finds the whole recording of the first test and offers to convert it.
    await openSong('whole');
    await page.waitForFunction(() => $('#convertBtn').text() === '🔄 转换为 MP4');
  });

  test('without a song folder the recording is downloaded under its file-stem name', async () => {
    await toasts();
    for (const [songName, expected] of [['My: "Song"', 'My_Song.webm'], ['', 'video.webm']]) {
      await openMaker(0);
      await page.evaluate((name) => {
        creatMp4Page.config.songName = name;
        creatMp4Page.config.totalTime = '0:01';
      }, songName);
      const download = page.waitForEvent('download', { timeout: 30000 });
      await page.click('#creatMp4Win #recordBtn');
      assert.equal((await download).suggestedFilename(), expected);
      assert.deepEqual(await toasts(), []);
    }
    assert.deepEqual(errors, []);
  });
});

describe('the recorder', () => {
  // A stand-in recorder that supports the given types and refuses some in its constructor.
  const fakeRecorder = (supported, refused) => page.evaluate(([types, refusedTypes]) => {
    window.madeWith = [];
    window.MediaRecorder = class {
      static isTypeSupported(type) {
        return types.includes(type);
      }

      constructor(stream, options) {
        window.madeWith.push(options.mimeType || '');
        if (refusedTypes.includes(options.mimeType || '')) throw new Error('NotSupportedError');
        this.state = 'inactive';
        this.mimeType = options.mimeType || 'video/mp4';
      }

      start() {
        this.state = 'recording';
        setTimeout(() => this.onstart && this.onstart(), 0);
      }

      stop() {
        this.state = 'inactive';
        setTimeout(() => this.onstop && this.onstop(), 0);
      }
    };
  }, [supported, refused]);

  test('an opening records where a trial recording hands over data, else makes its videos frame by frame', async () => {
    // Each stand-in is made in the page, where the maker's trial finds it.
    const cases = [
      { what: 'a recorder that hands over data', road: 'record', make: `window.MediaRecorder = class {
          static isTypeSupported() { return true; }
          constructor() { this.state = 'inactive'; }
          start() {
            this.state = 'recording';
            setTimeout(() => this.ondataavailable && this.ondataavailable({ data: new Blob(['x']) }), 0);
          }
          stop() { this.state = 'inactive'; }
        }` },
      { what: 'no recorder', make: 'delete window.MediaRecorder' },
      { what: 'no recording type', make: 'window.MediaRecorder = class { static isTypeSupported() { return false; } }' },
      { what: 'a constructor that refuses', make: `window.MediaRecorder = class {
          static isTypeSupported() { return true; }
          constructor() { throw new Error('The MediaRecorder is unsupported on this platform'); }
        }` },
      { what: 'a recorder that hands over no data', make: `window.MediaRecorder = class {
          static isTypeSupported() { return true; }
          constructor() { this.state = 'inactive'; }
          start() { this.state = 'recording'; }
          stop() { this.state = 'inactive'; }
        }` },
    ];
    for (const c of cases) {
      await page.evaluate((make) => {
        window.realRecorder = window.realRecorder || window.MediaRecorder;
        window.MediaRecorder = window.realRecorder;
        (0, eval)(make);
      }, c.make);
      await openMaker(0, null);
      const road = c.road || 'frames';
      assert.equal(await page.evaluate(() => creatMp4Page.chooseRoad()), road, c.what);
      if (road === 'frames') assert.match(await page.evaluate(() => $('#recordHint').text()), /逐帧生成/, c.what);
    }
    await page.evaluate(() => {
      window.MediaRecorder = window.realRecorder;
    });
  });

  test('asks for VP9, VP8, then MP4, and a refusing constructor does not leave it recording', async () => {
    const cases = [
      { supported: ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/mp4'], refused: [], made: ['video/webm;codecs=vp9'] },
      { supported: ['video/webm;codecs=vp8', 'video/mp4'], refused: [], made: ['video/webm;codecs=vp8'] },
      { supported: ['video/mp4'], refused: [], made: ['video/mp4'] },
      { supported: ['video/mp4'], refused: ['video/mp4'], made: ['video/mp4', ''] },
      { supported: [], refused: [''], made: [''], failed: true },
    ];
    for (const c of cases) {
      await openMaker(0);
      await fakeRecorder(c.supported, c.refused);
      await page.click('#creatMp4Win #recordBtn');
      if (c.failed) {
        await page.waitForFunction(() => creatMp4Page.recordState === 'idle');
        assert.equal(await page.evaluate(() => $('#recordProgressText').text()), '录制失败');
      } else {
        await page.waitForFunction(() => creatMp4Page.recordStartTime > 0);
        // Stopped without a chunk: nothing to save.
        await page.click('#creatMp4Win #recordBtn');
        await page.waitForFunction(() => creatMp4Page.recordState === 'idle');
        assert.equal(await page.evaluate(() => $('#recordProgressText').text()), '录制失败：无数据');
      }
      assert.deepEqual(await page.evaluate(() => madeWith), c.made, JSON.stringify(c));
      assert.deepEqual(await button(), ['🎥 开始录制', 'idle']);
    }
  });
});
