// The administration document: sidebar and remembered page, dashboard, and the settings page on
// a real configuration folder.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, invokeOnHost } from './harness.mjs';

const kDay = 24 * 60 * 60 * 1000;
let opened;
let page;
let desktop;
const dialogAnswers = [];

before(async () => {
  opened = await openPage('adm.html', {
    storage: { lang: 'zh-CN' },
    config: { 'config.json': { debug: 1, auto_convert_mp3_320kbps: true, is_open_folder: 1 } },
  });
  page = opened.page;
  // Yes/no questions are answered from a queue; an empty queue answers yes.
  page.on('dialog', (dialog) => (dialogAnswers.length && !dialogAnswers.shift() ? dialog.dismiss() : dialog.accept()));
  desktop = (await invokeOnHost(opened, 'get_desktop')).data.path;
});

after(() => opened?.close());

beforeEach(() => page.evaluate(() => $('.sm-msg').remove()));

const toasts = () => page.locator('.sm-msg').evaluateAll((all) => all.map((toast) => [
  toast.className.match(/sm-msg-(\w+)/)[1], toast.textContent]));
const configFile = () => JSON.parse(readFileSync(join(opened.host.configDir, 'config.json'), 'utf8'));
const activePage = () => page.evaluate(() => ({
  entries: $('#admMenu .adm-menu-item.active').map((_, e) => e.getAttribute('data-key')).get(),
  regions: $('#admContent > .adm-page.active').map((_, e) => e.id).get(),
}));

async function showSettings() {
  assert.equal(await page.evaluate(() => switchPage('set')), true);
  await page.waitForFunction(() => admSetPage.edited !== null && $('#admSavePath').val() !== '');
}

test('the dashboard counts the library and lists the ten newest lyrics by creation time', async () => {
  const rows = await page.evaluate(async () => {
    // Twelve lyrics whose creation times run against their ids; two are deleted again.
    for (let id = 1; id <= 12; id++) {
      const title = { 1: '1.0', 3: '<b>bold</b>', 4: '' }[id] ?? 'Lyric ' + id;
      await api.insert('lyrics', { title, content: 'x', fav: id % 3 === 0 ? 1 : 0, created_at: 2000000000 - id * 60 });
    }
    await api.del('DELETE FROM lyrics WHERE id IN (2, 7)');
    await api.insert('music', { title: 'song', c: 'wav', state: 10 });
    await loadDashboard();
    return $('#recentLyrics tr[data-id]').map((_, row) => [[row.dataset.id, ...$(row).children().map((_, c) => c.textContent).get()]]).get();
  });
  assert.deepEqual(rows.map((row) => Number(row[0])), [1, 3, 4, 5, 6, 8, 9, 10, 11, 12]);
  assert.deepEqual(rows.slice(0, 3).map((row) => [row[1], row[3]]),
                   [['1.0', '未收藏'], ['<b>bold</b>', '已收藏'], ['未命名', '未收藏']]);
  assert.deepEqual(await page.evaluate(() => ['lyrics', 'fav', 'music', 'models'].map((name) => $('#stat-' + name).text())),
                   ['10', '4', '1', '2']);
  assert.deepEqual(await page.evaluate(() => $('#recentLyrics th').map((_, th) => th.textContent).get()),
                   ['标题', '时间', '状态']);
});

test('times are written out by hand, and a missing time is a dash', async () => {
  const cases = [
    ['new Date(2025, 0, 31, 14, 5).getTime() / 1000', '2025/01/31 14:05'],
    ['new Date(2026, 11, 3, 9, 7, 59).getTime() / 1000', '2026/12/03 09:07'],
    ['0', '-'], ['null', '-'], ['undefined', '-'], ['""', '-'], ['"soon"', '-'],
  ];
  for (const [value, expected] of cases) {
    assert.equal(await page.evaluate(`formatTime(${value})`), expected, value);
  }
});

test('a sidebar click switches once; switching again loads the page afresh', async () => {
  await page.evaluate(() => {
    window.fetchedPages = [];
    const original = window.fetch;
    window.fetch = (url, ...rest) => { fetchedPages.push(String(url)); return original(url, ...rest); };
  });
  await page.locator('#admMenu [data-key="set"]').click();
  await page.waitForFunction(() => $('#page-set #admSet').length === 1);
  assert.deepEqual(await activePage(), { entries: ['set'], regions: ['page-set'] });
  await page.evaluate(() => switchPage('set'));
  await page.locator('#admMenu [data-key="dashboard"]').click();
  assert.deepEqual(await activePage(), { entries: ['dashboard'], regions: ['page-dashboard'] });
  // The settings page ended when the user moved on.
  assert.equal(await page.locator('#page-set').innerHTML(), '');
  assert.deepEqual(await page.evaluate(() => fetchedPages.filter((url) => url.includes('adm/'))),
                   ['./adm/set.html', './adm/set.html']);
  const memory = await page.evaluate(() => [JSON.parse(localStorage.getItem('adm_last_page')), Date.now()]);
  assert.equal(memory[0].page, 'dashboard');
  assert.ok(Math.abs(memory[0].expireTime - (memory[1] + 3 * kDay)) < 5000, JSON.stringify(memory));
  assert.equal(await page.evaluate(() => switchPage('"><img src=x>')), false);
  assert.deepEqual(await activePage(), { entries: ['dashboard'], regions: ['page-dashboard'] });
});

