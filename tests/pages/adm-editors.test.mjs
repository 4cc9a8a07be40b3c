// The configuration editors of the administration document, on a real configuration folder and
// a real throwaway keyring: what the pages show is what lands on disk.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, invokeOnHost, recordToasts } from './harness.mjs';

let opened;
let page;
const dialogAnswers = [];

async function open(options) {
  const result = await openPage('adm.html', { storage: { lang: 'zh-CN' }, ...options });
  // Yes/no questions are answered from a queue; an empty queue answers yes.
  result.page.on('dialog', (dialog) => (dialogAnswers.length && !dialogAnswers.shift() ? dialog.dismiss() : dialog.accept()));
  return result;
}

before(async () => {
  opened = await open({ keyring: true });
  page = opened.page;
  await recordToasts(page);
});

after(() => opened?.close());

beforeEach(() => page.evaluate(() => $('.sm-msg').remove()));

const toastsOf = (p) => p.locator('.sm-msg').evaluateAll((all) => all.map((toast) => [
  toast.className.match(/sm-msg-(\w+)/)[1], toast.textContent]));
const toasts = () => toastsOf(page);
// A key window takes input once its buttons are bound (they get their texts at the same time).
const keyWindow = (on, id) => on.locator(`#${id} .ed-key-save`, { hasText: '保存' }).waitFor();
const clearToasts = () => page.evaluate(() => $('.sm-msg').remove());
const file = (name, on = opened) => join(on.host.configDir, name + '.json');
const readJson = (name, on) => JSON.parse(readFileSync(file(name, on), 'utf8'));
const writeJson = (name, value) => writeFileSync(file(name), typeof value === 'string' ? value : JSON.stringify(value));

// The toasts that a click on a save button brings. Those shown before are cleared first: they
// close by themselves after a while, so counting on from them would wait in vain on a slow run.
async function saveAnswer(button) {
  await clearToasts();
  await page.locator(button).click();
  await page.waitForFunction(() => $('.sm-msg').length > 0);
  return toasts();
}

// Adding a model scrolls the page down to it; a click during that scroll lands wherever the
// moving page puts its target, so the next step waits until the scroll has ended.
async function addModel() {
  await page.locator('#admModels [data-action="add"]').click();
  await page.waitForFunction(() => !$('#page-models').is(':animated'));
}

const kPageObjects = { models: 'modelsPage', zuvo: 'zuvoPage', system_prompt: 'promptPage', tags: 'tagsPage', config: 'configPage' };
async function show(key, on = page) {
  assert.equal(await on.evaluate((k) => switchPage(k), key), true);
  await on.evaluate((name) => window[name].ready, kPageObjects[key]);
}

test('models: edits, an added and a deleted model are saved exactly as shown', async () => {
  const stored = readJson('llm');
  await show('models');
  const card = (index) => page.locator(`#modelsList [data-index="${index}"]`);
  await card(0).locator('[data-field="name"]').fill('Chat <b>One</b>');
  assert.equal(await card(0).locator('.ed-name').textContent(), 'Chat <b>One</b>');
  await card(0).locator('[data-field="api"]').selectOption('google');
  await card(0).locator('[data-field="thinking"]').fill(' deep ');
  await card(0).locator('[data-field="parameters"]').fill('{"temperature": 0.5}');
  await card(0).locator('[data-field="parameters"]').blur();
  // Text that is not a JSON object warns and keeps what the entry held.
  for (const text of ['{temperature: 0.9}', '[1, 2]', '7']) {
    await card(1).locator('[data-field="parameters"]').fill(text);
    await card(1).locator('[data-field="parameters"]').blur();
  }
  assert.deepEqual(await toasts(), [['warn', '参数 JSON 格式错误'], ['warn', '参数 JSON 格式错误'], ['warn', '参数 JSON 格式错误']]);
  assert.equal(await page.locator('#modelsSave.need-save').count(), 1);

  await addModel();
  assert.equal(await page.locator('#modelsCount').textContent(), '3 个模型');
  await card(2).locator('[data-field="id"]').fill('gpt-4.1');
  assert.equal(await card(2).locator('.ed-id').textContent(), 'ID: gpt-4.1');
  await card(2).locator('.ed-icon').click();
  await page.locator('#modelsIconPicker span', { hasText: '🚀' }).click();
  assert.equal(await page.locator('#modelsIconPicker').count(), 0);
  await card(1).locator('[data-action="delete"]').click();

  assert.deepEqual(await saveAnswer('#modelsSave'), [['success', '保存成功']]);
  assert.deepEqual(readJson('llm'), [
    { ...stored[0], name: 'Chat <b>One</b>', api: 'google', thinking: ' deep ', parameters: { temperature: 0.5 } },
    { id: 'gpt-4.1', name: '新模型', icon: '🚀', api: 'openai', model: '', url: 'https://platform.openai.com/api-keys',
      thinking: '', parameters: {} },
  ]);
  assert.equal(await page.locator('#modelsSave.need-save').count(), 0);
});

