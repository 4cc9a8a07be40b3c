// The voice-clone and reference-audio windows and their lists, opened from the features page,
// against the stand-in file store and music service with a real keyring: the recording's
// checks, the upload and the service requests, the rows written, the lists and deletion.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeOnHost, openPage, recordToasts } from './harness.mjs';
import { parseMultipart } from '../stand_ins/stand_ins.mjs';
import { loadScript } from './load_script.mjs';
import { writeSilentWav } from './wav_fixture.mjs';

// The runtime's text reader, as the page has it.
const textOf = (value) => (value === undefined || value === null ? '' : String(value));
const assets = loadScript('vip/voice_assets.js', { textOf }).voiceAssets;

let opened;
let page;
let services;
let folder;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'melodane-voices-'));
  opened = await openPage('vip.html', {
    keyring: true, credentials: { zuvo_apikey: 'K-1', platform_token: 'P-1' }, storage: { lang: 'zh-CN' },
  });
  ({ page, services } = opened);
  services.music.key = 'K-1';
  services.store.token = 'P-1';
  services.music.fileStoreToken = 'P-1';
  await recordToasts(page);
});

after(async () => {
  const errors = opened?.consoleErrors ?? [];
  await opened?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
  assert.deepEqual(errors, []);
});

beforeEach(async () => {
  await call('del', { sql: 'DELETE FROM music' });
  await page.evaluate(async () => {
    window.shownToasts.length = 0;
    for (const id of ['cloneWin', 'referenceAudioWin', 'platformTokenDialog', 'zuvoApiKeyDialog']) closeWin(id, true);
    for (const id of ['cloneList', 'referenceAudioList']) closeRight(id, true);
    await setZuvoApiKey('K-1');
    await setPlatformToken('P-1');
  });
  services.clear();
  services.routes.clear();
  services.store.answers = null;
});

const call = (command, args) => invokeOnHost(opened, command, args);
const toasts = () => page.evaluate(() => window.shownToasts.slice());

async function waitFor(condition, what) {
  for (let i = 0; i < 400; i++) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail('never happened: ' + what);
}

const waitForToast = (text) => waitFor(async () => (await toasts()).includes(text), text);

async function scriptDialogs(answers) {
  const response = await page.request.post(opened.host.url + '__dialog', {
    data: JSON.stringify(answers), headers: { 'X-Melodane-Token': opened.host.token },
  });
  assert.equal(response.status(), 200);
}

async function rows(kind) {
  const answer = await call('list', { sql: `SELECT * FROM music WHERE c = '${kind}' ORDER BY id` });
  return Object.values(answer.list).sort((a, b) => a.id - b.id);
}

async function insert(data) {
  const answer = await call('insert', { table: 'music', data: { created_at: 1775440800, updated_at: 1775440800, ...data } });
  assert.equal(answer.err, 'ok');
  return answer.id;
}

const kWindows = {
  clone: { id: 'cloneWin', open: 'openVoiceClone' },
  reference: { id: 'referenceAudioWin', open: 'openReferenceAudio' },
};

async function openRecording(kind) {
  const { id, open } = kWindows[kind];
  const inPlace = await page.evaluate(([name, winId]) => { window[name](); return winReady(winId); }, [open, id]);
  assert.ok(inPlace);
  return page.locator('#' + id);
}

// Chooses the file in the window and waits until its length has been judged.
async function choose(windowLocator, path) {
  await scriptDialogs([path]);
  const name = path.split('/').at(-1);
  const before = (await toasts()).length;
  await windowLocator.locator('.recording-choose:visible, .recording-choose-again:visible').first().click();
  const judged = async () => {
    if ((await toasts()).length > before) return true;
    const shown = await windowLocator.locator('.recording-file-name').textContent();
    return shown === name && (await windowLocator.locator('.recording-length').textContent()) !== '--:--';
  };
  await waitFor(judged, 'the length of ' + path);
}

function recording(name, seconds) {
  return writeSilentWav(folder, name, seconds);
}

