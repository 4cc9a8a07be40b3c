// The lyric timeline editor in the real window: its waveform comes from the asset server, plays,
// seeks with the keyboard, and a mark lands at the playing time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, waitFor } from './webdriver.mjs';

// A key pressed and released through the driver, so that it reaches this program's window alone.
const press = (session, key) => session.command('POST', '/actions', {
  actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
});

const run = (session, script, args = []) =>
  session.executeAsync(`const done = arguments[arguments.length - 1];
    Promise.resolve((async () => { ${script} })()).then(done, (error) => done({ failed: String(error) }));`, args);

test('the timeline editor plays, seeks and marks in the real window', async (t) => {
  const program = await startProgram();
  const { session, profile } = program;
  t.after(() => program.stop());
  await waitFor(() => session.execute('return document.readyState === "complete" && !!window.appReady'), 'the home page');
  await run(session, 'await appReady;');

  const folder = join(profile.home, 'music', 'song-1');
  mkdirSync(folder, { recursive: true });
  const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=30',
    '-ac', '1', '-ar', '22050', join(folder, 'Tone.wav')]);
  assert.equal(made.status, 0, String(made.stderr));
  writeFileSync(join(folder, 'Tone.txt'), 'one\ntwo\nthree\n');
  const inserted = await run(session, `return api.insert('music', arguments[0]);`, [{
    title: 'Tone', c: 'generate', state: 10, audio_id: 'song-1', filename: 'Tone', path: join(profile.home, 'music'),
  }]);
  assert.equal(inserted.err, 'ok', JSON.stringify(inserted));

  await session.execute('location.href = "lyric_edit.html?id=" + arguments[0]', [inserted.id]);
  await waitFor(async () => {
    try {
      return await session.execute('return !!(window.lyricEditPage && lyricEditPage.startup)');
    } catch {
      return false;
    }
  }, 'the editor');
  await run(session, 'await lyricEditPage.startup;');
  try {
    await waitFor(() => session.execute('return $("#durationTime").text() !== "00:00.000"'), 'the waveform to be ready');
  } catch (error) {
    // What the page said and where its media element stands tell a stalled load from a failed one.
    const media = await session.execute(`const m = lyricEditPage.wave.getMediaElement();
      return { src: m.src, readyState: m.readyState, networkState: m.networkState, error: m.error && m.error.code };`);
    const said = profile.stderr().split('\n').filter((line) => line.includes('CONSOLE')).slice(-40);
    throw new Error(error.message + '\nmedia: ' + JSON.stringify(media) + '\n' + said.join('\n'));
  }

  await t.test('the waveform comes from the asset server and is drawn', async () => {
    const seen = await session.execute(`
      const wave = lyricEditPage.wave;
      const canvases = [...wave.getWrapper().querySelectorAll('canvas')];
      const inked = canvases.some((canvas) => {
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true;
        return false;
      });
      return { src: lyricEditPage.audioUrl, asset: hostBridge.assetUrl(arguments[0]),
               duration: $('#durationTime').text(), inked };`, [join(folder, 'Tone.wav')]);
    assert.equal(seen.src, seen.asset);
    assert.equal(seen.duration, '00:30.000');
    assert.equal(seen.inked, true);
  });

  await t.test('Play plays, the arrow key seeks and a mark lands at the playing time', async () => {
    await session.execute('lyricEditPage.wave.setMuted(true)');
    await session.click(await session.find('#playBtn'));
    await waitFor(() => session.execute('return lyricEditPage.wave.getCurrentTime() > 0.3'), 'the song to play');
    assert.equal(await session.execute('return $("#playBtn").text()'),
      await session.execute('return i18nData.lyricedit.pause'));
    assert.notEqual(await session.execute('return $("#currentTime").text()'), '00:00.000');

    // The song plays on between the driver's commands, which a busy machine can space a second
    // or more apart; the positions are taken in the page, around the key's own handler.
    await session.execute(`window.seekSeen = null;
      let beforeKey = null;
      addEventListener('keydown', () => { beforeKey = lyricEditPage.wave.getCurrentTime(); }, { capture: true, once: true });
      addEventListener('keydown', () => { window.seekSeen = [beforeKey, lyricEditPage.wave.getCurrentTime()]; },
                       { once: true });`);
    await press(session, '\uE014');
    await waitFor(() => session.execute('return window.seekSeen !== null'), 'the arrow key');
    const [beforeSeek, afterSeek] = await session.execute('return window.seekSeen');
    // In milliseconds, as the editor counts: 1.7 - 0.7 is a hair below 1 in floating point.
    const moved = Math.round((afterSeek - beforeSeek) * 1000);
    assert.ok(moved >= 1000 && moved < 2000, `${beforeSeek} → ${afterSeek}`);

    const before = await session.execute('return lyricEditPage.wave.getCurrentTime() * 1000');
    await session.click(await session.find('#markBtn'));
    const after = await session.execute('return lyricEditPage.wave.getCurrentTime() * 1000');
    await press(session, 'a');
    const timeline = await session.execute('return lyricEditPage.timeline');
    assert.equal(timeline.length, 2, JSON.stringify(timeline));
    assert.ok(timeline[0].start >= before && timeline[0].start <= after, `${before} ≤ ${timeline[0].start} ≤ ${after}`);
    assert.equal(timeline[1].text, '作词');
    assert.equal(timeline[0].end, timeline[1].start);
    assert.ok(Math.abs(timeline[1].end - 30000) < 1);

    // While it plays the item under the play position is highlighted.
    await waitFor(() => session.execute('return $("#timelineList .le-item").eq(1).hasClass("le-active")'), 'the highlight');
    await session.click(await session.find('#playBtn'));
    await waitFor(async () => (await session.execute('return $("#playBtn").text()')) ===
      (await session.execute('return i18nData.lyricedit.play')), 'the pause');
  });
});