test('models: an empty or repeated id stops the save and writes nothing', async () => {
  writeJson('llm', [{ id: 'gpt-4.1', name: 'A' }, { id: 'other', name: 'B' }]);
  const before = readFileSync(file('llm'), 'utf8');
  const cases = [
    { ids: [' gpt-4.1 ', 'gpt-4.1'], toast: 'ID "\u2068gpt-4.1\u2069" 重复，请检查' },
    { ids: ['gpt-4.1', '  '], toast: '第 2 个模型的 ID 不能为空' },
  ];
  for (const { ids, toast } of cases) {
    await show('models');
    await page.evaluate(() => $('.sm-msg').remove());
    for (const [index, id] of ids.entries()) {
      await page.locator(`#modelsList [data-index="${index}"] [data-field="id"]`).fill(id);
    }
    await page.locator('#modelsSave').click();
    assert.deepEqual(await toasts(), [['error', toast]]);
    assert.equal(readFileSync(file('llm'), 'utf8'), before);
  }
});

test('models: an llm.json that does not parse is shown as an error and survives Save', async () => {
  const broken = '[{"id": "mine", "name": "My model",';
  writeJson('llm', broken);
  await show('models');
  assert.match(await page.locator('#modelsError').textContent(), /llm\.json 无法读取/);
  await addModel();
  await page.locator('#modelsSave').click();
  assert.ok((await toasts()).every(([kind, text]) => kind === 'error' && /llm\.json 无法读取/.test(text)));
  assert.equal(readFileSync(file('llm'), 'utf8'), broken);
  // An array is what the file must hold; an object is not taken for an empty list either.
  writeJson('llm', { id: 'x' });
  await show('models');
  await page.locator('#modelsSave').click();
  assert.deepEqual(readJson('llm'), { id: 'x' });
  // A missing file is an empty list, and saving creates it.
  rmSync(file('llm'));
  await show('models');
  await addModel();
  await page.locator('#modelsList [data-field="id"]').fill('first');
  assert.deepEqual(await saveAnswer('#modelsSave'), [['success', '保存成功']]);
  assert.deepEqual(readJson('llm').map((entry) => entry.id), ['first']);
});

test('models: the key window stores the key, and offers only web links', async () => {
  writeJson('llm', [{ id: 'keyed', name: 'K', url: 'https://example.invalid/keys' }, { id: 'plain', url: 'javascript:alert(1)' }]);
  await show('models');
  const keyButton = (index) => page.locator(`#modelsList [data-index="${index}"] [data-action="key"]`);
  await page.waitForFunction(() => $('#modelsList [data-action="key"]').first().text() === '🔑 设置 Key');
  await keyButton(0).click();
  await keyWindow(page, 'apiKeyDialog');
  assert.equal(await page.locator('#apiKeyDialog .ed-key-name').textContent(), 'K');
  assert.equal(await page.locator('#apiKeyDialog .ed-key-link').isVisible(), true);
  await page.locator('#apiKeyDialog .ed-key-input').fill('  sk-1  ');
  await page.locator('#apiKeyDialog .ed-key-save').click();
  await page.waitForFunction(() => $('#modelsList [data-index="0"] [data-action="key"]').text() === '🔑 已设置');
  assert.deepEqual(await toasts(), [['success', 'API Key 已保存']]);
  assert.equal((await invokeOnHost(opened, 'credential_get', { key: 'apikey_keyed' })).data.value, 'sk-1');
  await keyButton(1).click();
  await keyWindow(page, 'apiKeyDialog');
  assert.equal(await page.locator('#apiKeyDialog .ed-key-link').isVisible(), false);
  await page.evaluate(() => closeWin('apiKeyDialog', true));
});