// ----- Plain parts ------------------------------------------------------------------------------

test('file names, lengths and their limits', () => {
  const names = [['voice.mp3', true], ['VOICE.MP3', true], ['a.b.Wav', true], ['voice.m4a', false],
                 ['voice.mp3.txt', false], ['mp3', false], ['', false]];
  for (const [name, accepted] of names) assert.equal(assets.isAudioName(name), accepted, name);
  const lengths = [[9.5, 'duration_min', '00:09'], [10, '', '00:10'], [61.99, '', '01:01'], [240, '', '04:00'],
                   [240.5, 'duration_max', '04:00'], [NaN, 'duration_failed', ''], [Infinity, 'duration_failed', '']];
  for (const [seconds, problem, shown] of lengths) {
    assert.equal(assets.lengthProblem(seconds), problem, String(seconds));
    assert.equal(assets.mmss(seconds), shown, String(seconds));
  }
  assert.deepEqual(['歌.mp3', '.wav', 'a.b.wav'].map(assets.stemOf), ['歌', '.wav', 'a.b']);
});

test('the rows written: optional fields fall back as the service leaves them out', () => {
  const file = { path: '/m/Ten.wav', name: 'Ten.wav', duration: 10.2 };
  assert.deepEqual(assets.cloneRow({ name: 'Me', description: '', voice: { taskId: 'V1' }, file }, 7), {
    c: 'clone', state: 1, title: 'Me', task_id: 'V1', audio_id: '', info: '', filename: 'Ten.wav',
    path: '/m/Ten.wav', created_at: 7, updated_at: 7,
  });
  const reference = (data, name = '') => assets.referenceRow({ name, reference: { data }, uploadedUrl: 'U', file }, 7);
  const full = reference({ audio_id: 'r1', title: 'Svc', lyric: 'la', style: 'pop', image_url: 'I', image_large_url: 'L',
                           audio_url: 'A', duration: 30 }, 'Typed');
  assert.deepEqual([full.title, full.audio_id, full.audio_url, full.duration, full.task_id], ['Typed', 'r1', 'A', 30, '']);
  const bare = reference({});
  assert.deepEqual([bare.title, bare.audio_id, bare.audio_url, bare.duration, bare.image_url], ['Ten', '', 'U', 10.2, '']);
  assert.equal(reference({ title: 'Svc', duration: 'soon' }).title, 'Svc');
  assert.equal(reference({ duration: 'soon' }).duration, 10.2);
  assert.equal(reference({ duration: 0 }).duration, 0);
});

// ----- The windows ------------------------------------------------------------------------------

test('a recording is accepted from 10 to 240 seconds, its length shown as mm:ss', async () => {
  const cases = [
    { name: 'Short.wav', seconds: 9.5, shown: '00:09', toast: 'err 录音时长不能少于 10 秒', enabled: false },
    { name: 'Ten.WAV', seconds: 10, shown: '00:10', enabled: true },
    { name: 'Four.wav', seconds: 240, shown: '04:00', enabled: true },
    { name: 'Long.wav', seconds: 240.5, shown: '04:00', toast: 'err 录音时长不能超过 4 分钟', enabled: false },
  ];
  const cloneWin = await openRecording('clone');
  for (const c of cases) {
    await page.evaluate(() => { window.shownToasts.length = 0; });
    await choose(cloneWin, recording(c.name, c.seconds));
    assert.equal(await cloneWin.locator('.recording-length').textContent(), c.shown, c.name);
    assert.equal(await cloneWin.locator('.recording-file-name').textContent(), c.name, c.name);
    assert.deepEqual(await toasts(), c.toast ? [c.toast] : [], c.name);
    assert.equal(await cloneWin.locator('.recording-submit').isEnabled(), c.enabled, c.name);
    const stem = c.name.replace(/\.[^.]*$/, '');
    assert.equal(await cloneWin.locator('.recording-name').inputValue(), stem);
    assert.equal(await cloneWin.locator('.recording-description').inputValue(), '歌曲：' + stem);
  }
  // The reference window keeps the same limits under its own texts.
  const referenceWin = await openRecording('reference');
  await choose(referenceWin, recording('Ref.wav', 240.5));
  assert.deepEqual((await toasts()).at(-1), 'err 音频时长不能超过 4 分钟');
  assert.equal(await referenceWin.locator('.recording-submit').isEnabled(), false);
});

