// The player bar of the home document playing real songs in Chromium.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost, openBrowser } from './harness.mjs';
import { makeSong } from './song_files.mjs';

let host;
let browser;
let page;
let consoleErrors;
let files;
let folder;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'melodane-player-'));
  files = {
    long: makeSong(join(folder, 'long'), 'Long song', ['mp3', 'jpeg'], 8),
    short: makeSong(join(folder, 'short'), 'Short', ['mp3', 'wav', 'm4a'], 1),
  };
  host = await startHost();
  ({ browser, page, consoleErrors } = await openBrowser(host));
  await page.goto(host.url);
  await page.evaluate(() => appReady);
  await page.waitForSelector('#music-player', { state: 'attached' });
  // The element the player plays through, for the checks below.
  await page.evaluate(() => {
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      window.playerAudio = this;
      return play.call(this);
    };
    window.closedEvents = 0;
    $(document).on('player:closed', () => { window.closedEvents += 1; });
  });
});

after(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(folder, { recursive: true, force: true });
});

beforeEach(async () => {
  await page.evaluate(() => {
    playerClose();
    window.closedEvents = 0;
    $('.sm-msg').remove();
  });
});

const state = () => page.evaluate(() => ({ ...playerState }));
const toasts = () => page.locator('.sm-msg').evaluateAll((all) => all.map((t) => [t.className, t.textContent]));
const waitPlaying = () => page.waitForFunction(() => playerAudio && playerAudio.currentTime > 0 && !playerAudio.paused);

test('formatPlayerTime writes minutes and two-digit seconds', async () => {
  const cases = [[0, '0:00'], [65.9, '1:05'], [59.99, '0:59'], [3600, '60:00'], [NaN, '0:00'],
                 ['x', '0:00'], [Infinity, '0:00'], [-4, '0:00']];
  for (const [seconds, expected] of cases) {
    assert.equal(await page.evaluate((s) => formatPlayerTime(s), seconds), expected, String(seconds));
  }
});

test('play_music takes a path, an object or an element, and addresses that are already made', async () => {
  const assetUrl = (path) => page.evaluate((p) => hostBridge.assetUrl(p), path);
  const httpAddress = host.url + (await assetUrl(files.short.mp3)).slice(1);
  const cases = [
    { name: 'a local path', song: files.short.mp3,
      expected: { src: await assetUrl(files.short.mp3), title: '未命名歌曲', cover: '' } },
    { name: 'an asset address', song: { url: await assetUrl(files.short.wav), title: 'Wave', cardId: 'c1' },
      expected: { src: await assetUrl(files.short.wav), title: 'Wave', cover: '', cardId: 'c1' } },
    { name: 'a web address and a cover path', song: { path: httpAddress, coverUrl: files.long.jpeg, title: 'Web' },
      expected: { src: httpAddress, title: 'Web', cover: await assetUrl(files.long.jpeg) } },
    { name: 'an element', element: { 'data-url': files.short.m4a, 'data-image': files.long.jpeg,
                                     'data-title': 'From card', 'data-card-id': 'c2' },
      expected: { src: await assetUrl(files.short.m4a), title: 'From card', cover: await assetUrl(files.long.jpeg),
                  cardId: 'c2' } },
  ];
  for (const { name, song, element, expected } of cases) {
    const shown = await page.evaluate(async ([s, attributes]) => {
      const played = await play_music(attributes ? $('<div>').attr(attributes) : s);
      const picture = $('#player-cover-img');
      return {
        played, src: playerAudio.getAttribute('src'), title: $('#player-title').text(),
        cover: picture.is(':visible') ? picture.attr('src') : '', iconShown: $('#player-cover-icon').is(':visible'),
        cardId: playerState.currentCardId, bar: $('#music-player').is(':visible'),
      };
    }, [song, element]);
    assert.deepEqual(shown, {
      played: true, src: expected.src, title: expected.title, cover: expected.cover,
      iconShown: expected.cover === '', cardId: expected.cardId ?? null, bar: true,
    }, name);
  }
  assert.deepEqual(await toasts(), []);
});

test('play, pause, resume, seek and the end of the song', async () => {
  await page.evaluate((path) => play_music({ path, title: 'Long' }), files.long.mp3);
  await waitPlaying();
  assert.equal((await state()).isPlaying, true);
  assert.equal(await page.locator('#playerPlayBtn .icon-zanting').count(), 1);
  await page.waitForFunction(() => $('#playerDuration').text() === '0:08');

  await page.evaluate(() => playerToggle());
  assert.deepEqual([(await state()).isPlaying, (await state()).isPaused], [false, true]);
  assert.equal(await page.evaluate(() => playerAudio.paused), true);
  assert.equal(await page.locator('#playerPlayBtn .icon-bofang').count(), 1);
  await page.evaluate(() => playerToggle());
  assert.deepEqual([(await state()).isPlaying, (await state()).isPaused], [true, false]);

  // A seek through the bar's slider goes to that share of the length.
  // The song plays on after the seek, so its position is taken as the seek starts; read later,
  // on a busy machine, it would have moved on by however long the read took to arrive.
  await page.evaluate(() => {
    window.seekedTo = null;
    playerAudio.addEventListener('seeking', () => { window.seekedTo = playerAudio.currentTime; }, { once: true });
  });
  await page.locator('#playerProgress').fill('50');
  await page.waitForFunction(() => window.seekedTo !== null);
  const at = await page.evaluate(() => window.seekedTo);
  assert.ok(at >= 3.9 && at < 4.5, String(at));
  await page.waitForFunction(() => $('#playerCurrentTime').text() === '0:04');

  await page.evaluate(() => playerSeek(99));
  await page.waitForFunction(() => playerAudio.ended);
  await page.waitForFunction(() => !playerState.isPlaying);
  const ended = await state();
  assert.deepEqual([ended.isPlaying, ended.isPaused, ended.currentCardId], [false, false, null]);
  assert.equal(await page.locator('#playerPlayBtn .icon-bofang').count(), 1);
  assert.equal(await page.locator('#music-player').isVisible(), true);
  // After the end only a new song plays again.
  await page.evaluate(() => playerToggle());
  assert.equal(await page.evaluate(() => playerAudio.paused), true);
});