test('service: addresses and models are saved, the keys the page does not show are kept', async () => {
  const others = { stems_url: 'http://127.0.0.1:9/s', wav_url: 'http://127.0.0.1:9/w', path: '/songs',
                   platform_token_link: 'http://127.0.0.1:9/t', api_base: 'http://127.0.0.1:9', file_base: 'http://127.0.0.1:9/f' };
  writeJson('zuvo', { ...others, url: 'http://127.0.0.1:9/a', task_url: 'http://127.0.0.1:9/b', model: ['vimbo-v5', 'mine'] });
  await show('zuvo');
  assert.deepEqual(await page.evaluate(() => $('#zuvoModels .ed-model').map((_, row) => $(row).text()).get()),
                   ['vimbo-v5默认', 'mine自定义✕']);
  await page.locator('#zuvoUrl').fill('  http://127.0.0.1:9/gen  ');
  await page.locator('#zuvoTaskUrl').fill('');
  // Seven steps show four toasts, and the warnings close by themselves after a while, which a
  // slow run can outlast; the page's record of what it showed is read instead.
  await page.evaluate(() => { window.shownToasts.length = 0; });
  await page.locator('#zuvoNewModel').fill('vimbo-v5');
  await page.locator('#zuvoNewModel').press('Enter');
  await page.evaluate(() => zuvoPage.deleteModel('vimbo-v5'));
  await page.locator('#zuvoNewModel').fill('  ');
  await page.locator('#admZuvo [data-action="add"]').click();
  await page.locator('#zuvoNewModel').fill(' new-one ');
  await page.locator('#zuvoNewModel').press('Enter');
  await page.locator('#zuvoModels [data-model="mine"] [data-action="delete"]').click();
  assert.deepEqual(await page.evaluate(() => window.shownToasts), [
    'warn 模型已存在', 'warn 默认模型不能删除', 'warn 请输入模型名称', 'msg 已添加模型: new-one']);
  assert.deepEqual(await saveAnswer('#zuvoSave'), [['success', '保存成功']]);
  assert.deepEqual(readJson('zuvo'), { ...others, url: 'http://127.0.0.1:9/gen', task_url: '', model: ['vimbo-v5', 'new-one'] });
  await page.locator('#zuvoSave').click();
  assert.deepEqual((await toasts()).at(-1), ['success', '没有需要保存的更改']);

  // No file: the built-in models, and a save writes the three keys.
  rmSync(file('zuvo'));
  await show('zuvo');
  await clearToasts();
  assert.deepEqual(await page.evaluate(() => zuvoPage.working.model), ['vimbo-v5-5', 'vimbo-v5', 'vimbo-v4-5-plus', 'vimbo-v4-5']);
  await page.locator('#zuvoUrl').fill('http://127.0.0.1:9/x');
  await page.locator('#zuvoSave').click();
  await page.waitForFunction(() => $('.sm-msg-success').length > 0);
  assert.deepEqual(readJson('zuvo'), { url: 'http://127.0.0.1:9/x', task_url: '', model: ['vimbo-v5-5', 'vimbo-v5', 'vimbo-v4-5-plus', 'vimbo-v4-5'] });

  // A file that does not parse is left alone.
  writeJson('zuvo', '{"url": ');
  await show('zuvo');
  await page.locator('#zuvoUrl').fill('http://127.0.0.1:9/y');
  await page.locator('#zuvoSave').click();
  assert.equal(readFileSync(file('zuvo'), 'utf8'), '{"url": ');
});

test('service: the key window stores the key and marks the key button', async () => {
  await show('zuvo');
  await page.locator('#zuvoKeyBtn').click();
  await keyWindow(page, 'zuvoApiKeyDialog');
  await page.locator('#zuvoApiKeyDialog .ed-key-input').fill(' zk-9 ');
  await page.locator('#zuvoApiKeyDialog .ed-key-save').click();
  await page.waitForFunction(() => $('#zuvoKeyBtn').text() === '🔑 已设置');
  await page.locator('#zuvoApiKeyDialog').waitFor({ state: 'detached' });
  assert.equal((await invokeOnHost(opened, 'credential_get', { key: 'zuvo_apikey' })).data.value, 'zk-9');
  // An empty key removes it.
  await page.locator('#zuvoKeyBtn').click();
  await page.waitForFunction(() => $('#zuvoApiKeyDialog .ed-key-input').val() === 'zk-9');
  await page.locator('#zuvoApiKeyDialog .ed-key-input').fill('');
  await page.locator('#zuvoApiKeyDialog .ed-key-save').click();
  await page.waitForFunction(() => $('#zuvoKeyBtn').text() === '🔑 设置 Key');
});