test('the hint of both windows names the formats they take, in every language', async () => {
  // The formats named in a text: the upper-case words such as MP3, WAV or FLAC.
  const formats = (text) => [...new Set(text.match(/\b[A-Z][A-Z0-9]{2,3}\b/g) ?? [])].sort();
  const tables = join(process.env.MELODANE_SOURCE_DIR, 'ui/config/i18n');
  for (const [kind, section] of [['clone', 'vipclone'], ['reference', 'viprefaudio']]) {
    const win = await openRecording(kind);
    await scriptDialogs([null]);
    await win.locator('.recording-choose').click();
    const asked = await (await page.request.get(opened.host.url + '__dialog',
      { headers: { 'X-Melodane-Token': opened.host.token } })).json();
    const extensions = asked.at(-1).filters.flatMap((filter) => filter.extensions);
    const taken = extensions.map((extension) => extension.toUpperCase()).sort();
    // The name check takes what the dialog offers, and nothing the hint once named besides.
    for (const extension of [...extensions, 'm4a', 'flac']) {
      assert.equal(assets.isAudioName('voice.' + extension), extensions.includes(extension), extension);
    }
    assert.deepEqual(formats(await win.locator('.recording-choose-hint').textContent()), taken, kind);
    for (const file of readdirSync(tables)) {
      const hint = JSON.parse(readFileSync(join(tables, file), 'utf8'))[section].upload_hint;
      assert.deepEqual(formats(hint), taken, `${section}.upload_hint in ${file}: ${hint}`);
    }
  }
});

test('a file of another kind, a cancelled dialog and a file whose length never loads', async () => {
  const cloneWin = await openRecording('clone');
  await choose(cloneWin, recording('Good.wav', 12));
  await page.evaluate(() => { window.shownToasts.length = 0; });

  // A cancel between two refused names shows nothing of its own.
  await scriptDialogs(['/music/voice.m4a', null, '/music/voice.flac']);
  for (let i = 0; i < 3; i++) await cloneWin.locator('.recording-choose-again').click();
  await waitFor(async () => (await toasts()).length === 2, 'two refusals');
  assert.deepEqual(await toasts(), ['err 不支持的文件格式', 'err 不支持的文件格式']);
  // Neither changed the choice.
  assert.equal(await cloneWin.locator('.recording-file-name').textContent(), 'Good.wav');
  assert.ok(await cloneWin.locator('.recording-submit').isEnabled());

  const broken = join(folder, 'Broken.wav');
  writeFileSync(broken, 'not audio at all');
  await choose(cloneWin, broken);
  assert.equal((await toasts()).at(-1), 'err 无法读取音频时长');
  assert.equal(await cloneWin.locator('.recording-submit').isEnabled(), false);
  await cloneWin.locator('.recording-submit').evaluate((button) => { button.disabled = false; });
  await cloneWin.locator('.recording-submit').click();
  await waitForToast('err 请先选择录音文件');
  assert.equal(services.requests.length, 0);
});

