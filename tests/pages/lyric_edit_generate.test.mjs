// Sending a lyric from the lyric editor to the stand-in music service: the exact request, every
// form of answer, the music row and the task engine taking it, and what happens without a key.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { openPage } from './harness.mjs';
import { gate as gateOf } from '../stand_ins/stand_ins.mjs';

let opened;
let page;
let services;
const questions = [];
// Answers to the page's yes/no questions, in turn; true accepts.
const answers = [];

before(async () => {
  opened = await openPage('index.html', { keyring: true, credentials: { zuvo_apikey: 'zk' }, storage: { lang: 'en' } });
  ({ page, services } = opened);
  page.on('dialog', async (dialog) => {
    questions.push(dialog.message());
    if (answers.length ? answers.shift() : false) await dialog.accept();
    else await dialog.dismiss();
  });
  await page.waitForFunction(() => typeof window.openLyricEditor === 'function');
});

after(() => opened?.close());

beforeEach(async () => {
  services.music.submits = null;
  // The engine polls what is submitted here; these tasks stay pending.
  for (const id of ['task-1', 'task-2', '77', 'r-1', 'slow', 'lost']) {
    services.music.task(id, { response: { status: 'pending', data: [] } });
  }
  services.clear();
  questions.length = 0;
  answers.length = 0;
  await page.evaluate(async () => {
    if (typeof stopZuvoTask === 'function') stopZuvoTask();
    $('.sm-msg, .sm-overlay').remove();
    await api.query('DROP TRIGGER IF EXISTS refuse');
    await api.query('DELETE FROM lyrics');
    await api.query('DELETE FROM music');
  });
});

const sql = (text) => page.evaluate((s) => api.query(s), text);

async function lyric(row) {
  const answer = await page.evaluate((data) => api.insert('lyrics', data), {
    title: 'T', content: '', style: '', fav: 0, state: 1, created_at: 0, updated_at: 0, ...row,
  });
  assert.equal(answer.err, 'ok');
  return answer.id;
}

// Columns read as text whatever they look like, so that "2024" is compared as it is stored.
async function rows(table, columns) {
  const answer = await sql(`SELECT ${columns.map((c) => `'~' || ifnull(${c}, 'NULL') AS ${c}`).join(', ')} FROM ${table} ORDER BY id`);
  return answer.list.map((row) => Object.fromEntries(columns.map((c) => [c, row[c].slice(1)])));
}

async function openEditor(id) {
  await page.evaluate((lyricId) => openLyricEditor(lyricId), id);
  await page.locator('#lyricEditor:not(.le-opening)').waitFor();
}

const errors = () => page.locator('.sm-msg-error .sm-msg-text').allTextContents();
const successes = () => page.locator('.sm-msg-success .sm-msg-text').allTextContents();
const submissions = () => services.requestsTo('/zuvo/audios');

// The generate button, then the confirmation's confirm button; resolves when the button is
// usable again, that is when the request has been answered.
async function generate() {
  await page.locator('#lyricEditor .le-generate').click();
  await page.locator('#confirmGenerateMusic .le-confirm-go').click();
  await page.locator('#lyricEditor .le-generate:not([disabled])').waitFor();
  await page.waitForFunction(() => !lyricEditPage.generating);
}

test('a stored lyric is sent as stored, in the documented request, and the engine takes its row', async () => {
  const id = await lyric({ title: '2024', content: '2024', style: 'pop, rock' });
  await openEditor(id);
  // Edits that are not saved stay in the editor and out of the request.
  await page.locator('.le-line-input').first().fill('not yet saved');
  await page.locator('#lyricTitle').fill('Draft title');
  await generate();

  const [request] = submissions();
  assert.equal(submissions().length, 1);
  assert.equal(request.method, 'POST');
  assert.equal(request.headers.accept, 'application/json');
  assert.equal(request.headers['content-type'], 'application/json');
  assert.equal(request.headers.authorization, 'Bearer zk');
  assert.equal(request.text, '{"action":"generate","model":"vimbo-v5-5","lyric":"2024","custom":true,' +
    '"title":"2024","style":"pop, rock","callback_url":"brenn"}');

  assert.deepEqual(await rows('music', ['title', 'lyric_id', 'path', 'filename', 'state', 'error', 'task_id', 'audio_id', 'c']), [{
    title: '2024', lyric_id: String(id), path: '', filename: '2024', state: '1', error: '', task_id: 'task-1',
    audio_id: '', c: 'generate',
  }]);
  const [row] = (await sql('SELECT date, created_at FROM music')).list;
  assert.match(String(row.date), /^\d{10}$/);
  assert.deepEqual(await successes(), ['The task has been submitted, your music is being created, please wait patiently...']);
  // The engine polls the new task at once.
  await waitFor(() => services.bodiesTo('/zuvo/tasks').some((body) => body.id === 'task-1'));
  assert.deepEqual((await rows('lyrics', ['title', 'content', 'style'])), [{ title: '2024', content: '2024', style: 'pop, rock' }]);
  assert.equal(await page.evaluate(() => lyric_need_save), 1);
  assert.equal(await page.locator('.le-line-input').first().inputValue(), 'not yet saved');
});

