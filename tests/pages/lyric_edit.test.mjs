// The lyric timeline editor on real music rows and song folders: start-up, marking with the keys,
// editing, the stored copy and the LRC and SRT export.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage } from './harness.mjs';

let opened;
let host;
let page;
let base;
const dialogs = [];

// Answers the page's message boxes and questions in order: true accepts, false dismisses.
const answers = [];

before(async () => {
  opened = await openPage('index.html', { storage: { lang: 'en' } });
  ({ host, page } = opened);
  page.on('dialog', async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    if (answers.length ? answers.shift() : true) await dialog.accept();
    else await dialog.dismiss();
  });
  base = join(host.home, 'music');
});

after(() => opened?.close());

function ffmpeg(...args) {
  const made = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args]);
  assert.equal(made.status, 0, String(made.stderr));
}

// A song folder of a generated row: the files given by name, audio made with FFmpeg.
function songFolder(songId, files) {
  const folder = join(base, songId);
  mkdirSync(folder, { recursive: true });
  for (const [name, content] of Object.entries(files)) {
    const path = join(folder, name);
    if (content === 'wav') ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=20', '-ac', '1', '-ar', '8000', path);
    else if (content === 'mp3') ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=330:duration=12', '-b:a', '64k', path);
    else writeFileSync(path, content);
  }
  return folder;
}

async function insertRow(row) {
  const answer = await page.evaluate((data) => api.insert('music', data), row);
  assert.equal(answer.err, 'ok');
  return answer.id;
}

// Opens the editor (after the home document, so that Back has somewhere to go) and waits for
// its start-up, and with `audio` for the waveform to have its song.
async function openEditor(query, { audio = false } = {}) {
  await page.goto(host.url);
  await page.goto(host.url + 'lyric_edit.html' + query);
  await page.waitForFunction(() => window.lyricEditPage && lyricEditPage.startup);
  await page.evaluate(() => Promise.all([lyricEditPage.startup, appReady]));
  // The duration shows once the view is ready, which is when it seeks to the start.
  if (audio) await page.waitForFunction(() => $('#durationTime').text() !== '00:00.000');
}

const state = () => page.evaluate(() => ({
  title: $('#songTitle').text(),
  titleIsError: $('#songTitle').hasClass('le-error'),
  lines: lyricEditPage.lyricsLines.map((line) => line.text),
  lineCount: $('#lyricsCount').text(),
  timeline: lyricEditPage.timeline,
  starts: $('#timelineList .le-start').map((_, field) => field.value).get(),
  count: $('#timelineCount').text(),
  audio: lyricEditPage.wave ? lyricEditPage.audioUrl : undefined,
}));

const assetUrl = (path) => page.evaluate((p) => hostBridge.assetUrl(p), path);
const seekTo = (seconds) => page.evaluate((s) => lyricEditPage.wave.seekTo(s / lyricEditPage.wave.getDuration()), seconds);
const stored = (id) => page.evaluate((key) => localStorage.getItem(key), 'lyric_editor_' + id);
const toasts = () => page.evaluate(() => $('.sm-msg').map((_, toast) => ({
  text: $(toast).text(), error: $(toast).hasClass('sm-msg-error'),
})).get());

let rowId;
let songA;
let songB;

test('start-up reads the row, picks the song, its audio and its lyric file', async () => {
  songA = songFolder('song-a', {
    'My_Song.txt': '',
    'My_Song.lrc': '[ti:My Song]\n[00:01.00]First line, second\n[Chorus]\n[00:05.50]Third',
    'lyrics.txt': 'not this one',
    'My_Song.wav': 'wav',
    'My_Song.mp3': 'mp3',
  });
  songB = songFolder('song-b', { 'Other.mp3': 'mp3', 'lyrics.lrc': 'Only, the lyrics file' });
  rowId = await insertRow({
    title: 'My Song', c: 'generate', state: 10, audio_id: 'song-a,song-b', filename: 'My_Song,Other', path: base,
  });
  const untitled = await insertRow({ title: '', c: 'generate', state: 10 });
  const meta = ['My Song', '', '', '', ''];
  const wavA = await assetUrl(join(songA, 'My_Song.wav'));
  const mp3B = await assetUrl(join(songB, 'Other.mp3'));
  const cases = [
    // The WAV beside the MP3 wins; the empty stem.txt is passed over for the stem.lrc.
    { query: `?id=${rowId}`, title: 'My Song', audio: wavA,
      lines: [...meta, 'First line', 'second', 'Third'], lineCount: '8 Lines' },
    { query: `?id=${rowId}&index=1`, title: 'My Song', audio: mp3B, lines: [...meta, 'Only', 'the lyrics file'] },
    { query: `?id=${rowId}&index=7`, title: 'My Song', audio: wavA, lines: [...meta, 'First line', 'second', 'Third'] },
    { query: `?id=0${rowId}&index=x`, title: 'My Song', audio: wavA, lines: [...meta, 'First line', 'second', 'Third'] },
    // A row without title and without songs: no lines, no audio to be had.
    { query: `?id=${untitled}`, title: 'Unnamed(Please open the audio)', lines: [] },
    { query: '?id=987654', title: 'Music does not exist', error: true, lines: [] },
  ];
  for (const { query, title, error = false, audio, lines, lineCount } of cases) {
    await openEditor(query, { audio: Boolean(audio) });
    const seen = await state();
    assert.equal(seen.title, title, query);
    assert.equal(seen.titleIsError, error, query);
    assert.deepEqual(seen.lines, lines, query);
    if (lineCount) assert.equal(seen.lineCount, lineCount, query);
    assert.equal(seen.audio, audio ?? null, query);
    assert.equal(seen.count, '0 Entries', query);
    assert.equal(await page.evaluate(() => $('.le-help-title').text()), '📖 Basic Operations', query);
  }
  // The markup is translated.
  assert.equal(await page.evaluate(() => $('#importBtn').text()), 'Import LRC');
});