test('the remembered page opens again within three days, then it is forgotten', async () => {
  const now = await page.evaluate(() => Date.now());
  const cases = [
    { stored: { page: 'set', expireTime: now + kDay }, shown: 'set', kept: true },
    // Written three days and one minute ago.
    { stored: { page: 'set', expireTime: now - 60000 }, shown: 'dashboard', kept: false },
    { stored: { page: '#page-set, body', expireTime: now + kDay }, shown: 'dashboard', kept: false },
    { stored: { page: 'set' }, shown: 'dashboard', kept: false },
    { stored: 'not json', shown: 'dashboard', kept: true },
  ];
  for (const { stored, shown, kept } of cases) {
    const text = typeof stored === 'string' ? stored : JSON.stringify(stored);
    await page.evaluate((value) => localStorage.setItem('adm_last_page', value), text);
    await page.reload();
    await page.evaluate(() => appReady);
    await page.waitForFunction((key) => $('#admContent > .adm-page.active').attr('id') === 'page-' + key &&
                                        (key === 'dashboard' || $('#page-' + key).children().length > 0), shown);
    const after = await page.evaluate(() => localStorage.getItem('adm_last_page'));
    if (!kept) assert.equal(after, null, text);
    else if (shown === 'set') assert.equal(JSON.parse(after).page, 'set', text);
    else assert.equal(after, text);
  }
});

test('the settings page shows the stored folder, else melodane on the desktop', async () => {
  await showSettings();
  assert.equal(await page.inputValue('#admSavePath'), desktop + '/melodane');
  assert.deepEqual(await page.evaluate(() => admSetPage.edited),
                   { debug: 1, auto_convert_mp3_320kbps: true, save_path: desktop + '/melodane' });
  assert.equal(await page.locator('#admSetSave.need-save').count(), 0);
});

test('saving writes exactly the three settings and keeps the folder for the task engine', async () => {
  await showSettings();
  await page.evaluate(() => localStorage.setItem('zuvo_save_path', '/old'));
  // A backslash is part of a folder name here, not a separator.
  await page.fill('#admSavePath', '  /srv/songs\\mine  ');
  assert.equal(await page.locator('#admSetSave.need-save').count(), 1);
  await page.locator('#admSetSave').click();
  await page.waitForFunction(() => $('.sm-msg').length > 0);
  assert.deepEqual(await toasts(), [['success', '设置已保存']]);
  assert.deepEqual(configFile(), { auto_convert_mp3_320kbps: true, debug: 1, save_path: '/srv/songs\\mine' });
  assert.equal(await page.evaluate(() => localStorage.getItem('zuvo_save_path')), '/srv/songs\\mine');
  assert.equal(await page.locator('#admSetSave.need-save').count(), 0);

  // Nothing changed: nothing is written.
  writeFileSync(join(opened.host.configDir, 'config.json'), '{"marker": 1}');
  await page.evaluate(() => $('.sm-msg').remove());
  await page.locator('#admSetSave').click();
  assert.deepEqual(await toasts(), [['success', '没有需要保存的更改']]);
  assert.deepEqual(configFile(), { marker: 1 });

  // A cleared folder leaves no old copy for the engine.
  await page.evaluate(() => $('.sm-msg').remove());
  await page.fill('#admSavePath', '');
  await page.locator('#admSetSave').click();
  await page.waitForFunction(() => $('.sm-msg').length > 0);
  assert.deepEqual(configFile(), { auto_convert_mp3_320kbps: true, debug: 1, save_path: '' });
  assert.equal(await page.evaluate(() => localStorage.getItem('zuvo_save_path')), null);
});

test('where the platform separates folders with backslashes, they become slashes', async () => {
  await showSettings();
  await page.evaluate(() => Object.defineProperty(navigator, 'platform', { get: () => 'Win32', configurable: true }));
  try {
    await page.fill('#admSavePath', ' C:\\Users\\me\\Music ');
    assert.equal(await page.evaluate(() => admSetPage.edited.save_path), 'C:/Users/me/Music');
  } finally {
    await page.evaluate(() => { delete navigator.platform; });
  }
});

test('a failed save keeps the edits and the changed mark', async () => {
  await showSettings();
  await page.fill('#admSavePath', '/kept/here');
  await page.evaluate(() => { window.realJsonSave = api.json_save; api.json_save = async () => ({ err: '写入失败' }); });
  try {
    await page.locator('#admSetSave').click();
    await page.waitForFunction(() => $('.sm-msg').length > 0);
  } finally {
    await page.evaluate(() => { api.json_save = realJsonSave; });
  }
  assert.deepEqual(await toasts(), [['error', '保存失败']]);
  assert.equal(await page.inputValue('#admSavePath'), '/kept/here');
  assert.equal(await page.locator('#admSetSave.need-save').count(), 1);
});