test('prompt: the lines are saved as typed, empty lines kept; refresh asks first', async () => {
  await show('system_prompt');
  const lines = readJson('system_prompt');
  assert.equal(await page.locator('#promptText').inputValue(), lines.join('\n'));
  await page.locator('#promptText').fill('Role\n\n- Style: {style}');
  dialogAnswers.push(false);
  await page.locator('#admPrompt [data-action="refresh"]').click();
  assert.equal(await page.locator('#promptText').inputValue(), 'Role\n\n- Style: {style}');
  await page.locator('#promptSave').click();
  await page.waitForFunction(() => $('.sm-msg-success').length > 0);
  assert.deepEqual(readJson('system_prompt'), ['Role', '', '- Style: {style}']);
  assert.equal(await page.locator('#promptSave.need-save').count(), 0);
});

test('tags: edit, clear, delete and add; the saved list is the one shown', async () => {
  writeJson('lyric', ['[Intro]', '[Verse 1]', '[Chorus]', '[Intro]']);
  await show('tags');
  const tagTexts = () => page.evaluate(() => $('#tagsList .ed-text').map((_, tag) => tag.textContent).get());
  await page.locator('#tagsList [data-index="2"]').click();
  const editor = page.locator('#tagsEditor');
  await editor.pressSequentially(' ');
  // A blank typed at the end stays in the field while the list shows the trimmed tag.
  assert.equal(await editor.inputValue(), '[Chorus] ');
  await editor.fill(' [Hook]\n[Drop] ');
  assert.deepEqual(await tagTexts(), ['[Intro]', '[Verse 1]', '[Hook]\n[Drop]', '[Intro]']);
  // Deleting a tag above the one edited keeps the panel on it.
  await page.locator('#tagsList [data-index="0"] [data-action="delete"]').click();
  assert.equal(await page.locator('#tagsList .ed-item.active .ed-text').textContent(), '[Hook]\n[Drop]');
  await editor.fill('   ');
  assert.deepEqual(await tagTexts(), ['[Verse 1]', '[Intro]']);
  assert.equal(await page.locator('#tagsPanel').isHidden(), true);
  await page.locator('#tagsNew').fill('  [Bridge]\n[Outro]  ');
  await page.locator('#admTags [data-action="add"]').click();
  await page.locator('#admTags [data-action="add"]').click();
  assert.deepEqual(await toasts(), [['success', '已添加标签'], ['warn', '请输入标签内容']]);
  assert.equal(await page.locator('#tagsCount').textContent(), '3 个标签');
  assert.deepEqual(await saveAnswer('#tagsSave'), [['success', '保存成功']]);
  assert.deepEqual(readJson('lyric'), ['[Verse 1]', '[Intro]', '[Bridge]\n[Outro]']);
  await page.locator('#tagsSave').click();
  assert.deepEqual((await toasts()).at(-1), ['success', '没有需要保存的更改']);
});

