// The music-video maker window: its settings, canvas, buttons, song loading, sound and lifetime.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, openBrowser, newHostPage } from './harness.mjs';

let host;
let browser;

function ffmpeg(...args) {
  const run = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args]);
  assert.equal(run.status, 0, String(run.stderr));
}

// A song folder as the library writes it: MP3 and WAV of a 440 Hz tone, a blue cover and lyrics.
function songFolder(base, songId, { mp3 = true, wav = true, cover = true, lyrics = true } = {}) {
  const folder = join(base, songId);
  mkdirSync(folder, { recursive: true });
  const tone = ['-f', 'lavfi', '-i', 'sine=frequency=440:duration=4'];
  if (mp3) ffmpeg(...tone, '-b:a', '64k', join(folder, 'Song.mp3'));
  if (wav) ffmpeg(...tone, join(folder, 'Song.wav'));
  if (cover) ffmpeg('-f', 'lavfi', '-i', 'color=c=0x0000ff:s=32x32', '-frames:v', '1', join(folder, 'Song.jpeg'));
  if (lyrics) writeFileSync(join(folder, 'Song.lrc'), '[ti:Song]\n[00:00.50]第一行\n[00:02.00]Second line\n');
  return folder;
}

async function insertSong(page, base, songId) {
  const answer = await page.evaluate((data) => api.insert('music', data), {
    title: 'Row title', c: 'generate', state: 10, audio_id: songId, filename: 'Song', path: base, style: '',
  });
  assert.equal(answer.err, 'ok');
  return answer.id;
}

async function openMaker(page, musicId, itemIndex = 0) {
  await page.evaluate(async ([id, index]) => {
    window.creatMp4MusicId = id;
    window.creatMp4ItemIndex = index;
    win('Create Video', './vip/creat_mp4.html', 'creatMp4Win', 1000);
    await winReady('creatMp4Win');
    await window.creatMp4Ready;
  }, [musicId, itemIndex]);
}

