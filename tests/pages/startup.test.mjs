// The shared start-up on real configuration files: models, music models, option maps, the
// language choice and tables, and the move of credentials out of web storage.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, launchChromium, newHostPage, missingCommands } from './harness.mjs';

const kNoModelsToast = '抱歉，您的系统设置中没有大模型设置，请检查安装目录是否包含 config 文件夹';

let browser;
let restorable; // a host whose program has the installed default configuration beside it
let bare; // a host whose program has none, so that restoring the defaults fails
let missing = [];

before(async () => {
  browser = await launchChromium();
  restorable = await startHost({ installedConfig: true });
  bare = await startHost({ ownFolder: true });
  const { context, page } = await newHostPage(browser, bare);
  await page.goto(bare.url + 'help.html');
  missing = await missingCommands(page, ['file_open', 'json_save']);
  await context.close();
});

after(async () => {
  await browser?.close();
  await restorable?.stop();
  await bare?.stop();
});

function skipWithoutFiles(t) {
  if (missing.length) t.skip(`commands not in the table yet: ${missing.join(', ')}`);
  return missing.length > 0;
}

const configFile = (host, name) => join(host.configDir, name);
const readConfig = (host, name) => JSON.parse(readFileSync(configFile(host, name), 'utf8'));

function writeConfig(host, name, text) {
  const path = configFile(host, name);
  if (text === null) rmSync(path, { force: true });
  else writeFileSync(path, text);
}

// Opens the home document in a fresh context whose web storage holds `storage`, waits for the
// shared start-up, and reports what it found, the native calls it made and the toasts shown.
async function startDocument(host, { storage = {}, locale } = {}) {
  const { context, page } = await newHostPage(browser, host, locale ? { locale } : {});
  const calls = [];
  const errors = [];
  page.on('request', (request) => {
    const at = request.url().indexOf('/__invoke/');
    if (at >= 0) calls.push({ name: request.url().slice(at + 10), args: JSON.parse(request.postData() || '{}') });
  });
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(String(error)));
  // help.html runs no start-up, so web storage can be filled before the home document reads it.
  await page.goto(host.url + 'help.html');
  await page.evaluate((entries) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, storage);
  await page.goto(host.url);
  const state = await readState(page);
  return { context, page, calls, errors, state };
}

async function readState(page) {
  return page.evaluate(async () => {
    await appReady;
    return {
      llm, llm_model, zuvo_models, zuvo_model, langs, currentLang, i18nData,
      configStyle, configAtmosphere, configMood, configInstrument, configGender, configLyricTags,
      toasts: $('.sm-msg').map((_, e) => e.textContent).get(),
      storage: Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])),
    };
  });
}

const resets = (calls) => calls.filter((call) => call.name === 'reset_config').length;