test('a clone: the upload with the token, the voices request with the key, the row and the list', async () => {
  await insert({ c: 'clone', state: 10, title: 'Older', task_id: 'V0', audio_id: 'voice-older' });
  await page.evaluate(() => { viewCloneList(); return winReady('cloneList'); });
  const path = recording('My voice.wav', 10);
  const cloneWin = await openRecording('clone');
  await choose(cloneWin, path);
  await cloneWin.locator('.recording-name').fill('  ');
  await cloneWin.locator('.recording-submit').click();
  await waitForToast('err 请输入歌手名称');
  assert.equal(services.requests.length, 0);

  await page.evaluate(() => { window.shownToasts.length = 0; });
  services.on('GET', '/zuvo/voices/voice-task', [{ success: true, data: {} }, { success: true, data: { persona_id: 'voice-made' } }]);
  await cloneWin.locator('.recording-name').fill('Singer <b>1</b>');
  await cloneWin.locator('.recording-description').fill('');
  await cloneWin.locator('.recording-submit').click();
  await waitFor(async () => !(await page.locator('#cloneWin').count()), 'the window closes');

  const [upload] = services.requestsTo('/store/');
  assert.equal(upload.headers.authorization, 'Bearer P-1');
  const parts = parseMultipart(upload);
  assert.deepEqual(parts.map((part) => [part.name, part.filename, part.body.length]), [['file', 'My voice.wav', 80044]]);
  const [voices] = services.requestsTo('/zuvo/voices');
  assert.equal(voices.headers.authorization, 'Bearer K-1');
  assert.equal(voices.headers['content-type'], 'application/json');
  const address = voices.json.audio_url;
  assert.ok(address.startsWith(services.downloads.base + '/uploads/'), address);
  assert.deepEqual(voices.json, { audio_url: address, name: 'Singer <b>1</b>', description: 'Custom voice' });
  assert.deepEqual((await toasts()).slice(0, 3), ['msg 正在上传录音...', 'msg 正在创建声音...',
                                    'msg 克隆任务已提交，请稍后在克隆列表中查看']);

  const [, row] = await rows('clone');
  assert.deepEqual([row.state, row.title, row.task_id, row.audio_id, row.info, row.filename, row.path],
                   [1, 'Singer <b>1</b>', 'voice-task', '', '', 'My voice.wav', path]);
  assert.ok(row.created_at > 1775440800 && row.created_at === row.updated_at);
  // The open list shows it at once and asks for its status: not made yet, then made.
  await page.locator('#cloneList .asset-list-title', { hasText: 'Singer <b>1</b>' }).waitFor();
  await waitFor(() => services.requestsTo('/zuvo/voices/').length === 1, 'the first status request');
  await page.evaluate(() => loadCloneList());
  await waitFor(async () => (await rows('clone'))[1].state === 10, 'the clone completes');
  assert.equal((await rows('clone'))[1].audio_id, 'voice-made');
  await page.locator('#cloneList .clone-persona-id', { hasText: '声音 ID: voice-ma...' }).waitFor();
});

test('without a token or a key nothing is uploaded; each saved one starts the submission again', async () => {
  await page.evaluate(async () => { await setPlatformToken(''); await setZuvoApiKey(''); });
  const cloneWin = await openRecording('clone');
  await choose(cloneWin, recording('Again.wav', 11));
  await cloneWin.locator('.recording-submit').click();
  const tokenWin = page.locator('#platformTokenDialog');
  await tokenWin.locator('.key-dialog-input').waitFor();
  assert.equal(await tokenWin.locator('.sm-win-title').textContent(), '设置 Platform Token');
  assert.ok(await cloneWin.locator('.recording-submit').isEnabled());
  await tokenWin.locator('.key-dialog-cancel').click();
  await tokenWin.waitFor({ state: 'detached' });
  assert.equal(await page.locator('#zuvoApiKeyDialog').count(), 0);

  await cloneWin.locator('.recording-submit').click();
  await tokenWin.locator('.key-dialog-input').fill('P-1');
  await tokenWin.locator('.key-dialog-save').click();
  // The token alone does not do: the key window opens before anything is uploaded.
  const keyWin = page.locator('#zuvoApiKeyDialog');
  await keyWin.locator('.key-dialog-input').waitFor();
  assert.equal(await keyWin.locator('.sm-win-title').textContent(), '设置 API Key');
  assert.equal(await page.locator('[id="zuvoApiKeyDialog"]').count(), 1);
  assert.equal(services.requests.length, 0);
  await keyWin.locator('.key-dialog-input').fill('K-1');
  await keyWin.locator('.key-dialog-save').click();
  await waitFor(async () => !(await page.locator('#cloneWin').count()), 'the window closes');
  assert.deepEqual(services.requests.map((request) => request.method + ' ' + request.path),
                   ['POST /store/api/v1/files/', 'POST /zuvo/voices']);
  assert.equal((await rows('clone')).length, 1);
});

