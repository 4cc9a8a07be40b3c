// The music-video maker in the real window: a song folder made by FFmpeg plays under the
// visualiser, the bars move with the sound and the current lyric shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, waitFor } from './webdriver.mjs';
import { screenshot } from './xwindows.mjs';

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

test('the maker plays a song under its visualiser with the lyric', async (t) => {
  const program = await startProgram();
  const { session, profile } = program;
  t.after(() => program.stop());
  await waitFor(() => session.execute('return document.readyState === "complete" && !!window.appReady'), 'the page');
  await value(session, 'await appReady;');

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