async function waitFor(condition, what = 'condition') {
  for (let i = 0; i < 200; i++) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error('timed out waiting for ' + what);
}

test('a new lyric is stored first and sent as the editor shows it; an empty model list takes the default', async () => {
  await page.evaluate(() => config_save('zuvo', { model: [] }));
  try {
    await openEditor(0);
    await page.locator('#lyricTitle').fill('  Night drive ');
    await page.locator('.le-line-input').first().fill('[Verse]');
    await page.locator('.le-line-input').first().press('Enter');
    await page.locator('.le-line-input').nth(1).fill('"quoted" words');
    await page.locator('.le-style-input').fill('synthwave');
    await page.locator('.le-style-input').press('Enter');
    await generate();

    const [stored] = await rows('lyrics', ['id', 'title', 'content', 'style', 'fav', 'state']);
    assert.deepEqual({ ...stored, id: undefined }, {
      id: undefined, title: 'Night drive', content: '[Verse]\n"quoted" words', style: 'synthwave', fav: '0', state: '1',
    });
    assert.equal(await page.evaluate(() => lyric_id), Number(stored.id));
    assert.equal(await page.evaluate(() => lyric_need_save), 0);
    assert.deepEqual(submissions().map((r) => r.json), [{
      action: 'generate', model: 'vimbo-v4-5-plus', lyric: '[Verse]\n"quoted" words', custom: true,
      title: 'Night drive', style: 'synthwave', callback_url: 'brenn',
    }]);
    const [music] = await rows('music', ['lyric_id', 'task_id']);
    assert.equal(music.lyric_id, stored.id);
    assert.match(music.task_id, /^task-\d+$/);
    assert.equal(await page.locator('#lyricEditor .le-delete:not([hidden])').count(), 1);
  } finally {
    await page.evaluate(() => config_save('zuvo', { model: ['vimbo-v5-5', 'vimbo-v5', 'vimbo-v4-5-plus', 'vimbo-v4-5'] }));
  }
});

test('every form of answer: task ids are taken, refusals and failures are told, nothing else is stored', async () => {
  const closedPort = 'http://127.0.0.1:9/zuvo/audios';
  const cases = [
    { name: 'task_id', answer: { task_id: 77 }, task: '77' },
    { name: 'response.task_id', answer: { response: { task_id: 'r-1' } }, task: 'r-1' },
    { name: 'error', answer: { error: 'no credit', message: 'ignored' }, error: 'Music generation failed: no credit' },
    { name: 'message', answer: { message: 'bad key' }, error: 'Music generation failed: bad key' },
    { name: 'response.error', answer: { response: { error: 'busy' } }, error: 'Music generation failed: busy' },
    { name: 'text', answer: { status: 502, raw: 'Bad Gateway' }, error: 'Music generation failed: 未获取到任务ID' },
    { name: 'refused connection', url: closedPort, error: /^Request failed: \S/ },
    { name: 'no music row', answer: { task_id: 'lost' }, refuse: true, error: /^Failed to save task: .*music refused$/ },
  ];
  const id = await lyric({ title: 'Answers', content: 'la la' });
  await openEditor(id);
  for (const c of cases) {
    services.clear();
    await page.evaluate(() => $('.sm-msg').remove());
    if (c.answer) services.music.submit([c.answer]);
    if (c.url) await page.evaluate((url) => config_save('zuvo', { url }), c.url);
    if (c.refuse) await sql("CREATE TRIGGER refuse BEFORE INSERT ON music BEGIN SELECT RAISE(ABORT, 'music refused'); END");
    await sql('DELETE FROM music');
    await generate();
    await page.evaluate(() => typeof stopZuvoTask === 'function' && stopZuvoTask());
    if (c.url) await page.evaluate((url) => config_save('zuvo', { url }), services.music.url);
    if (c.refuse) await sql('DROP TRIGGER refuse');
    const stored = await rows('music', ['task_id']);
    if (c.task) {
      assert.deepEqual(stored, [{ task_id: c.task }], c.name);
      assert.deepEqual(await errors(), [], c.name);
    } else {
      assert.deepEqual(stored, [], c.name);
      const shown = await errors();
      assert.equal(shown.length, 1, c.name);
      if (c.error instanceof RegExp) assert.match(shown[0], c.error, c.name);
      else assert.equal(shown[0], c.error, c.name);
      assert.equal((await successes()).filter((text) => text.startsWith('The task')).length, 0, c.name);
    }
    assert.equal(submissions().length, c.url ? 0 : 1, c.name);
  }
});