test('a fresh profile loads the models, music models and option maps', async (t) => {
  if (skipWithoutFiles(t)) return;
  const { context, calls, errors, state } = await startDocument(restorable);
  const models = readConfig(restorable, 'llm.json');
  assert.ok(models.length > 0);
  assert.deepEqual(state.llm, models);
  assert.equal(state.llm_model, models[0].id);
  assert.deepEqual(state.zuvo_models, readConfig(restorable, 'zuvo.json').model);
  assert.equal(state.zuvo_model, state.zuvo_models[0]);
  const maps = { configStyle: 'style', configAtmosphere: 'atmosphere', configMood: 'mood',
                 configInstrument: 'instrument', configGender: 'gender' };
  for (const [global, name] of Object.entries(maps)) {
    assert.deepEqual(state[global], readConfig(restorable, name + '.json'), global);
  }
  assert.deepEqual(state.configLyricTags, readConfig(restorable, 'lyric.json'));
  assert.deepEqual(state.langs, readConfig(restorable, 'lang.json'));
  assert.equal(resets(calls), 0);
  assert.deepEqual(state.toasts, []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('an unusable model list is restored once, and without a restore the error toast shows', async (t) => {
  if (skipWithoutFiles(t)) return;
  const defaults = readFileSync(join(process.env.MELODANE_SOURCE_DIR, 'ui/config/llm.json'), 'utf8');
  const firstId = JSON.parse(defaults)[0].id;
  const cases = [
    { name: 'missing, restorable', host: restorable, llm: null, resets: 1, model: firstId, toast: false },
    { name: 'an object, restorable', host: restorable, llm: '{"id": "x"}', resets: 1, model: firstId, toast: false },
    { name: 'invalid JSON, no source', host: bare, llm: '[{', resets: 1, model: null, toast: true },
    { name: 'missing, no source', host: bare, llm: null, resets: 1, model: null, toast: true },
    { name: 'empty file, no source', host: bare, llm: '', resets: 1, model: null, toast: true },
    { name: 'an empty array', host: bare, llm: '[]', resets: 0, model: null, toast: false },
    { name: 'a stored model that is gone', host: bare, llm: defaults, storage: { llm_model: 'retired' },
      resets: 0, model: firstId, toast: false },
    { name: 'a stored model that exists', host: bare, llm: defaults,
      storage: { llm_model: JSON.parse(defaults)[2].id }, resets: 0, model: JSON.parse(defaults)[2].id, toast: false },
  ];
  for (const row of cases) {
    writeConfig(row.host, 'llm.json', row.llm);
    const { context, calls, state } = await startDocument(row.host, { storage: row.storage });
    assert.equal(resets(calls), row.resets, row.name);
    assert.equal(state.llm_model, row.model, row.name);
    assert.deepEqual(state.toasts, row.toast ? [kNoModelsToast] : [], row.name);
    // The later steps still ran.
    assert.ok(state.zuvo_models.length > 0, row.name);
    assert.deepEqual(state.configLyricTags, readConfig(row.host, 'lyric.json'), row.name);
    await context.close();
  }
  writeConfig(bare, 'llm.json', defaults);
});

test('a model list read that gets no answer restores nothing', async (t) => {
  if (skipWithoutFiles(t)) return;
  // A document left during its start has its calls cut off like this; the restore it would
  // otherwise ask for overwrites every configuration file.
  const original = readFileSync(configFile(restorable, 'zuvo.json'), 'utf8');
  const own = '{"url": "http://127.0.0.1:9/mine", "model": ["mine"]}';
  writeConfig(restorable, 'zuvo.json', own);
  const { context, page } = await newHostPage(browser, restorable);
  const calls = [];
  page.on('request', (request) => {
    const at = request.url().indexOf('/__invoke/');
    if (at >= 0) calls.push({ name: request.url().slice(at + 10) });
  });
  await page.route('**/__invoke/file_open', (route) =>
    (route.request().postData().includes('llm.json') ? route.abort() : route.continue()));
  await page.goto(restorable.url);
  const state = await readState(page);
  assert.equal(resets(calls), 0);
  assert.equal(readFileSync(configFile(restorable, 'zuvo.json'), 'utf8'), own);
  assert.equal(state.llm_model, null);
  assert.deepEqual(state.toasts, [kNoModelsToast]);
  await context.close();
  writeConfig(restorable, 'zuvo.json', original);
});

test('music models fall back to the built-in list and keep a stored choice that is listed', async (t) => {
  if (skipWithoutFiles(t)) return;
  const original = readFileSync(configFile(bare, 'zuvo.json'), 'utf8');
  const builtIn = ['vimbo-v5-5', 'vimbo-v5', 'vimbo-v4-5-plus', 'vimbo-v4-5'];
  const cases = [
    { zuvo: '{"url": ""}', stored: undefined, models: builtIn, model: 'vimbo-v5-5' },
    { zuvo: '{"model": "vimbo-v5"}', stored: undefined, models: builtIn, model: 'vimbo-v5-5' },
    { zuvo: '["vimbo-v5"]', stored: 'vimbo-v4-5', models: builtIn, model: 'vimbo-v4-5' },
    { zuvo: null, stored: 'other', models: builtIn, model: 'vimbo-v5-5' },
    { zuvo: '{"model": ["m1", "m2"]}', stored: 'm2', models: ['m1', 'm2'], model: 'm2' },
    { zuvo: '{"model": ["m1", "m2"]}', stored: 'vimbo-v5', models: ['m1', 'm2'], model: 'm1' },
    { zuvo: '{"model": []}', stored: undefined, models: [], model: null },
  ];
  for (const row of cases) {
    writeConfig(bare, 'zuvo.json', row.zuvo);
    const storage = row.stored ? { zuvo_model: row.stored } : {};
    const { context, state } = await startDocument(bare, { storage });
    assert.deepEqual(state.zuvo_models, row.models, row.zuvo);
    assert.equal(state.zuvo_model, row.model, row.zuvo);
    await context.close();
  }
  writeConfig(bare, 'zuvo.json', original);
});

test('option maps and lyric tags of the wrong kind become empty', async (t) => {
  if (skipWithoutFiles(t)) return;
  const names = ['style.json', 'mood.json', 'atmosphere.json', 'instrument.json', 'lyric.json'];
  const saved = names.map((name) => [name, readFileSync(configFile(bare, name), 'utf8')]);
  writeConfig(bare, 'style.json', null);
  writeConfig(bare, 'mood.json', 'not json');
  writeConfig(bare, 'atmosphere.json', '["warm", "dark"]');
  writeConfig(bare, 'instrument.json', '"piano"');
  writeConfig(bare, 'lyric.json', '{"a": "[Intro]"}');
  const { context, state } = await startDocument(bare);
  assert.deepEqual(state.configStyle, {});
  assert.deepEqual(state.configMood, {});
  assert.deepEqual(state.configAtmosphere, {});
  assert.deepEqual(state.configInstrument, {});
  assert.deepEqual(state.configLyricTags, []);
  assert.deepEqual(state.configGender, readConfig(bare, 'gender.json'));
  await context.close();
  for (const [name, text] of saved) writeConfig(bare, name, text);
});

test('the language comes from web storage, else the browser language, else English', async (t) => {
  if (skipWithoutFiles(t)) return;
  const langList = readFileSync(configFile(bare, 'lang.json'), 'utf8');
  const cases = [
    { stored: undefined, locale: 'zh-TW', expected: 'zh-TW' },
    { stored: undefined, locale: 'zh-HK', expected: 'zh-CN' },
    { stored: undefined, locale: 'de-AT', expected: 'de-DE' },
    { stored: undefined, locale: 'en-GB', expected: 'en' },
    { stored: undefined, locale: 'pt-BR', expected: 'en' },
    { stored: 'ja-JP', locale: 'zh-TW', expected: 'ja-JP' },
    { stored: 'xx-YY', locale: 'zh-CN', expected: 'xx-YY' },
    { stored: '', locale: 'ko-KR', expected: 'ko-KR' },
    // Without a language list only the three built-in languages are known.
    { stored: undefined, locale: 'de-AT', expected: 'en', langs: null },
    { stored: undefined, locale: 'zh-HK', expected: 'zh-CN', langs: '{"zh-CN": 1}' },
  ];
  for (const row of cases) {
    writeConfig(bare, 'lang.json', row.langs === undefined ? langList : row.langs);
    const storage = row.stored === undefined ? {} : { lang: row.stored };
    const { context, state } = await startDocument(bare, { storage, locale: row.locale });
    const label = `stored ${row.stored}, browser ${row.locale}`;
    assert.equal(state.currentLang, row.expected, label);
    assert.equal(state.storage.lang, row.expected, label);
    if (row.langs !== undefined) assert.deepEqual(state.langs.map((l) => l.id), ['zh-CN', 'zh-TW', 'en'], label);
    await context.close();
  }
  writeConfig(bare, 'lang.json', langList);
});

test('the active table is laid over English, with fallbacks when tables are unreadable', async (t) => {
  if (skipWithoutFiles(t)) return;
  const i18n = join(bare.configDir, 'i18n');
  const saved = {};
  for (const name of ['en.json', 'zh-CN.json', 'fr-FR.json']) {
    try { saved[name] = readFileSync(join(i18n, name), 'utf8'); } catch { saved[name] = null; }
  }
  mkdirSync(i18n, { recursive: true });
  const english = '{"index": {"title": "Title", "help_title": "Help"}, "action": {"delete": "Delete"}}';
  const cases = [
    { lang: 'zh-CN', en: english, active: '{"index": {"title": "标题"}}', fr: null,
      expected: { index: { title: '标题', help_title: 'Help' }, action: { delete: 'Delete' } }, toast: false },
    { lang: 'xx', en: english, active: null, fr: null,
      expected: { index: { title: 'Title', help_title: 'Help' }, action: { delete: 'Delete' } }, toast: false },
    { lang: 'zh-CN', en: 'not json', active: '{"index": {"title": "标题"}}', fr: null,
      expected: { index: { title: '标题' } }, toast: true },
    { lang: 'zh-CN', en: null, active: 'broken', fr: null, expected: {}, toast: true },
  ];
  for (const row of cases) {
    const write = (name, text) => (text === null ? rmSync(join(i18n, name), { force: true }) : writeFileSync(join(i18n, name), text));
    write('en.json', row.en);
    write('zh-CN.json', row.active);
    const { context, state } = await startDocument(bare, { storage: { lang: row.lang } });
    assert.deepEqual(state.i18nData, row.expected, `${row.lang} ${row.en} ${row.active}`);
    assert.deepEqual(state.toasts.includes('系统语言加载失败'), row.toast);
    await context.close();
  }

  // Switching to a language whose table is missing shows English after the reload.
  writeFileSync(join(i18n, 'en.json'), english);
  writeFileSync(join(i18n, 'zh-CN.json'), '{"index": {"title": "标题"}}');
  rmSync(join(i18n, 'fr-FR.json'), { force: true });
  const { context, page } = await startDocument(bare, { storage: { lang: 'zh-CN' } });
  await page.evaluate(() => switchLang('fr-FR'));
  await page.reload();
  const after = await readState(page);
  assert.equal(after.currentLang, 'fr-FR');
  assert.equal(after.i18nData.index.title, 'Title');
  await context.close();

  for (const [name, text] of Object.entries(saved)) {
    if (text === null) rmSync(join(i18n, name), { force: true });
    else writeFileSync(join(i18n, name), text);
  }
});

test('credentials in web storage move to the credential store, once', async (t) => {
  const vault = await startHost({ keyring: true });
  t.after(() => vault.stop());
  const { context: probeContext, page: probe } = await newHostPage(browser, vault);
  await probe.goto(vault.url + 'help.html');
  const absent = await missingCommands(probe, ['credential_get', 'credential_set', 'credential_delete']);
  if (absent.length) {
    await probeContext.close();
    t.skip(`commands not in the table yet: ${absent.join(', ')}`);
    return;
  }
  const stored = await probe.evaluate(() => hostBridge.invoke('credential_set', { key: 'apikey_probe', value: 'x' }));
  await probe.evaluate(() => hostBridge.invoke('credential_delete', { key: 'apikey_probe' }));
  await probeContext.close();
  if (stored.err !== 'ok') {
    t.skip(`the test host has no working credential store: ${stored.err}`);
    return;
  }

  const storage = { zuvo_apikey: 'zk-1', platform_token: 'pt-2', 'apikey_gpt-4.1': 'gk-3',
                    apikey_empty: '', lang: 'en', other: 'kept' };
  const { context, page, calls } = await startDocument(vault, { storage });
  // The home document stores its list choice as it switches to the list, which waits for the
  // prompt editor's word list after the shared start-up; the list's own start comes after that.
  await page.waitForFunction(() => window.lyricListPage && lyricListPage.started);
  const first = await readState(page);
  assert.deepEqual(first.storage, { lang: 'en', other: 'kept', main_page: 'main' });
  const values = await page.evaluate(async () => [await getZuvoApiKey(), await getPlatformToken(),
                                                   await getApiKey('gpt-4.1'), await getApiKey('empty')]);
  assert.deepEqual(values, ['zk-1', 'pt-2', 'gk-3', '']);
  assert.equal(calls.filter((call) => call.name === 'credential_set').length, 3);

  calls.length = 0;
  await page.reload();
  await readState(page);
  assert.equal(calls.filter((call) => call.name === 'credential_set').length, 0, 'a second start moves nothing');

  // Writers store, and an empty value removes.
  const after = await page.evaluate(async () => [await setZuvoApiKey(''), await getZuvoApiKey(),
                                                  await setPlatformToken('pt-new'), await getPlatformToken()]);
  assert.deepEqual(after, [true, '', true, 'pt-new']);
  await page.evaluate(async () => { await setPlatformToken(''); await setApiKey('gpt-4.1', ''); });
  await context.close();
});
