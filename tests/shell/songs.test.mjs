// The song list and the player in the real window: find a song, play it, seek, open its details
// and its folder, for a finished MP3 song and a song still streamed as M4A.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startProgram, waitFor } from './webdriver.mjs';
import { makeSong } from '../pages/song_files.mjs';

const consoleErrors = (output) => output.split('\n').filter((line) => /CONSOLE (?:[A-Z]+ )?ERROR/.test(line));

const call = async (session, command, args) => {
  const answer = await session.executeAsync(
    `const done = arguments[2];
     hostBridge.invoke(arguments[0], arguments[1]).then(
       (value) => done({ resolved: value }), (error) => done({ rejected: String(error) }));`,
    [command, args]);
  assert.ok(answer.resolved, JSON.stringify(answer));
  return answer.resolved;
};

test('a user finds a song, plays it, seeks, and opens its details and folder', async (t) => {
  const program = await startProgram();
  const { session, profile } = program;
  t.after(() => program.stop());
  await waitFor(() => session.execute('return document.readyState === "complete" && !!window.appReady'), 'the page');
  await session.executeAsync('const done = arguments[0]; appReady.then(() => done())');

  const base = join(profile.home, 'Music 歌');
  makeSong(join(base, 'm1'), 'Evening_tide', ['mp3', 'jpeg'], 20);
  makeSong(join(base, 's1'), 'Morning', ['m4a', 'jpeg'], 20);
  const rows = {
    mp3: { title: 'Evening tide', c: 'generate', state: 10, audio_id: 'm1', filename: 'Evening_tide', path: base },
    m4a: { title: 'Morning', c: 'generate', state: 2, audio_id: 's1', filename: 'Morning', path: base,
           data: JSON.stringify([{ id: 's1', is_mp3: false, audio_path: join(base, 's1', 'Morning.m4a') }]) },
    other: { title: 'Something else', c: 'generate', state: 1, audio_id: '', path: '' },
  };
  const ids = {};
  for (const [name, row] of Object.entries(rows)) ids[name] = (await call(session, 'insert', { table: 'music', data: row })).id;

  await session.execute('switchPage("music")');
  await waitFor(() => session.execute('return $("#musicGrid .music-card").length === 3'), 'the song cards');

  // Typing in the search field narrows the list after its pause. A busy machine types slower
  // than the pause, so searches for the first letters may run before the one for the whole word.
  await session.command('POST', `/element/${await session.find('#navSearchInput')}/value`, { text: 'tide' });
  await waitFor(() => session.execute(`return window.keyword === "tide" && $("#musicGrid .music-card").length === 1
    && $("#musicGrid .music-card-title").text() === "Eveningtide"`), 'the search');

  // The web view lets a song start only within a few seconds of its click; a card reads its row
  // first, which a busy machine can make take longer. The window's first play waits 8 s here.
  await t.test('a first click plays its song even when the row comes late', async () => {
    await session.execute(`window.realList = api.list;
      api.list = (...args) => new Promise((resolve) => setTimeout(resolve, 8000)).then(() => realList(...args));`);
    await session.click(await session.find(`#music-card-${ids.mp3}-0 .music-card-cover`));
    await waitFor(() => session.execute('return playerState.isPlaying || $(".sm-msg-error").length > 0'), 'the late play');
    assert.deepEqual(await session.execute('return [playerState.isPlaying, $(".sm-msg-error").text()]'), [true, '']);
    await session.execute('api.list = realList; playerClose();');
  });

  for (const name of ['mp3', 'm4a']) {
    await t.test(`the ${name} song plays and seeks`, async () => {
      if (name === 'm4a') {
        await session.execute('$("#navSearchInput").val("Morning").trigger("input")');
        await waitFor(() => session.execute(
          'return $("#musicGrid .music-card").length === 1 && $("#musicGrid .music-card-title").text() === "Morning"'),
        'the second search');
      }
      await session.click(await session.find(`#music-card-${ids[name]}-0 .music-card-cover`));
      await waitFor(() => session.execute('return playerState.isPlaying && playerState.currentCardId === arguments[0]',
                                          [`music-card-${ids[name]}-0`]), 'playing');
      assert.match(decodeURIComponent(await session.execute('return playerState.currentPath')),
                   name === 'mp3' ? /\/m1\/Evening_tide\.mp3$/ : /\/s1\/Morning\.m4a$/);
      await waitFor(() => session.execute('return $("#playerDuration").text() === "0:20"'), 'the length');
      // The bar shows 0:10 for one second of play only, which the driver's polls, spaced out on a
      // busy machine, could pass over; the page keeps each time it shows from the seek on.
      await session.execute(`const shown = document.getElementById('playerCurrentTime');
        window.shownTimes = [];
        if (window.timeWatch) timeWatch.disconnect();
        window.timeWatch = new MutationObserver(() => shownTimes.push(shown.textContent));
        timeWatch.observe(shown, { childList: true, characterData: true, subtree: true });
        playerSeek(50);`);
      await waitFor(() => session.execute('return shownTimes.includes("0:10")'), 'the seek').catch(async (error) => {
        error.message += ': the bar showed ' + JSON.stringify(await session.execute('return shownTimes'));
        throw error;
      });
      await session.execute('timeWatch.disconnect()');
      assert.equal(await session.execute('return $(".sm-msg-error").length'), 0);
    });
  }

  await t.test('the details open above the bar and open the folder', async () => {
    await session.execute('$("#navSearchInput").val("").trigger("input")');
    await waitFor(() => session.execute('return $("#musicGrid .music-card").length === 3'), 'the whole list');
    await session.click(await session.find(`#music-card-${ids.mp3}-0 .music-card-title`));
    await waitFor(() => session.execute('return $("#musicDetail.open").length === 1'), 'the details');
    assert.equal(await session.execute('return $(".music-detail-title").text()'), 'Evening_tide');
    // The window lies over the player bar.
    assert.equal(await session.execute(
      'const bar = $("#music-player")[0].getBoundingClientRect(); return document.elementFromPoint(bar.left + 5, bar.top + 5).id'),
    'musicDetail');
    await session.click(await session.find('[data-action="folder"]'));
    await waitFor(() => profile.opened().includes('m1'), 'the folder to open');
    assert.equal(profile.opened(), `${join(base, 'm1')}\n`);
    await session.click(await session.find('.music-detail-close'));
    await session.click(await session.find('#music-player .player-close'));
    assert.equal(await session.execute('return playerState.isPlaying || $("#music-player").is(":visible")'), false);
  });

  assert.deepEqual(consoleErrors(profile.stderr()), []);
});