test('a slow answer keeps the button disabled and a second request from starting', async () => {
  const gate = gateOf();
  services.music.submit([{ until: gate.promise, body: { task_id: 'slow' } }]);
  const id = await lyric({ title: 'Slow', content: 'words' });
  await openEditor(id);
  await page.locator('#lyricEditor .le-generate').click();
  await page.locator('#confirmGenerateMusic .le-confirm-go').click();
  await waitFor(() => submissions().length === 1, 'the request');
  assert.equal(await page.locator('#lyricEditor .le-generate').isDisabled(), true);
  await page.locator('#confirmGenerateMusic').waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => generateMusic()), false);
  assert.equal(await page.evaluate(() => confirmGenerateMusic()), null);
  assert.equal(await page.locator('#confirmGenerateMusic').count(), 0);
  gate.open();
  await page.locator('#lyricEditor .le-generate:not([disabled])').waitFor();
  assert.equal(submissions().length, 1);
  assert.deepEqual(await rows('music', ['task_id']), [{ task_id: 'slow' }]);
});

test('without a key the user is asked, the key window opens on yes, and nothing is sent', async () => {
  const id = await lyric({ title: 'Keyless', content: 'words' });
  await page.evaluate(() => setZuvoApiKey(''));
  try {
    await openEditor(id);
    for (const [yes, start] of [[false, 'button'], [true, 'button'], [true, 'generateMusic']]) {
      questions.length = 0;
      answers.push(yes);
      if (start === 'button') await page.locator('#lyricEditor .le-generate').click();
      else await page.evaluate(() => generateMusic());
      await waitFor(() => questions.length === 1, 'the question');
      assert.deepEqual(questions, ['Please set the Zuvo API Key first, do you want to set it now?']);
      if (yes) {
        await page.locator('#zuvoApiKeyDialog #zuvoApiKeyInput').waitFor();
        await page.evaluate(() => closeZuvoApiKeyDialog());
        await page.locator('#zuvoApiKeyDialog').waitFor({ state: 'detached' });
      }
      assert.equal(await page.locator('#zuvoApiKeyDialog').count(), 0);
      assert.equal(await page.locator('#confirmGenerateMusic').count(), 0);
    }
    assert.equal(submissions().length, 0);
    assert.deepEqual(await rows('music', ['id']), []);
  } finally {
    await page.evaluate(() => setZuvoApiKey('zk'));
  }
});

test('without zuvo.json a new lyric is stored and nothing is sent', async () => {
  const file = join(opened.host.home, '.local/share/Tessaro.Melodane/config/zuvo.json');
  assert.ok(existsSync(file));
  const saved = readFileSync(file);
  renameSync(file, file + '.away');
  try {
    await openEditor(0);
    await page.locator('.le-line-input').first().fill('only line');
    await generate();
    assert.deepEqual(await errors(), ['Sorry, your ZUVO server settings are incorrect']);
    assert.deepEqual(await rows('lyrics', ['content']), [{ content: 'only line' }]);
    assert.equal(submissions().length, 0);
  } finally {
    renameSync(file + '.away', file);
  }
  assert.deepEqual(readFileSync(file), saved);
});

test('without a credential store nothing is sent either', async () => {
  const bare = await openPage('index.html', { storage: { lang: 'en' } });
  try {
    const asked = [];
    bare.page.on('dialog', async (dialog) => {
      asked.push(dialog.message());
      await dialog.accept();
    });
    await bare.page.waitForFunction(() => typeof window.openLyricEditor === 'function');
    await bare.page.evaluate(() => openLyricEditor(0));
    await bare.page.locator('#lyricEditor:not(.le-opening)').waitFor();
    await bare.page.locator('.le-line-input').first().fill('words');
    await bare.page.locator('#lyricEditor .le-generate').click();
    await bare.page.locator('#zuvoApiKeyDialog #zuvoApiKeyInput').waitFor();
    assert.deepEqual(asked, ['Please set the Zuvo API Key first, do you want to set it now?']);
    assert.equal(bare.services.requestsTo('/zuvo/').length, 0);
  } finally {
    await bare.close();
  }
});