test('each failure keeps the window and what was typed, writes no row and enables the button', async () => {
  const cases = [
    { name: 'the store names no address', store: { status: 401, body: { message: 'invalid token' } },
      toast: 'err 未返回音频地址: invalid token' },
    { name: 'the store is unreachable', store: { drop: true }, toast: /^err 上传失败: 上传失败: / },
    { name: 'the service refuses', voices: { success: false, message: 'too short' }, toast: 'err 创建失败: too short' },
    { name: 'no task id', voices: { success: true, data: { persona_id: 'p' } }, toast: 'err 创建失败: ' },
    { name: 'the service is unreachable', voices: { drop: true }, toast: /^err 请求失败: 请求失败: / },
    { name: 'the service refuses the key', key: 'K-bad', toast: 'err 创建失败: invalid api key' },
  ];
  const cloneWin = await openRecording('clone');
  await choose(cloneWin, recording('Fail.wav', 10));
  await cloneWin.locator('.recording-name').fill('Kept name');
  await cloneWin.locator('.recording-description').fill('Kept words');
  for (const c of cases) {
    services.clear();
    services.routes.clear();
    services.store.answers = null;
    if (c.store) services.store.reply([c.store]);
    if (c.voices) services.on('POST', '/zuvo/voices', [c.voices]);
    await page.evaluate((key) => setZuvoApiKey(key), c.key ?? 'K-1');
    await page.evaluate(() => { window.shownToasts.length = 0; });
    await cloneWin.locator('.recording-submit').click();
    await waitFor(async () => (await toasts()).some((text) => text.startsWith('err ')), c.name);
    const failure = (await toasts()).find((text) => text.startsWith('err '));
    if (c.toast instanceof RegExp) assert.match(failure, c.toast, c.name);
    else assert.equal(failure, c.toast, c.name);
    await waitFor(() => cloneWin.locator('.recording-submit').isEnabled(), c.name + ': enabled again');
    assert.equal(await cloneWin.locator('.recording-submit').textContent(), '开始克隆', c.name);
    assert.equal(await cloneWin.locator('.recording-name').inputValue(), 'Kept name', c.name);
    assert.equal(await cloneWin.locator('.recording-description').inputValue(), 'Kept words', c.name);
    assert.equal((await toasts()).filter((text) => text.startsWith('msg 克隆任务')).length, 0, c.name);
  }
  assert.deepEqual(await rows('clone'), []);
});