test('without a whole-number id the editor stops at its title', async () => {
  for (const query of ['', '?id=', '?id=abc', '?id=1.5', '?id=-3']) {
    await openEditor(query);
    const seen = await state();
    assert.equal(seen.title, 'Music ID not specified', query);
    assert.equal(seen.titleIsError, true, query);
    assert.equal(seen.audio, undefined, query);
    // No key is bound; Export and Clear still answer.
    await page.keyboard.press('KeyA');
    await page.click('#clearBtn');
    assert.equal((await toasts()).at(-1)?.text, 'The timeline is already empty', query);
  }
  dialogs.length = 0;
  await page.click('#exportBtn');
  assert.deepEqual(dialogs, [{ type: 'alert', message: 'No lyrics available' }]);
});

test('the keys mark lines at the play position, chained end to start', async () => {
  await page.evaluate((id) => localStorage.removeItem('lyric_editor_' + id), rowId);
  await page.clock.install();
  await openEditor(`?id=${rowId}`, { audio: true });
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
  const duration = await page.evaluate(() => lyricEditPage.durationMs());
  assert.ok(Math.abs(duration - 20000) < 50, String(duration));

  // The first five presses take the metadata lines: the title, then the empty lines' labels.
  const marks = [[1.25, 'KeyA'], [2.5, 'KeyA'], [3, 'KeyA'], [4, 'KeyA'], [5, 'KeyA'], [6, 'mark'], [7.5, 'KeyA']];
  for (const [seconds, action] of marks) {
    await seekTo(seconds);
    if (action === 'mark') await page.click('#markBtn');
    else await page.keyboard.press(action);
  }
  const seen = await state();
  const starts = marks.map(([seconds]) => seconds * 1000);
  assert.deepEqual(seen.timeline.map((item) => item.text), ['My Song', '作词', '作曲', '歌手', '专辑', '', 'second']);
  seen.timeline.forEach((item, i) => {
    assert.ok(Math.abs(item.start - starts[i]) < 1, `start ${i}: ${item.start}`);
    const end = i + 1 < starts.length ? starts[i + 1] : duration;
    assert.ok(Math.abs(item.end - end) < 1, `end ${i}: ${item.end}`);
  });
  assert.deepEqual(seen.starts, ['00:01.250', '00:02.500', '00:03.000', '00:04.000', '00:05.000', '00:06.000', '00:07.500']);
  assert.equal(seen.count, '7 Entries');
  // The lyric panel dims the used lines.
  assert.equal(await page.evaluate(() => $('#lyricsList .le-used').length), 7);

  // Space plays, the arrows seek a second either way within the song, a focused field takes keys.
  await seekTo(0.5);
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.evaluate(() => lyricEditPage.wave.getCurrentTime()), 0);
  await seekTo(19.5);
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => lyricEditPage.wave.getCurrentTime()), 20);
  await page.focus('#timelineList .le-text >> nth=0');
  await page.keyboard.press('KeyA');
  const typed = (await state()).timeline;
  assert.equal(typed.length, 7);
  assert.equal(typed[0].text, 'My Songa');

  // The burst of marks above wrote the stored copy once, 500 ms after the last change.
  assert.equal(await stored(rowId), null);
  await page.clock.runFor(500);
  assert.deepEqual(JSON.parse(await stored(rowId)), { musicId: String(rowId), timeline: typed });
});

test('a typed word is stored once, 500 ms after the last key', async () => {
  await page.evaluate(() => {
    window.writes = 0;
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key.startsWith('lyric_editor_')) window.writes++;
      return setItem.call(this, key, value);
    };
  });
  await page.locator('#timelineList .le-text').nth(5).pressSequentially('hey', { delay: 0 });
  await page.clock.runFor(499);
  assert.equal(await page.evaluate(() => window.writes), 0);
  await page.clock.runFor(1);
  assert.equal(await page.evaluate(() => window.writes), 1);
  assert.equal(JSON.parse(await stored(rowId)).timeline[5].text, 'hey');
});