test('options: keys are filtered, entries edited and deleted, each file saved on its own', async () => {
  writeJson('style', { pop: 'Pop', rock: 'Rock' });
  writeJson('love_text', { a: '月光', b: '星' });
  writeJson('mood', '{"happy": ');
  rmSync(file('gender'));
  await show('config');
  assert.deepEqual(await page.evaluate(() => $('#configCards > .ed-card').map((_, card) => card.dataset.file).get()),
                   ['style', 'atmosphere', 'mood', 'instrument', 'love_text', 'lyric']);
  assert.equal(await page.locator('[data-file="mood"] [data-action="save"]').count(), 0);
  const style = page.locator('[data-file="style"]');
  const addKey = async (key, value) => {
    await page.evaluate(() => $('.sm-msg').remove());
    await style.locator('.ed-add-key').evaluate((field, text) => { field.value = text; }, key);
    await style.locator('.ed-add-value').fill(value);
    await style.locator('.ed-add-value').press('Enter');
    return toasts();
  };
  const cases = [
    ['hip hop/rock', 'Hip Rock', [['warn', '键名已自动过滤特殊符号']]],
    ['摇滚', '中文', []],
    ['!!!', 'x', [['warn', '键名已自动过滤特殊符号'], ['error', '键名不能为空']]],
    ['', 'x', [['warn', '键名不能为空']]],
    ['pop', ' Pop 2 ', [['warn', '键名已存在，将覆盖原值']]],
    ['jazz', '  ', [['warn', '请输入值']]],
  ];
  for (const [key, value, expected] of cases) assert.deepEqual(await addKey(key, value), expected, key);
  // Typing removes what a key cannot hold at once.
  await style.locator('.ed-add-key').fill('');
  await style.locator('.ed-add-key').pressSequentially('a b');
  assert.equal(await style.locator('.ed-add-key').inputValue(), 'ab');
  assert.equal(await style.locator('.ed-add-key').getAttribute('title'), '特殊符号已自动删除');

  await style.locator('.ed-item[data-entry="rock"]').click();
  await style.locator('.ed-edit-value').fill('Rock ');
  assert.equal(await style.locator('.ed-item[data-entry="rock"] .ed-text').textContent(), 'rock: Rock ');
  // One edit panel in the whole page.
  await page.locator('[data-file="lyric"] .ed-item').first().click();
  assert.equal(await page.locator('.ed-panel').count(), 1);
  await style.locator('.ed-item[data-entry="摇滚"] [data-action="delete"]').click();
  await clearToasts();
  await style.locator('[data-action="save"]').click();
  await page.waitForFunction(() => $('.sm-msg-success').length > 0);
  assert.deepEqual((await toasts()).at(-1), ['success', 'style.json 保存成功']);
  assert.deepEqual(readJson('style'), { pop: 'Pop 2', rock: 'Rock ', hiphoprock: 'Hip Rock' });

  const words = page.locator('[data-file="love_text"]');
  await words.locator('.ed-add-value').fill(' 海 ');
  await words.locator('[data-action="add"]').click();
  await clearToasts();
  await words.locator('[data-action="save"]').click();
  await page.waitForFunction(() => $('.sm-msg-success').length > 0);
  assert.deepEqual(readJson('love_text'), ['月光', '星', '海']);
  assert.equal(readFileSync(file('mood'), 'utf8'), '{"happy": ');
});

test('without a D-Bus session a refused key save shows an error and keeps the window', async () => {
  const alone = await open({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/melodane-bus' } });
  try {
    await show('zuvo', alone.page);
    await alone.page.locator('#zuvoKeyBtn').click();
    await keyWindow(alone.page, 'zuvoApiKeyDialog');
    await alone.page.locator('#zuvoApiKeyDialog .ed-key-input').fill('zk');
    await alone.page.locator('#zuvoApiKeyDialog .ed-key-save').click();
    await alone.page.waitForFunction(() => $('.sm-msg-error').length > 0);
    assert.match((await toastsOf(alone.page)).at(-1)[1], /API Key 保存失败/);
    assert.equal(await alone.page.locator('#zuvoApiKeyDialog .ed-key-input').inputValue(), 'zk');
    assert.equal(await alone.page.locator('#zuvoKeyBtn').textContent(), '🔑 设置 Key');
    await alone.page.evaluate(() => closeWin('zuvoApiKeyDialog', true));

    await show('models', alone.page);
    await alone.page.locator('#modelsList [data-index="0"] [data-action="key"]').click();
    await keyWindow(alone.page, 'apiKeyDialog');
    await alone.page.locator('#apiKeyDialog .ed-key-input').fill('ck');
    await alone.page.evaluate(() => $('.sm-msg').remove());
    await alone.page.locator('#apiKeyDialog .ed-key-save').click();
    await alone.page.waitForFunction(() => $('.sm-msg-error').length > 0);
    assert.equal(await alone.page.locator('#apiKeyDialog').count(), 1);
  } finally {
    await alone.close();
  }
});

test('the editors write no console errors', () => {
  assert.deepEqual(opened.consoleErrors, []);
});