before(async () => {
  host = await startHost();
  ({ browser } = await openBrowser(host));
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

describe('settings, canvas and drawing (page clock)', () => {
  let page;
  let context;
  const errors = [];

  before(async () => {
    ({ context, page } = await newHostPage(browser, host, { viewport: { width: 1280, height: 900 } }));
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.clock.install();
    await page.goto(host.url);
    await page.evaluate(() => appReady);
  });

  after(() => context.close());

  // The window opens with time flowing (the loader waits on timers); then frames and timers
  // run only when a test moves the clock.
  const openPaused = async () => {
    await page.clock.resume();
    await openMaker(page, 0);
    // The pause point lies far enough ahead that a busy machine has not passed it yet.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  };

  const reopen = async (stored) => {
    await page.evaluate((text) => {
      localStorage.removeItem('videoTestMode');
      if (text === null) localStorage.removeItem('playerConfig3');
      else localStorage.setItem('playerConfig3', text);
    }, stored);
    await openPaused();
  };
  const displays = () => page.locator('#creatMp4Win .cm4-value').allTextContents();
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('playerConfig3')));

  test('the panel starts from the defaults and shows every section', async () => {
    await reopen(null);
    assert.deepEqual(await displays(), ['1px', '33%', '35%', '12%', '2px', '3', '25', '1.0x', '80%', '200px', '180',
      '88%', '14px', '2px', '5px', '100', '20px', '5.0x', '6px', '100%', '80%', '70%', '16%', '50px', '32px', '80%',
      '45', '100%']);
    assert.deepEqual(await page.locator('#creatMp4Win .cm4-section-title').allTextContents(), ['💿 唱片设置',
      '🔘 按钮设置', '🖼️ 专辑图片', '🎵 音频文件', '📝 歌词字幕', '🎼 波动设置', '📝 文本设置', '🎨 背景颜色']);
    for (const id of ['albumImage', 'audioFile', 'lrcFile', 'bgImage', 'recordBtn', 'recordQuality', 'convertPreset']) {
      assert.equal(await page.locator('#creatMp4Win #' + id).count(), 1, id);
    }
    assert.equal(await page.locator('#creatMp4Win [data-key="songName"]').inputValue(), 'Beautiful Day');
    assert.equal(await page.locator('#creatMp4Win #recordProgressArea').isVisible(), false);
    assert.deepEqual(errors, []);
  });

  test('controls write their setting, show it and save the whole record', async () => {
    await reopen(JSON.stringify({ outerSize: 44, someday: 'kept' }));
    assert.equal((await displays())[1], '44%');
    assert.equal((await displays())[2], '35%');
    const panel = page.locator('#creatMp4Win .cm4-panel');
    await panel.locator('[data-key="rotateSpeed"]').fill('2.5');
    await panel.locator('[data-key="albumName"]').fill('<b>Album</b>');
    await panel.locator('[data-key="lyricColor"]').fill('#00ff00');
    await panel.locator('[data-key="visualizerStyle"]').selectOption('rect');
    await panel.locator('[data-key="randomColor"]').check();
    const saved = await stored();
    assert.deepEqual(
      [saved.rotateSpeed, saved.albumName, saved.lyricColor, saved.visualizerStyle, saved.randomColor],
      [2.5, '<b>Album</b>', '#00ff00', 'rect', true]);
    assert.equal(saved.outerSize, 44);
    assert.equal(saved.someday, 'kept');
    assert.equal(saved.discPosY, 35);
    assert.equal((await displays())[7], '2.5x');
    // The page draws with what the controls set.
    assert.equal(await page.evaluate(() => creatMp4Page.config.visualizerStyle), 'rect');

    await panel.locator('[data-key="visualizerCount"]').fill('64');
    assert.equal(await page.evaluate(() => creatMp4Page.audioSim.f.length), 64);
  });

  test('a stored record that is not JSON gives the defaults', async () => {
    await reopen('{"outerSize": 4');
    assert.equal((await displays())[1], '33%');
    assert.equal(await page.evaluate(() => creatMp4Page.config.outerSize), 33);
    assert.deepEqual(errors, []);
  });

  test('the canvas follows the shape and the test mode', async () => {
    await reopen(null);
    const size = () => page.evaluate(() => [creatMp4Page.canvas.width, creatMp4Page.canvas.height,
      creatMp4Page.W, creatMp4Page.H]);
    assert.deepEqual(await size(), [1080, 1920, 1080, 1920]);
    const shape = page.locator('#creatMp4Win [data-key="aspectRatio"]');
    await shape.selectOption('16:9');
    assert.deepEqual(await size(), [1920, 1080, 1920, 1080]);
    assert.equal((await stored()).aspectRatio, '16:9');
    await page.evaluate(() => toggleTestMode(true));
    assert.deepEqual(await size(), [640, 360, 640, 360]);
    assert.equal(await page.evaluate(() => localStorage.getItem('videoTestMode')), 'true');
    await shape.selectOption('3:4');
    assert.deepEqual(await size(), [360, 640, 360, 640]);
    await page.evaluate(() => toggleTestMode(false));
    assert.deepEqual(await size(), [1080, 1920, 1080, 1920]);
    // Shown in the same box whatever the drawing size.
    const box = await page.locator('#playerCanvas').boundingBox();
    assert.deepEqual([box.width, box.height], [270, 480]);
  });

  test('clicks on the shown canvas play, skip and follow the disc', async () => {
    await reopen(null);
    const canvas = page.locator('#playerCanvas');
    const state = () => page.evaluate(() => [creatMp4Page.isPlaying, Math.round(creatMp4Page.playTime * 10) / 10]);
    // The box shows the 1080 x 1920 canvas at a quarter of its size.
    // A click can reach the page after Playwright's call has returned: the clock runs only once
    // the page took it.
    await canvas.click({ position: { x: 135, y: 168 } });
    await page.waitForFunction(() => creatMp4Page.isPlaying);
    await page.clock.runFor(2000);
    const [playing, time] = await state();
    assert.equal(playing, true);
    assert.ok(time >= 1.9 && time <= 2.1, String(time));
    await canvas.click({ position: { x: 135, y: 168 } });
    await page.waitForFunction(() => !creatMp4Page.isPlaying);
    await page.clock.runFor(1000);
    assert.deepEqual(await state(), [false, time]);

    await canvas.click({ position: { x: 90, y: 168 } });
    assert.deepEqual(await state(), [false, 0]);
    for (let i = 0; i < 50; i++) await page.evaluate(() => creatMp4Page.skip(5));
    assert.deepEqual(await state(), [false, 225]);
    await canvas.click({ position: { x: 180, y: 168 } });
    assert.deepEqual(await state(), [false, 225]);
    await canvas.click({ position: { x: 90, y: 168 } });
    assert.deepEqual(await state(), [false, 220]);
    // Beside every button: nothing happens.
    await canvas.click({ position: { x: 240, y: 400 } });
    assert.deepEqual(await state(), [false, 220]);

    await page.locator('#creatMp4Win [data-key="discPosY"]').fill('50');
    await canvas.click({ position: { x: 135, y: 240 } });
    assert.equal((await state())[0], true);
    await canvas.click({ position: { x: 135, y: 240 } });
    assert.equal((await state())[0], false);
  });

  // Draws one frame on a small canvas of the test's own and reads the pixels it asks for.
  const probe = (frame, points) => page.evaluate(async ({ frame: f, points: at }) => {
    const picture = async (color) => {
      const source = document.createElement('canvas');
      source.width = 8;
      source.height = 8;
      const c = source.getContext('2d');
      c.fillStyle = color;
      c.fillRect(0, 0, 8, 8);
      const image = new Image();
      image.src = source.toDataURL();
      await image.decode();
      return image;
    };
    const canvas = document.createElement('canvas');
    canvas.width = 90;
    canvas.height = 160;
    const ctx = canvas.getContext('2d');
    // Only what a case names shows: buttons, outlines, sheen, grooves and texts stay out.
    const config = {
      ...creatMp4Logic.defaultConfig, btnAlpha: 0, outerBorder: 0, innerBorder: 0, discShine: 'none',
      textureDensity: 0, songName: '', albumName: '', totalTime: '', timeSize: 1, visualizerStyle: 'none',
      lyricStrokeWidth: 0, ...f.config,
    };
    creatMp4Render.draw(ctx, {
      W: 90, H: 160, config, playing: f.playing ?? false, muted: false, playTime: f.playTime ?? 0, rotation: 0,
      albumImg: f.album ? await picture(f.album) : null, bgImg: f.background ? await picture(f.background) : null,
      level: () => f.level ?? 0, lyric: f.lyric ?? null,
    });
    return at.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data));
  }, { frame, points });

  const near = (actual, expected, what) =>
    assert.ok(actual.every((value, i) => Math.abs(value - expected[i]) <= 2), `${what}: ${actual} vs ${expected}`);

  test('frames: background, opacity and the centre circle', async () => {
    // Disc centre (45, 56), radius 29.7, centre radius 10.8.
    const top = [45, 0];
    const centre = [45, 56];
    const cases = [
      { frame: {}, at: top, rgba: [0x1a, 0x1a, 0x2e, 255], what: 'gradient at the top' },
      { frame: { background: '#ff0000' }, at: top, rgba: [255, 0, 0, 255], what: 'picture at 100' },
      { frame: { background: '#ff0000', config: { bgOpacity: 0 } }, at: top, rgba: [0x1a, 0x1a, 0x2e, 255],
        what: 'picture at 0' },
      // Half the picture, then half the gradient over it: a quarter stays transparent.
      { frame: { background: '#ff0000', config: { bgOpacity: 50, bgColorTop: '#0000ff' } }, at: top,
        rgba: [85, 0, 170, 191], what: 'picture at 50' },
      { frame: { album: '#00ff00', playing: true }, at: centre, rgba: [0, 255, 0, 255], what: 'cover, playing' },
      { frame: { album: '#00ff00' }, at: centre, rgba: [0, 153, 0, 255], what: 'cover, paused' },
      { frame: { config: { discBgStyle: 'solid', discBgColor: '#000000' } }, at: centre,
        rgba: [20, 20, 20, 255], what: 'no cover' },
      { frame: { config: { discBgStyle: 'solid', discBgColor: '#204060' } }, at: [45, 35],
        rgba: [0x20, 0x40, 0x60, 255], what: 'disc fill' },
    ];
    for (const { frame, at, rgba, what } of cases) near((await probe(frame, [at]))[0], rgba, what);
  });

  test('frames: bars grow with the level', async () => {
    // Straight up from the disc's edge (y 26.3): gap 5 and base length 20, five times more at level 1.
    const config = { visualizerStyle: 'rect', baseColor: '#ffff00', discBgStyle: 'none', bgColorTop: '#000000',
      bgColorBottom: '#000000', barWidth: 2, visualizerCount: 4, outerSize: 10, discPosY: 80 };
    // Disc centre (45, 128), radius 9; a bar starts at 14 from the centre.
    const points = [[45, 128 - 20], [45, 128 - 40], [45, 128 - 100]];
    const quiet = await probe({ config, level: 0 }, points);
    const loud = await probe({ config, level: 1 }, points);
    const yellow = (pixel) => pixel[0] > 100 && pixel[1] > 100 && pixel[2] < 50;
    assert.deepEqual(quiet.map(yellow), [true, false, false]);
    assert.deepEqual(loud.map(yellow), [true, true, true]);
  });

  test('the lyric line shows only while it is current', async () => {
    await reopen(JSON.stringify({ lyricColor: '#00ff00', lyricSize: 60, lyricStrokeWidth: 0, lyricY: 88,
      bgColorTop: '#000000', bgColorBottom: '#000000' }));
    await page.evaluate(() => toggleTestMode(true));
    const greenAt = (time) => page.evaluate((t) => {
      const p = creatMp4Page;
      p.lyrics = creatMp4Logic.parseLRC('[00:02.00]WWWW\n[00:04.00]\n[00:05.00]MMMM');
      p.playTime = t;
      p.draw();
      const { data } = p.ctx.getImageData(0, Math.round(p.H * 0.88) - 20, p.W, 40);
      let count = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i + 1] > 200 && data[i] < 60 && data[i + 2] < 60) count++;
      return [count, p.currentLyricIndex];
    }, time);
    const [before] = await greenAt(1.5);
    const [during, index] = await greenAt(2.5);
    assert.equal(before, 0);
    assert.ok(during > 100, String(during));
    assert.equal(index, 0);
    assert.ok((await greenAt(4.5))[0] > 100);
  });

  test('three openings leave one loop, and closing the window ends it', async () => {
    await reopen(null);
    await openPaused();
    await openPaused();
    await page.evaluate(() => {
      window.drawCount = 0;
      const original = creatMp4Render.draw;
      creatMp4Render.draw = (...args) => {
        window.drawCount += 1;
        return original(...args);
      };
    });
    await page.clock.runFor(1000);
    const frames = await page.evaluate(() => window.drawCount);
    // About 60 frames a second; a second loop would double that.
    assert.ok(frames >= 55 && frames <= 90, String(frames));
    assert.equal(await page.locator('#playerCanvas').count(), 1);

    await page.evaluate(() => closeWin('creatMp4Win'));
    await page.clock.runFor(400);
    const afterClose = await page.evaluate(() => window.drawCount);
    await page.clock.runFor(1000);
    assert.equal(await page.evaluate(() => window.drawCount), afterClose);
    assert.equal(await page.evaluate(() => window.creatMp4Page), null);
  });
});