test('editing starts, moving, deleting and clearing', async () => {
  const edit = async (index, text) => {
    await page.locator('#timelineList .le-start').nth(index).fill(text);
    await page.locator('#timelineList .le-start').nth(index).dispatchEvent('change');
  };
  const before = (await state()).timeline;
  // A typed start moves its predecessor's end along; digits after the point are milliseconds.
  await edit(2, '01:02.5');
  let seen = await state();
  assert.equal(seen.timeline[2].start, 62005);
  assert.equal(seen.timeline[1].end, 62005);
  assert.equal(seen.starts[2], '01:02.005');
  // A text without ":" or without a number changes nothing and shows the start again.
  for (const text of ['75', 'ab:cd']) {
    await edit(2, text);
    seen = await state();
    assert.equal(seen.timeline[2].start, 62005, text);
    assert.equal(seen.starts[2], '01:02.005', text);
  }

  // Moving carries the times along, so the list may run backwards.
  await page.locator('#timelineList .le-up').nth(2).click();
  seen = await state();
  assert.deepEqual(seen.timeline.slice(0, 3).map((item) => item.text), ['My Songa', '作曲', '作词']);
  assert.deepEqual(seen.starts.slice(0, 3), ['00:01.250', '01:02.005', '00:02.500']);
  await page.locator('#timelineList .le-up').nth(0).click();
  await page.locator('#timelineList .le-down').nth(6).click();
  assert.deepEqual((await state()).timeline.map((item) => item.text), seen.timeline.map((item) => item.text));

  // Deleting keeps the other items' times.
  const kept = (await state()).timeline;
  await page.locator('#timelineList .le-del').nth(1).click();
  seen = await state();
  assert.deepEqual(seen.timeline, [kept[0], ...kept.slice(2)]);
  assert.equal(seen.count, '6 Entries');
  assert.notDeepEqual(before, seen.timeline);

  // Clearing asks first, naming the count; a no keeps everything.
  dialogs.length = 0;
  answers.push(false);
  await page.click('#clearBtn');
  assert.deepEqual(dialogs, [{ type: 'confirm', message: 'Are you sure you want to clear all 6 timeline entries?' }]);
  assert.equal((await state()).timeline.length, 6);
  answers.push(true);
  await page.click('#clearBtn');
  seen = await state();
  assert.deepEqual(seen.timeline, []);
  assert.equal(seen.count, '0 Entries');
  assert.equal((await toasts()).at(-1).text, 'Timeline cleared');
  await page.clock.runFor(500);
  assert.deepEqual(JSON.parse(await stored(rowId)).timeline, []);
});

test('a change not yet stored survives Back, and the copy belongs to the row', async () => {
  await page.locator('#markBtn').click();
  await page.locator('#markBtn').click();
  dialogs.length = 0;
  answers.push(false);
  await page.click('#backBtn');
  assert.deepEqual(dialogs, [{ type: 'confirm', message: 'Are you sure you want to go back?' }]);
  assert.match(page.url(), /lyric_edit\.html/);
  answers.push(true);
  await Promise.all([page.waitForURL(host.url), page.click('#backBtn')]);
  const copy = JSON.parse(await stored(rowId));
  assert.equal(copy.timeline.length, 2);
  // The row's other song, opened by another spelling of the id, shows the same timeline.
  await page.clock.resume();
  await openEditor(`?id=0${rowId}&index=1`);
  assert.deepEqual((await state()).timeline, copy.timeline);
});

test('export writes LRC and SRT into the song folder, byte for byte', async () => {
  const timeline = [
    { start: 1000, end: 2500, text: 'A' },
    { start: 2500, end: 4000, text: '   ' },
    { start: 4000, end: 10000, text: 'C' },
    { start: 61 * 60000, end: 3000, text: '  spaced out  ' },
  ];
  await page.evaluate(([id, list]) => localStorage.setItem('lyric_editor_' + id, JSON.stringify({ musicId: String(id), timeline: list })),
    [rowId, timeline]);
  await openEditor(`?id=${rowId}`);
  await page.click('#exportBtn');
  await page.waitForFunction(() => $('.sm-msg').length > 0);
  assert.deepEqual(await toasts(), [{ text: 'Exported to: ' + songA, error: false }]);
  const lrc = '[ti:My_Song]\n[ar:]\n[al:]\n[by:Melodane]\n\n[00:01.000]A\n[00:04.000]C\n[61:00.000]  spaced out  \n';
  const srt = '1\n00:00:01,000 --> 00:00:02,500\nA\n\n3\n00:00:04,000 --> 00:00:10,000\nC\n\n' +
    '4\n01:01:00,000 --> 00:00:03,000\n  spaced out  \n\n';
  assert.equal(readFileSync(join(songA, 'My_Song.lrc'), 'utf8'), lrc);
  assert.equal(readFileSync(join(songA, 'My_Song.srt'), 'utf8'), srt);
  assert.equal((await state()).timeline.length, 4, 'the timeline stays');

  // Exporting again replaces both files.
  await page.locator('#timelineList .le-del').nth(3).click();
  await page.evaluate(() => $('.sm-msg').remove());
  await page.click('#exportBtn');
  await page.waitForFunction(() => $('.sm-msg').length > 0);
  assert.equal(readFileSync(join(songA, 'My_Song.lrc'), 'utf8'), lrc.replace('[61:00.000]  spaced out  \n', ''));
  assert.equal(readFileSync(join(songA, 'My_Song.srt'), 'utf8'), srt.slice(0, srt.indexOf('4\n')));
});

