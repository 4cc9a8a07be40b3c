// The WAV list drawer against the stand-in music service and downloads with a real keyring:
// the rows it shows, fetching a pending row, fetching by song id, folders and deletion.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeOnHost, openWindow, recordToasts } from './harness.mjs';
import { standInOpener } from './song_files.mjs';

let opened;
let page;
let services;
let root;
let base;
let saveFolder;
let opener;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'melodane-wav-list-'));
  base = join(root, 'songs');
  saveFolder = join(root, 'saved');
  opener = standInOpener(root);
  opened = await openWindow('wavList', './vip/wav.html', {
    document: 'vip.html',
    drawer: true, title: '无损任务', width: 500, keyring: true, credentials: { zuvo_apikey: 'K-1' },
    clock: true, storage: { lang: 'zh-CN' }, env: { PATH: opener.path },
    config: { 'config.json': { save_path: saveFolder } },
  });
  ({ page, services } = opened);
  services.music.key = 'K-1';
  await recordToasts(page);
});

after(async () => {
  await opened?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

beforeEach(async () => {
  await call('del', { sql: 'DELETE FROM music' });
  await page.evaluate(() => { window.shownToasts.length = 0; });
  services.clear();
  services.routes.clear();
});

function call(command, args) {
  return invokeOnHost(opened, command, args);
}

const toasts = () => page.evaluate(() => window.shownToasts.slice());
const lastToast = async () => (await toasts()).at(-1);

async function insert(data) {
  const answer = await call('insert', { table: 'music', data: { c: 'wav', created_at: 1775440800, ...data } });
  assert.equal(answer.err, 'ok');
  return answer.id;
}

async function rowOf(id) {
  const answer = await call('list', { sql: `SELECT *, 't' || task_id AS task FROM music WHERE id = ${id}` });
  return answer.list['item_' + id];
}

async function wavRows() {
  const answer = await call('list', { sql: "SELECT *, 't' || task_id AS task FROM music WHERE c = 'wav'" });
  return Object.values(answer.list).sort((a, b) => a.id - b.id);
}

// Opens the drawer afresh and waits until its first load has drawn the rows.
async function reopen() {
  await opened.reopen();
  await page.clock.runFor(100);
  await page.locator('#wavItems .wav-item, #wavItems .wav-empty').first().waitFor();
}

function item(id) {
  return page.locator(`#wavItems .wav-item[data-id="${id}"]`);
}

async function waitFor(condition, what) {
  for (let i = 0; i < 200; i++) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail('never happened: ' + what);
}

test('the list: empty, then the newest first with status, task id, date and buttons', async () => {
  await reopen();
  assert.equal(await page.locator('#wavItems .wav-empty-text').innerHTML(), '暂无无损音乐<br>点击下方按钮获取');

  const rows = [
    { title: 'Done', state: 10, task_id: 'abcdefghijk', created_at: 1775440800 },
    { title: '<b>2024</b>', state: 1, task_id: '98765432109876543210' },
    { title: '2024', state: 0, task_id: 'short' },
    { title: '', state: 2, task_id: 'broken-task' },
  ];
  const ids = [];
  for (const row of rows) ids.push(await insert(row));
  await insert({ title: 'A song', c: 'generate', state: 10 });
  await reopen();
  const shown = await page.locator('#wavItems .wav-item').evaluateAll((items) => items.map((element) => ({
    id: Number(element.dataset.id),
    title: element.querySelector('.wav-item-title').textContent,
    status: element.querySelector('.wav-status').textContent,
    task: element.querySelector('.wav-item-task').textContent,
    action: element.querySelector('.wav-item-action').textContent,
    deletable: Boolean(element.querySelector('.wav-item-delete')),
  })));
  assert.deepEqual(shown, [
    { id: ids[3], title: '未命名', status: '失败', task: 'Task ID: broken-t...', action: '🔄 重试', deletable: true },
    { id: ids[2], title: '2024', status: '未获取', task: 'Task ID: short...', action: '🎵 立即获取', deletable: true },
    { id: ids[1], title: '<b>2024</b>', status: '未获取', task: 'Task ID: 98765432...', action: '🎵 立即获取', deletable: true },
    { id: ids[0], title: 'Done', status: '已完成', task: 'Task ID: abcdefgh...', action: '⬇️ 下载文件', deletable: false },
  ]);
  const date = await page.evaluate(() => new Date(1775440800 * 1000).toLocaleString('zh-CN'));
  assert.equal(await item(ids[0]).locator('.wav-item-date').textContent(), date);
});

test('fetching a pending row: ready, not ready, no address, and an odd task id', async () => {
  const folder = join(base, 'songB');
  const cases = [
    { name: 'ready', taskId: '98765432109876543210', answer: null, state: 10,
      toast: `msg ✅ 已保存到: \u2068${folder}\u2069`, file: 'RIFF b' },
    { name: 'not ready', taskId: 'wait-1', answer: { success: true, data: [] }, state: 1,
      toast: 'msg 任务还未完成，请稍后再试' },
    { name: 'refused', taskId: 'wait-2', answer: { success: false, message: 'busy' }, state: 1,
      toast: 'msg 任务还未完成，请稍后再试' },
    { name: 'no address', taskId: 'wait-3', answer: { success: true, data: [{ size: 3 }] }, state: 1,
      toast: 'err 文件 URL 不存在' },
    { name: 'a slash in the task id', taskId: 'a/b', path: '/zuvo/tasks/a%2Fb', download: 'a%2Fb.wav', state: 10,
      toast: `msg ✅ 已保存到: \u2068${folder}\u2069`, file: 'RIFF b' },
  ];
  for (const c of cases) {
    await call('del', { sql: 'DELETE FROM music' });
    rmSync(folder, { recursive: true, force: true });
    services.clear();
    const path = c.path ?? '/zuvo/tasks/' + c.taskId;
    if (c.answer) services.on('GET', path, [c.answer]);
    const download = c.download ?? c.taskId + '.wav';
    services.downloads.put(download, 'RIFF b');
    const id = await insert({ title: 'Second', filename: 'Second', task_id: c.taskId, audio_id: 'songB',
                              path: base, save_path: '', info: '', state: 1, updated_at: 1775440800 });
    await reopen();
    await page.evaluate(() => { window.shownToasts.length = 0; });
    await item(id).locator('.wav-item-action').click();
    await waitFor(async () => (await toasts()).length > 0, c.name);

    const [request] = services.requestsTo('/zuvo/tasks');
    assert.equal(request.method, 'GET', c.name);
    assert.equal(request.path, path, c.name);
    assert.equal(request.body.length, 0, c.name);
    assert.equal(request.headers['content-type'], undefined, c.name);
    assert.equal(request.headers.authorization, 'Bearer K-1', c.name);
    assert.equal(await lastToast(), c.toast, c.name);
    const row = await rowOf(id);
    assert.equal(row.state, c.state, c.name);
    const saved = join(folder, 'Second.wav');
    assert.equal(existsSync(saved) ? readFileSync(saved, 'utf8') : null, c.file ?? null, c.name);
    if (c.state === 10) {
      assert.equal(row.save_path, folder, c.name);
      assert.equal(row.info, services.downloads.url(download), c.name);
      assert.ok(row.updated_at > 1775440800, c.name);
      await item(id).locator('.wav-status', { hasText: '已完成' }).waitFor();
    }
  }
});

test('a row left by a failed direct download is fetched again from its address, without a task', async () => {
  const folder = join(base, 'songA');
  const address = services.downloads.put('first.wav', 'RIFF a');
  const id = await insert({ title: 'First', filename: 'First', task_id: '', audio_id: 'songA', path: base,
                            save_path: folder, info: address, state: 1 });
  await reopen();
  await item(id).locator('.wav-item-action').click();
  await item(id).locator('.wav-status', { hasText: '已完成' }).waitFor();
  assert.equal(readFileSync(join(folder, 'First.wav'), 'utf8'), 'RIFF a');
  assert.equal(services.requestsTo('/zuvo/').length, 0);
  await page.clock.runFor(500);
  await waitFor(() => opener.opened().some((line) => line.endsWith(folder)), 'the folder opened');
});

test('fetching by song id: at once, deferred, refused, and input that is not a song id', async () => {
  const address = services.downloads.put('songC.wav', 'RIFF c');
  const cases = [
    { name: 'empty', input: '  ', sent: false, toast: 'msg 请输入 Audio ID', rows: [] },
    { name: 'not a song id', input: '../etc', sent: false, toast: 'err 无效的歌曲 ID: ../etc', rows: [] },
    { name: 'at once', input: ' songC ', answer: { success: true, data: [{ file_url: address }] },
      toast: `msg ✅ 已保存到: \u2068${saveFolder}/songC\u2069`,
      rows: [{ title: 'songC - WAV', state: 10, audio_id: 'songC', save_path: `${saveFolder}/songC`, info: address }] },
    { name: 'deferred', input: 'songD', answer: { success: true, task_id: '4242' }, toast: 'msg 任务已提交，请稍候...',
      rows: [{ title: 'songD - WAV', state: 1, audio_id: 'songD', task: 't4242', save_path: '' }] },
    { name: 'not offered', input: 'songE', answer: { message: 'no Route matched with those values' },
      toast: 'err 获取失败：no Route matched with those values', rows: [] },
    { name: 'no address', input: 'songF', answer: { success: true, data: [{}] }, toast: 'err 文件 URL 不存在', rows: [] },
    { name: 'download fails', input: 'songG', answer: { success: true, data: [{ file_url: services.downloads.url('no.wav') }] },
      toast: /^err 下载失败: .+/, rows: [] },
  ];
  for (const c of cases) {
    await call('del', { sql: 'DELETE FROM music' });
    await reopen();
    await page.evaluate(() => { window.shownToasts.length = 0; });
    services.clear();
    if (c.answer) services.on('POST', '/zuvo/wav', [c.answer]);
    await page.locator('#wavAudioIdInput').fill(c.input);
    await page.locator('#wavGetBtn').click();
    await waitFor(async () => (await toasts()).length > 0, c.name);
    const toast = await lastToast();
    if (c.toast instanceof RegExp) assert.match(toast, c.toast, c.name);
    else assert.equal(toast, c.toast, c.name);
    assert.deepEqual(services.bodiesTo('/zuvo/wav'), c.sent === false ? [] : [{ audio_id: c.input.trim() }], c.name);
    const rows = await wavRows();
    assert.deepEqual(rows.map((row, at) => Object.fromEntries(Object.keys(c.rows[at] ?? {}).map((k) => [k, row[k]]))),
                     c.rows, c.name);
    if (c.rows.length) {
      assert.equal(await page.locator('#wavAudioIdInput').inputValue(), '', c.name);
      await item(rows[0].id).waitFor();
    }
  }
  assert.equal(readFileSync(join(saveFolder, 'songC', 'songC.wav'), 'utf8'), 'RIFF c');
});

test('without a key the list asks for one and sends nothing', async () => {
  const id = await insert({ title: 'x', task_id: 'k-1', audio_id: 'songB', state: 1 });
  await call('credential_delete', { key: 'zuvo_apikey' });
  try {
    await reopen();
    await page.locator('#wavAudioIdInput').fill('songB');
    await page.locator('#wavGetBtn').click();
    await item(id).locator('.wav-item-action').click();
    await waitFor(async () => (await toasts()).length === 2, 'both answers');
  } finally {
    await call('credential_set', { key: 'zuvo_apikey', value: 'K-1' });
  }
  assert.deepEqual(await toasts(), ['msg 请先设置 API Key', 'msg 请先设置 API Key']);
  assert.equal(services.requestsTo('/zuvo/').length, 0);
});

test('a finished row opens its folder; deleting asks first and keeps the row on no', async () => {
  const folder = join(root, 'done-folder');
  await call('check_path', { path: folder });
  const done = await insert({ title: 'Done', state: 10, save_path: folder, audio_id: 'songB' });
  const pending = await insert({ title: 'Pending', state: 1, task_id: 'p-1', audio_id: 'songB' });
  await reopen();
  await item(done).locator('.wav-item-action').click();
  await waitFor(() => opener.opened().some((line) => line.endsWith('done-folder')), 'the folder opened');

  for (const [answer, kept] of [['dismiss', true], ['accept', false]]) {
    page.once('dialog', (dialog) => {
      assert.equal(dialog.message(), '确定要删除这个任务吗？');
      return dialog[answer]();
    });
    await item(pending).locator('.wav-item-delete').click();
    if (kept) {
      assert.ok(await rowOf(pending));
    } else {
      await item(pending).waitFor({ state: 'detached' });
      assert.equal(await rowOf(pending), undefined);
      assert.equal(await lastToast(), 'msg 任务已删除');
    }
  }
  assert.ok(await rowOf(done));
  assert.deepEqual(opened.consoleErrors, []);
});