test('a reference audio: the upload request, and its title from the name, the service or the file', async () => {
  await page.evaluate(() => { viewReferenceAudioList(); return winReady('referenceAudioList'); });
  const path = recording('Reference song.wav', 20);
  const cases = [
    { name: 'typed', typed: 'My ref', answer: null, title: 'My ref', duration: 30 },
    { name: 'from the service', typed: '', answer: { success: true, data: { title: 'Service title', audio_id: 'r2' } },
      title: 'Service title', duration: 20 },
    { name: 'from the file', typed: ' ', answer: { success: true, task_id: 'u3', data: { audio_id: 'r3' } },
      title: 'Reference song', duration: 20 },
  ];
  for (const c of cases) {
    services.clear();
    services.routes.clear();
    if (c.answer) services.on('POST', '/zuvo/upload', [c.answer]);
    const referenceWin = await openRecording('reference');
    await choose(referenceWin, path);
    assert.equal(await referenceWin.locator('.recording-name').inputValue(), 'Reference song', c.name);
    await referenceWin.locator('.recording-name').fill(c.typed);
    await referenceWin.locator('.recording-submit').click();
    await waitFor(async () => !(await page.locator('#referenceAudioWin').count()), c.name);
    const [request] = services.requestsTo('/zuvo/upload');
    assert.equal(request.headers.authorization, 'Bearer K-1', c.name);
    const uploaded = request.json.audio_url;
    assert.deepEqual(request.json, { audio_url: uploaded }, c.name);
    const row = (await rows('reference')).at(-1);
    assert.deepEqual([row.title, row.state, row.filename, row.path], [c.title, 10, 'Reference song.wav', path], c.name);
    assert.equal(row.audio_url, uploaded, c.name);
    assert.ok(Math.abs(row.duration - c.duration) < 0.01, c.name + ': ' + row.duration);
  }
  assert.equal((await toasts()).filter((text) => text === 'msg 参考音频已保存').length, 3);
  // The open list was reloaded after each: newest first, with the file and the length.
  await page.locator('#referenceAudioList .asset-list-item').nth(2).waitFor();
  const shown = await page.locator('#referenceAudioList .asset-list-item').evaluateAll((items) => items.map((item) =>
    [item.querySelector('.asset-list-title').textContent, item.querySelector('.reference-length').textContent]));
  assert.deepEqual(shown, [['Reference song', '00:20'], ['Service title', '00:20'], ['My ref', '00:30']]);
});

test('a reference failure names its reason, or "未知错误" when none came', async () => {
  const referenceWin = await openRecording('reference');
  await choose(referenceWin, recording('Ref fail.wav', 15));
  const cases = [
    { answer: { success: false, message: 'bad file' }, toast: 'err 请求失败: bad file' },
    { answer: { success: true }, toast: 'err 请求失败: 未知错误' },
    { answer: { status: 500, raw: 'oops' }, toast: 'err 请求失败: 未知错误' },
  ];
  for (const c of cases) {
    services.routes.clear();
    services.on('POST', '/zuvo/upload', [c.answer]);
    await page.evaluate(() => { window.shownToasts.length = 0; });
    await referenceWin.locator('.recording-submit').click();
    await waitFor(async () => (await toasts()).some((text) => text.startsWith('err ')), c.toast);
    assert.equal((await toasts()).find((text) => text.startsWith('err ')), c.toast);
    await waitFor(() => referenceWin.locator('.recording-submit').isEnabled(), 'enabled again');
  }
  assert.deepEqual(await rows('reference'), []);
});

// ----- The lists --------------------------------------------------------------------------------

async function openList(kind) {
  const [open, id] = kind === 'clone' ? ['viewCloneList', 'cloneList'] : ['viewReferenceAudioList', 'referenceAudioList'];
  await page.evaluate(([name, drawer]) => { window[name](); return winReady(drawer); }, [open, id]);
  const drawer = page.locator('#' + id);
  await drawer.locator('.asset-list-item, .asset-list-notice').first().waitFor();
  return drawer;
}