test('the folder dialog: a cancel changes nothing, a path or the first of several is taken', async () => {
  await showSettings();
  const start = await page.inputValue('#admSavePath');
  await page.evaluate(() => { window.hostOpen = hostBridge.dialog.open; });
  const cases = [
    { answer: null, field: start, changed: false },
    { answer: '/picked/one', field: '/picked/one', changed: true },
    { answer: ['/picked/first', '/picked/second'], field: '/picked/first', changed: true },
  ];
  for (const { answer, field, changed } of cases) {
    await page.evaluate(() => switchPage('set'));
    await page.waitForFunction(() => admSetPage.edited !== null && $('#admSavePath').val() !== '');
    await page.evaluate((value) => { hostBridge.dialog.open = async () => value; }, answer);
    await page.evaluate(() => admSetPage.choose());
    assert.equal(await page.inputValue('#admSavePath'), field, JSON.stringify(answer));
    assert.equal(await page.locator('#admSetSave.need-save').count(), changed ? 1 : 0, JSON.stringify(answer));
  }
  // The host's own dialog is asked for a folder, under the page's title.
  await page.evaluate(() => { hostBridge.dialog.open = hostOpen; });
  await page.request.post(opened.host.url + '__dialog', { data: JSON.stringify(['/from/host']), headers: { 'X-Melodane-Token': opened.host.token } });
  await page.evaluate(() => admSetPage.choose());
  assert.equal(await page.inputValue('#admSavePath'), '/from/host');
  const asked = await (await page.request.get(opened.host.url + '__dialog', { headers: { 'X-Melodane-Token': opened.host.token } })).json();
  assert.deepEqual(asked.at(-1), { directory: true, filters: [], multiple: false, title: '选择保存目录' });

  await page.evaluate(() => { window.savedBridgeDialog = hostBridge.dialog; hostBridge.dialog = undefined; });
  await page.evaluate(() => admSetPage.choose());
  await page.evaluate(() => { hostBridge.dialog = { open: async () => { throw new Error('no display'); } }; });
  await page.evaluate(() => admSetPage.choose());
  await page.evaluate(() => { hostBridge.dialog = savedBridgeDialog; });
  assert.deepEqual(await toasts(), [['warn', '目录选择功能不可用'], ['error', '选择目录失败: no display']]);
});

test('reset restores the installed configuration, and is not done on no', async () => {
  await showSettings();
  await page.fill('#admSavePath', '/before/reset');
  await page.locator('#admSetSave').click();
  await page.waitForFunction(() => $('.sm-msg').length > 0);
  await page.evaluate(() => {
    window.resetCalls = 0;
    const reset = api.reset_config;
    api.reset_config = () => { resetCalls++; return reset(); };
    $('.sm-msg').remove();
  });
  dialogAnswers.push(false);
  await page.locator('.adm-danger [data-action="reset"]').click();
  assert.equal(await page.evaluate(() => resetCalls), 0);
  assert.equal(configFile().save_path, '/before/reset');

  await page.locator('.adm-toolbar [data-action="reset"]').click();
  await page.waitForFunction(() => $('.sm-msg').length === 2);
  const [[kind0, text0], [kind1, text1]] = await toasts();
  assert.deepEqual([kind0, text0, kind1], ['success', '正在重置配置...', 'success']);
  assert.match(text1, /^重置完成，已恢复 \d+ 个文件$/);
  assert.deepEqual(configFile(), { auto_convert_mp3_320kbps: true, debug: 1, is_open_folder: 1 });
  assert.equal(await page.inputValue('#admSavePath'), desktop + '/melodane');
  assert.equal(await page.evaluate(() => localStorage.getItem('zuvo_save_path')), null);
});

test('reset without an installed configuration, or answered without its counts, fails', async () => {
  const empty = mkdtempSync(join(tmpdir(), 'melodane-noinstall-'));
  const bare = await openPage('adm.html', { storage: { lang: 'zh-CN' }, env: { MELODANE_PROGRAM_DIR: empty } });
  try {
    bare.page.on('dialog', (dialog) => dialog.accept());
    await bare.page.evaluate(() => switchPage('set'));
    await bare.page.waitForFunction(() => admSetPage.edited !== null);
    const answers = [null, { err: 'ok' }];
    for (const answer of answers) {
      await bare.page.evaluate((fake) => {
        $('.sm-msg').remove();
        if (fake) api.reset_config = async () => fake;
      }, answer);
      await bare.page.locator('.adm-toolbar [data-action="reset"]').click();
      await bare.page.waitForFunction(() => $('.sm-msg').length === 2);
      const shown = await bare.page.locator('.sm-msg').evaluateAll((all) => all.map((t) => t.textContent));
      assert.deepEqual(shown, ['正在重置配置...', '重置失败'], JSON.stringify(answer));
    }
  } finally {
    await bare.close();
    rmSync(empty, { recursive: true, force: true });
  }
});

test('the page writes no console errors', () => {
  assert.deepEqual(opened.consoleErrors, []);
});