describe('a library song (real time)', () => {
  let page;
  let context;
  let base;
  const errors = [];

  before(async () => {
    ({ context, page } = await newHostPage(browser, host, { viewport: { width: 1280, height: 900 } }));
    page.on('pageerror', (error) => errors.push(String(error)));
    page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
    await page.goto(host.url);
    await page.evaluate(() => appReady);
    base = join(host.home, 'songs');
    songFolder(base, 'full');
    songFolder(base, 'wavonly', { mp3: false, cover: false });
  });

  after(() => context.close());

  const loaded = () => page.waitForFunction(() => {
    const p = window.creatMp4Page;
    return p && p.audioElement && p.audioElement.readyState >= 1 && p.config.totalTime === '0:04';
  });

  test('the song folder gives audio, cover, lyrics and the title', async () => {
    const id = await insertSong(page, base, 'full');
    await openMaker(page, id);
    await loaded();
    await page.waitForFunction(() => creatMp4Page.albumImg && creatMp4Page.lyrics.length === 2);
    const seen = await page.evaluate(() => {
      const p = creatMp4Page;
      return {
        dir: p.videoCurrentDir, files: p.videoFiles, src: p.audioElement.src, cross: p.audioElement.crossOrigin,
        cover: p.albumImg === p.bgImg && p.albumImg.crossOrigin, lyrics: p.lyrics,
        title: $('#creatMp4Win [data-key="songName"]').val(), total: $('#creatMp4Win [data-key="totalTime"]').val(),
        saved: JSON.parse(localStorage.getItem('playerConfig3')).totalTime,
        asset: hostBridge.assetUrl(p.videoFiles.audio),
      };
    });
    const folder = join(base, 'full');
    assert.equal(seen.dir, folder);
    assert.deepEqual(seen.files, { wav: join(folder, 'Song.wav'), audio: join(folder, 'Song.mp3'),
      cover: join(folder, 'Song.jpeg'), lyrics: join(folder, 'Song.lrc') });
    // The song plays from its file's address, not from a copy of it in the page.
    assert.equal(new URL(seen.src).pathname, seen.asset);
    assert.equal(seen.cross, 'anonymous');
    assert.equal(seen.cover, 'anonymous');
    assert.deepEqual(seen.lyrics, [{ time: 0.5, text: '第一行' }, { time: 2, text: 'Second line' }]);
    assert.deepEqual([seen.title, seen.total, seen.saved], ['Song', '0:04', '0:04']);

    // The cover keeps the canvas readable, which the recording needs.
    const centre = await page.evaluate(() => {
      const p = creatMp4Page;
      p.draw();
      const g = creatMp4Logic.discGeometry(p.config, p.W, p.H);
      return Array.from(p.ctx.getImageData(g.cx, g.cy - g.ir / 2, 1, 1).data);
    });
    // The cover under the paused veil.
    assert.ok(centre[2] > 120 && centre[2] < 170 && centre[0] < 20, String(centre));
  });

  test('a folder with only a WAV plays the WAV; missing rows and bad ids load nothing', async () => {
    const id = await insertSong(page, base, 'wavonly');
    await openMaker(page, id);
    await loaded();
    const files = await page.evaluate(() => creatMp4Page.videoFiles);
    assert.equal(files.audio, join(base, 'wavonly', 'Song.wav'));
    assert.equal(files.cover, null);
    assert.equal(await page.evaluate(() => creatMp4Page.albumImg), null);

    for (const [musicId, index] of [[0, 0], [999999, 0], [id, 5], ['1 OR 1=1', 0], [-3, 0]]) {
      await page.evaluate(() => localStorage.removeItem('playerConfig3'));
      await openMaker(page, musicId, index);
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 600)));
      const state = await page.evaluate(() => [creatMp4Page.videoCurrentDir, creatMp4Page.audioElement,
        creatMp4Page.config.songName]);
      assert.deepEqual(state, ['', null, 'Beautiful Day'], String(musicId));
    }
    assert.equal(await page.locator('.sm-msg').count(), 0);
  });

  test('the analyser hears the song while it plays, and reopening keeps one sound graph', async () => {
    const id = await insertSong(page, base, 'full');
    await page.evaluate(() => {
      window.liveContexts = 0;
      const Original = window.AudioContext;
      window.AudioContext = class extends Original {
        constructor(...args) {
          super(...args);
          window.liveContexts += 1;
        }

        close() {
          window.liveContexts -= 1;
          return super.close();
        }
      };
    });
    for (let i = 0; i < 3; i++) {
      await openMaker(page, id);
      await loaded();
    }
    assert.equal(await page.evaluate(() => window.liveContexts), 1);

    // A person's click on the play button starts the song.
    await page.locator('#playerCanvas').click({ position: { x: 135, y: 168 } });
    await page.waitForFunction(() => {
      const p = creatMp4Page;
      p.analyser.getByteFrequencyData(p.frequencyData);
      return !p.audioElement.paused && p.frequencyData.some((level) => level > 0);
    });
    const peak = await page.evaluate(() => {
      const p = creatMp4Page;
      p.analyser.getByteFrequencyData(p.frequencyData);
      return p.frequencyData.indexOf(Math.max(...p.frequencyData));
    });
    const sampleRate = await page.evaluate(() => creatMp4Page.audioContext.sampleRate);
    // 440 Hz lands in the bin of 440 / (rate / 512).
    assert.ok(Math.abs(peak - 440 / (sampleRate / 512)) <= 1.5, String(peak));
    await page.waitForFunction(() => creatMp4Page.playTime > 0.3);

    await page.evaluate(() => closeWin('creatMp4Win', true));
    await page.waitForFunction(() => window.creatMp4Page === null && window.liveContexts === 0);
    assert.deepEqual(errors, []);
  });
});