test('export without a song folder goes to the desktop; a failure shows the error toast', async () => {
  const desktop = join(host.home, 'Desktop');
  const blocked = join(host.home, 'blocked');
  writeFileSync(blocked, 'a file where a folder should be');
  const lockedRow = await insertRow({ title: 'Locked', c: 'generate', state: 10, audio_id: 'song', filename: 'Locked', path: blocked });
  const cases = [
    { query: '?id=987654', files: [join(desktop, 'lyrics.lrc'), join(desktop, 'lyrics.srt')], ti: 'lyrics',
      toast: { text: 'Exported to: ' + desktop, error: false } },
    { query: `?id=${lockedRow}`, files: [], toast: { error: true } },
  ];
  for (const { query, files, ti, toast } of cases) {
    const id = query.slice(4);
    await page.evaluate((key) => localStorage.setItem(key, JSON.stringify({ timeline: [{ start: 0, end: 1, text: 'x' }] })),
      'lyric_editor_' + id);
    await openEditor(query);
    await page.click('#exportBtn');
    await page.waitForFunction(() => $('.sm-msg').length > 0);
    const [shown] = await toasts();
    assert.equal(shown.error, toast.error, query);
    if (toast.text) assert.equal(shown.text, toast.text, query);
    else assert.match(shown.text, /^导出失败: 创建目录失败: /, query);
    for (const file of files) assert.ok(existsSync(file), file);
    if (ti) assert.match(readFileSync(files[0], 'utf8'), new RegExp(`^\\[ti:${ti}\\]\\n`));
  }
});

test('Import LRC replaces the lyric lines and can take the same file again', async () => {
  await openEditor(`?id=${rowId}`);
  const file = { name: 'other.lrc', mimeType: 'text/plain', buffer: Buffer.from('\ufeff[ar:x]\n[00:01.00]New，lines\n') };
  for (let round = 0; round < 2; round++) {
    await page.evaluate(() => { lyricEditPage.lyricsLines = []; });
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#importBtn')]);
    await chooser.setFiles(file);
    await page.waitForFunction(() => lyricEditPage.lyricsLines.length > 0);
    assert.deepEqual((await state()).lines.slice(5), ['New', 'lines']);
    assert.equal(await page.evaluate(() => document.getElementById('lrcInput').value), '');
  }
});

test('Open takes the picked file with its lyrics and cover, or falls back to the file chooser', async () => {
  const folder = songFolder('picked', { 'Tune.mp3': 'mp3', 'Tune.txt': 'Picked, words' });
  ffmpeg('-f', 'lavfi', '-i', 'color=red:s=8x6', '-frames:v', '1', join(folder, 'cover.png'));
  await openEditor(`?id=${rowId}`, { audio: true });
  const queue = (list) => page.evaluate(async (body) => {
    const response = await fetch('/__dialog', { method: 'POST', body: JSON.stringify(body) });
    return response.status;
  }, list);
  assert.equal(await queue([join(folder, 'Tune.mp3')]), 200);
  await page.click('#openBtn');
  await page.waitForFunction((src) => $('#cover img').attr('src') === src, await assetUrl(join(folder, 'cover.png')));
  const seen = await state();
  assert.equal(seen.title, 'Tune');
  assert.deepEqual(seen.lines.slice(5), ['Picked', 'words']);
  assert.equal(seen.audio, await assetUrl(join(folder, 'Tune.mp3')));

  // A cancelled dialog opens the web view's own chooser.
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#openBtn')]);
  await chooser.setFiles({ name: 'Local Song.wav', mimeType: 'audio/wav', buffer: readFileSync(join(songA, 'My_Song.wav')) });
  await page.waitForFunction(() => $('#songTitle').text() === 'Local Song');
  assert.match((await state()).audio, /^blob:/);
});