test('the clone list: texts as text, the persona id, and rows completed through the status request', async () => {
  let drawer = await openList('clone');
  assert.equal(await drawer.locator('.asset-list-notice-text').innerHTML(), '暂无克隆声音<br>点击声音克隆进行创建');

  const done = await insert({ c: 'clone', state: 10, title: '1e3', task_id: 'T0', audio_id: '2.50000000' });
  const waiting = await insert({ c: 'clone', state: 1, title: '<img src=x onerror=alert(1)>', task_id: 'T 1' });
  const pending = await insert({ c: 'clone', state: 1, title: '', task_id: 'T2' });
  const untracked = await insert({ c: 'clone', state: 1, title: 'No task', task_id: '' });
  await insert({ c: 'reference', state: 10, title: 'Not a clone' });
  services.on('GET', '/zuvo/voices/T2', [{ success: true, data: {} }]);
  drawer = await openList('clone');
  await waitFor(async () => services.requestsTo('/zuvo/voices/').length === 2 &&
                            (await rows('clone')).find((row) => row.id === waiting).state === 10, 'the status requests');
  const asked = services.requestsTo('/zuvo/voices/');
  assert.deepEqual(asked.map((request) => [request.method, request.path, request.headers.authorization]).sort(),
                   [['GET', '/zuvo/voices/T%201', 'Bearer P-1'], ['GET', '/zuvo/voices/T2', 'Bearer P-1']]);
  await waitForToast('msg 声音克隆完成: \u2068<img src=x onerror=alert(1)>\u2069');

  const shown = () => drawer.locator('.asset-list-item').evaluateAll((items) => items.map((item) =>
    [Number(item.dataset.id), item.querySelector('.asset-list-title').textContent,
     item.querySelector('.clone-persona-id').textContent]));
  await drawer.locator('.clone-persona-id', { hasText: '声音 ID: voice-T%...' }).waitFor();
  assert.deepEqual(await shown(), [
    [untracked, 'No task', '暂无声音 ID'],
    [pending, '未命名', '暂无声音 ID'],
    [waiting, '<img src=x onerror=alert(1)>', '声音 ID: voice-T%...'],
    [done, '1e3', '声音 ID: 2.500000...'],
  ]);
  assert.equal(await drawer.locator('img').count(), 0);
  const stored = await rows('clone');
  assert.deepEqual(stored.map((row) => [row.id, row.state, row.audio_id ?? '']), [
    [done, 10, 2.5], [waiting, 10, 'voice-T%201'], [pending, 1, ''], [untracked, 1, ''],
  ]);
  const date = await page.evaluate(() => new Date(1775440800 * 1000).toLocaleString('zh-CN'));
  assert.equal(await drawer.locator(`.asset-list-item[data-id="${done}"] .asset-list-date`).textContent(), date);

  // Without the file-store token the list asks nothing.
  services.clear();
  await page.evaluate(() => setPlatformToken(''));
  await page.evaluate(() => loadCloneList());
  assert.deepEqual(services.requestsTo('/zuvo/voices/'), []);
});

test('deleting asks first, removes only the row and leaves the recording on disk', async () => {
  const path = recording('Kept.wav', 10);
  const cases = [
    { kind: 'clone', question: '确定要删除这个声音吗？', done: 'msg 已删除' },
    { kind: 'reference', question: '确定要删除这个参考音频吗？', done: 'msg 已删除' },
  ];
  for (const c of cases) {
    await page.evaluate(() => { window.shownToasts.length = 0; });
    const keep = await insert({ c: c.kind, state: 10, title: 'Keep', path, filename: 'Kept.wav', duration: 75.6 });
    const gone = await insert({ c: c.kind, state: 10, title: 'Gone', path, filename: 'Kept.wav' });
    const drawer = await openList(c.kind);
    const item = (id) => drawer.locator(`.asset-list-item[data-id="${id}"]`);
    if (c.kind === 'reference') {
      assert.equal(await item(keep).locator('.reference-length').textContent(), '01:15');
      assert.equal(await item(gone).locator('.reference-length').count(), 0);
    }
    assert.equal(await item(gone).locator('.asset-list-delete').getAttribute('title'), '删除');
    // A "no" leaves the entry in place for the "yes" that follows.
    const questions = [];
    page.once('dialog', (dialog) => { questions.push(dialog.message()); return dialog.dismiss(); });
    await item(gone).locator('.asset-list-delete').click();
    page.once('dialog', (dialog) => { questions.push(dialog.message()); return dialog.accept(); });
    await item(gone).locator('.asset-list-delete').click();
    await waitForToast(c.done);
    assert.deepEqual(questions, [c.question, c.question]);
    assert.equal((await toasts()).filter((text) => text === c.done).length, 1);
    await item(gone).waitFor({ state: 'detached' });
    assert.deepEqual((await rows(c.kind)).map((row) => row.id), [keep], c.kind);
    assert.ok(existsSync(path));
    await call('del', { sql: 'DELETE FROM music' });
  }
});