test('a length that is not finite leaves a seek where it was', async () => {
  await page.evaluate((path) => play_music(path), files.long.mp3);
  await waitPlaying();
  const outcome = await page.evaluate(() => {
    playerAudio.pause();
    const before = playerAudio.currentTime;
    Object.defineProperty(playerAudio, 'duration', { value: Infinity, configurable: true });
    try {
      playerSeek(50);
      return { moved: playerAudio.currentTime !== before };
    } catch (error) {
      return { thrown: String(error) };
    } finally {
      delete playerAudio.duration;
    }
  });
  assert.deepEqual(outcome, { moved: false });
});

test('volume icons follow the level and muting keeps the volume', async () => {
  await page.evaluate((path) => play_music(path), files.short.mp3);
  const cases = [[0, '🔇', true], [40, '🔉', false], [50, '🔊', false], [80, '🔊', false]];
  for (const [percent, icon, muted] of cases) {
    const shown = await page.evaluate((p) => {
      playerSetVolume(p);
      return [$('#playerVolumeIcon').text(), playerState.isMuted, playerState.volume, playerAudio.volume];
    }, percent);
    assert.deepEqual(shown, [icon, muted, percent / 100, percent / 100], String(percent));
  }
  await page.locator('#playerVolume').fill('30');
  await page.locator('#playerVolumeIcon').click();
  assert.deepEqual(await page.evaluate(() => [$('#playerVolumeIcon').text(), $('#playerVolume').val(),
                                              playerState.isMuted, playerState.volume, playerAudio.volume]),
                   ['🔇', '0', true, 0.3, 0]);
  await page.locator('#playerVolumeIcon').click();
  assert.deepEqual(await page.evaluate(() => [$('#playerVolumeIcon').text(), $('#playerVolume').val(),
                                              playerState.isMuted, playerAudio.volume]),
                   ['🔉', '30', false, 0.3]);
});

test('close stops, hides the bar and announces it once', async () => {
  await page.evaluate((path) => play_music({ url: path, cardId: 'gone' }), files.long.mp3);
  await waitPlaying();
  await page.locator('#music-player .player-close').click();
  assert.equal(await page.locator('#music-player').isVisible(), false);
  assert.deepEqual(await page.evaluate(() => [playerAudio.paused, playerAudio.hasAttribute('src'), closedEvents,
                                              $('#playerCurrentTime').text(), $('#playerDuration').text()]),
                   [true, false, 1, '0:00', '0:00']);
  const after = await state();
  assert.deepEqual([after.isPlaying, after.isPaused, after.currentPath, after.currentCardId], [false, false, '', null]);
});

test('failures: no address warns, a missing file tells why, an interrupted start stays silent', async () => {
  await page.evaluate(() => play_music({ title: 'nothing' }));
  assert.deepEqual(await toasts(), [['sm-msg sm-msg-warn', '音频路径为空']]);
  assert.equal(await page.locator('#music-player').isVisible(), false);

  await page.evaluate(() => $('.sm-msg').remove());
  await page.evaluate((path) => play_music({ url: path, title: 'Playing' }), files.long.mp3);
  const played = await page.evaluate((path) => play_music({ url: path + '.gone', title: 'Gone' }), files.long.mp3);
  assert.equal(played, false);
  const [[kind, text]] = await toasts();
  assert.equal(kind, 'sm-msg sm-msg-error');
  assert.match(text, /^播放失败: \S/);
  // The bar keeps what it showed.
  assert.equal(await page.locator('#player-title').textContent(), 'Playing');

  await page.evaluate(() => $('.sm-msg').remove());
  const outcomes = await page.evaluate(([first, second]) =>
    Promise.all([play_music({ url: first, title: 'First' }), play_music({ url: second, title: 'Second' })]),
  [files.long.mp3, files.short.mp3]);
  assert.deepEqual(outcomes, [false, true]);
  assert.equal(await page.locator('#player-title').textContent(), 'Second');
  assert.deepEqual(await toasts(), []);
  // The one failed load was the missing file's.
  assert.deepEqual(consoleErrors, ['Failed to load resource: the server responded with a status of 404 (Not Found)']);
});
