// The prompt editor of the home document against the stand-in language models and a real
// keyring: the model menu, thinking, preferred words, the key window, the requests of both
// kinds, every answer and failure, and the new lyrics in the lyric list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, invokeOnHost } from './harness.mjs';
import { gate } from '../stand_ins/stand_ins.mjs';

const M = '希望出现的词：';
let opened;
let page;
let services;

before(async () => {
  opened = await openPage('index.html', {
    keyring: true,
    credentials: { 'apikey_chat-model': 'ck', 'apikey_messages-model': 'mk', 'apikey_closed-model': 'xk' },
    storage: { lang: 'en' },
    config: {
      'system_prompt.json': ['Write for {instrument}', 'Style {style}'],
      'instrument.json': { piano: 'Piano' },
      'mood.json': ['Calm'],
      'love_text.json': ['月光', 'Moon', '阳光'],
    },
  });
  ({ page, services } = opened);
});
after(() => opened.close());

const tr = (key, params) => page.evaluate(([k, p]) => t(k, p), [key, params]);

async function clearToasts() {
  await page.evaluate(() => $('.sm-msg').remove());
}

// The text and kind of the one toast shown since the last clearing.
async function toast() {
  const shown = page.locator('.sm-msg');
  await shown.first().waitFor();
  assert.equal(await shown.count(), 1, (await shown.allTextContents()).join(' / '));
  const kind = await shown.getAttribute('class');
  return { kind: /sm-msg-(\w+)/.exec(kind)[1], text: await shown.textContent() };
}

// A click on the list region, beside every menu.
const clickOutside = () => page.locator('#app').click({ position: { x: 5, y: 100 } });

async function pickModel(id) {
  await page.locator('#modelBtn').click();
  const name = await page.evaluate((i) => llm.find((e) => e.id === i).name, id);
  await page.locator('#modelDropdown .model-item', { hasText: name }).click();
}

async function typePrompt(text) {
  await page.locator('#promptInput').fill(text);
}

// Sends the prompt and confirms; resolves once the send button is free again.
async function sendAndConfirm() {
  await page.locator('#sendBtn').click();
  await page.locator('#confirmGenerateBtn').click();
  await page.locator('#sendBtn:not([disabled])').waitFor();
}

const storedTitles = () => page.evaluate(async () =>
  Object.values((await api.list('SELECT title FROM lyrics ORDER BY id')).list || {}).map((row) => String(row.title)));

test('the model menu, thinking button and names shown as text', async () => {
  assert.equal(await page.locator('#modelBtn .model-name').textContent(), 'Chat Model');
  assert.equal(await page.locator('#modelBtn .model-icon').textContent(), '🤖');
  assert.deepEqual(await page.locator('#modelDropdown .model-item').allTextContents(),
                   ['🤖Chat Model', '🤖Messages Model']);
  assert.equal(await page.locator('#thinkingBtn').isVisible(), false);

  await pickModel('messages-model');
  assert.equal(await page.evaluate(() => [llm_model, localStorage.getItem('llm_model')].join()),
               'messages-model,messages-model');
  assert.equal(await page.locator('#modelBtn .model-name').textContent(), 'Messages Model');
  assert.equal(await page.locator('#modelDropdown .model-item.active').textContent(), '🤖Messages Model');
  assert.equal(await page.locator('#modelDropdown').isVisible(), false);
  assert.equal(await page.locator('#thinkingBtn').isVisible(), true);

  for (const [on, key] of [[true, 'index.thinking_on'], [false, 'index.thinking_off']]) {
    await clearToasts();
    await page.locator('#thinkingBtn').click();
    assert.deepEqual(await toast(), { kind: 'success', text: await tr(key) });
    assert.equal(await page.evaluate(() => localStorage.getItem('thinkingMode')), String(on));
    assert.equal(await page.locator('#thinkingBtn.active').count(), on ? 1 : 0);
  }
  await pickModel('chat-model');
  assert.equal(await page.locator('#thinkingBtn').isVisible(), false);

  // A click outside closes the menu.
  await page.locator('#modelBtn').click();
  assert.equal(await page.locator('#modelDropdown').isVisible(), true);
  await clickOutside();
  assert.equal(await page.locator('#modelDropdown').isVisible(), false);

  const shown = await page.evaluate(() => {
    llm.push({ id: 'odd', name: '<img src=x onerror="window.hit=1">', icon: '<b>!</b>' });
    renderModelList();
    const item = $('#modelDropdown .model-item').last();
    const text = item.text();
    llm.pop();
    renderModelList();
    return { text, images: item.find('img, b').length };
  });
  assert.deepEqual(shown, { text: '<b>!</b><img src=x onerror="window.hit=1">', images: 0 });
  await clearToasts();
});

test('preferred words: search, choose, the marker line, hand edits and adding words', async () => {
  await typePrompt('An idea');
  await page.locator('#loveTextBtn').click();
  const words = () => page.locator('#loveTextList .love-text-item').allTextContents();
  assert.deepEqual(await words(), ['月光', 'Moon', '阳光']);
  await page.locator('#loveTextSearch').fill('mO');
  assert.deepEqual(await words(), ['Moon']);
  await page.locator('#loveTextSearch').fill('');

  const item = (word) => page.locator('#loveTextList .love-text-item', { hasText: word });
  const steps = [
    ['月光', `An idea\n${M}月光`],
    ['阳光', `An idea\n${M}月光、阳光`],
    ['月光', `An idea\n${M}阳光`],
    ['阳光', 'An idea'],
  ];
  for (const [word, prompt] of steps) {
    await item(word).click();
    // Choosing a word keeps the menu open.
    assert.equal(await page.locator('#loveTextDropdown').isVisible(), true);
    assert.equal(await page.locator('#promptInput').inputValue(), prompt, word);
    assert.equal(await page.evaluate(() => localStorage.getItem('promptContent')), prompt);
  }
  await page.locator('.love-text-confirm').click();
  assert.equal(await page.locator('#loveTextDropdown').isVisible(), false);

  // Words written by hand on the marker line count as chosen; the lines after it stay.
  await typePrompt(`An idea\n${M}Moon, 月光\nsecond line`);
  await page.locator('#loveTextBtn').click();
  assert.deepEqual(await page.locator('#loveTextList .selected').allTextContents(), ['月光', 'Moon']);
  await item('Moon').click();
  await item('月光').click();
  assert.equal(await page.locator('#promptInput').inputValue(), 'An idea\nsecond line');

  const add = async (word) => {
    await clearToasts();
    await page.locator('#loveTextInput').fill(word);
    await page.locator('#loveTextInput').press('Enter');
    return toast();
  };
  assert.deepEqual(await add('  '), { kind: 'warn', text: await tr('index.tag_empty') });
  assert.deepEqual(await add('月光'), { kind: 'warn', text: await tr('index.tag_exists') });
  assert.deepEqual(await add(' 星星 '), { kind: 'success', text: await tr('index.add_success') });
  assert.equal(await page.locator('#loveTextInput').inputValue(), '');
  assert.deepEqual(await page.evaluate(() => config_get('love_text')), ['月光', 'Moon', '阳光', '星星']);

  // A word that cannot be saved stays listed and typed, with the error shown.
  await page.evaluate(() => { window.savedArray = config_save_array; window.config_save_array = async () => false; });
  assert.deepEqual(await add('雨'), { kind: 'error', text: await tr('index.save_failed') });
  assert.equal(await page.locator('#loveTextInput').inputValue(), '雨');
  assert.equal(await item('雨').count(), 1);
  await page.evaluate(() => { window.config_save_array = window.savedArray; });
  assert.deepEqual(await page.evaluate(() => config_get('love_text')), ['月光', 'Moon', '阳光', '星星']);

  await clickOutside();
  assert.equal(await page.locator('#loveTextDropdown').isVisible(), false);
  await clearToasts();
});

test('the requests of both kinds: address, headers and body, thinking off and on', async () => {
  services.chat.reply('');
  services.messages.reply('');
  await typePrompt('  Songs about {mood} and {style}  ');
  const system = 'Write for Piano\nStyle {style}';
  const user = 'Songs about Calm and {style}';
  const cases = [
    { model: 'messages-model', thinking: false, prefix: '/llm/messages/v1',
      headers: { 'x-api-key': 'mk', 'anthropic-version': '2023-06-01' },
      body: { model: 'messages-model-model', messages: [{ role: 'user', content: user }], system,
              max_tokens: 4096, temperature: 0.7 } },
    { model: 'messages-model', thinking: true, prefix: '/llm/messages/v1',
      headers: { 'x-api-key': 'mk', 'anthropic-version': '2023-06-01' },
      body: { model: 'messages-model-model', messages: [{ role: 'user', content: user }], system,
              max_tokens: 4096, temperature: 0.7, thinking: { type: 'enabled' } } },
    // The switch is still on, but this model has no thinking form of its own.
    { model: 'chat-model', thinking: true, prefix: '/llm/chat/v1',
      headers: { authorization: 'Bearer ck' },
      body: { model: 'chat-model-model', max_tokens: 4096, temperature: 0.7,
              messages: [{ role: 'system', content: system }, { role: 'user', content: user }] } },
  ];
  for (const { model, thinking, prefix, headers, body } of cases) {
    await pickModel(model);
    if ((await page.evaluate(() => thinkingMode)) !== thinking) await page.locator('#thinkingBtn').click();
    services.clear();
    await clearToasts();
    await sendAndConfirm();
    assert.deepEqual(await toast(), { kind: 'error', text: await tr('index.no_content') });
    const sent = services.requestsTo('/llm/');
    assert.equal(sent.length, 1, model);
    assert.equal(sent[0].method, 'POST');
    assert.equal(sent[0].path, prefix + '/chat/completions');
    assert.equal(sent[0].headers['content-type'], 'application/json');
    for (const [name, value] of Object.entries(headers)) assert.equal(sent[0].headers[name], value, name);
    assert.equal('authorization' in sent[0].headers, !('x-api-key' in headers));
    assert.deepEqual(sent[0].json, body, `${model} thinking ${thinking}`);
  }
  if (await page.evaluate(() => thinkingMode)) {
    await pickModel('messages-model');
    await page.locator('#thinkingBtn').click();
    await pickModel('chat-model');
  }
  services.chat.reply('Title|[Verse]\nline one|pop');
  services.messages.reply('Title|[Verse]\nline one|pop');
  await clearToasts();
});

test('what the user sees for every answer that stores nothing', async () => {
  // A model whose service is not there: nothing listens on port 1 of the loopback.
  const models = services.llmConfig().concat({
    id: 'closed-model', name: 'Closed Model', icon: '', api: 'openai', model: 'x',
    api_url: 'http://127.0.0.1:1/v1', url: '', thinking: '', parameters: {},
  });
  assert.equal((await invokeOnHost(opened, 'json_save', { data: models, path: 'config', filename: 'llm' })).err, 'ok');
  await page.reload();
  await page.evaluate(() => appReady);
  const before = await storedTitles();
  const requestFailed = await tr('index.request_failed');
  const cases = [
    { name: 'refused key', setup: () => { services.chat.key = 'other'; },
      expected: { kind: 'error', text: 'invalid key' } },
    { name: 'a text 500', answer: { status: 500, raw: 'Internal oops' },
      expected: { kind: 'error', text: requestFailed } },
    { name: 'a refusal with text', answer: { status: 429, body: { text: 'slow down' } },
      expected: { kind: 'error', text: 'slow down' } },
    { name: 'empty content', answer: '', expected: { kind: 'error', text: await tr('index.no_content') } },
    { name: 'the other kind\'s shape', answer: { content: [{ type: 'text', text: 'A|b|c' }] },
      expected: { kind: 'error', text: await tr('index.no_content') } },
    { name: 'no song in it', answer: 'Sorry, I cannot write songs today.',
      expected: { kind: 'warn', text: await tr('index.parse_failed') } },
    { name: 'refused connection', model: 'closed-model',
      expected: { kind: 'error', text: new RegExp('^' + requestFailed + ': 请求失败: .+') } },
    { name: 'bridge gone', answer: 'A|b|c',
      setup: () => page.evaluate(() => {
        window.realInvoke = invoke;
        window.invoke = (command, args) =>
          command === 'http_request' ? Promise.reject('bridge gone') : realInvoke(command, args);
      }),
      teardown: () => page.evaluate(() => { window.invoke = realInvoke; }),
      expected: { kind: 'error', text: '请求失败: bridge gone' } },
  ];
  await typePrompt('An idea');
  for (const { name, model = 'chat-model', answer, setup, teardown, expected } of cases) {
    if (answer !== undefined) services.chat.reply([answer]);
    if (setup) await setup();
    await pickModel(model);
    await clearToasts();
    await sendAndConfirm();
    const shown = await toast();
    assert.equal(shown.kind, expected.kind, name);
    if (expected.text instanceof RegExp) assert.match(shown.text, expected.text, name);
    else assert.equal(shown.text, expected.text, name);
    assert.equal(await page.locator('#sendBtn.spinning').count(), 0, name);
    if (teardown) await teardown();
    services.chat.key = null;
  }
  assert.deepEqual(await storedTitles(), before);
  assert.equal(await page.locator('#promptInput').inputValue(), 'An idea');
  await pickModel('chat-model');
  services.chat.reply('Title|[Verse]\nline one|pop');
  await clearToasts();
});

test('a slow answer keeps the send button disabled and spinning until it is handled', async () => {
  const slow = gate();
  const arrived = gate();
  services.chat.reply([() => {
    arrived.open();
    return { until: slow.promise, body: { choices: [{ message: { content: '' } }] } };
  }]);
  services.clear();
  await typePrompt('An idea');
  await page.locator('#sendBtn').click();
  await page.locator('#confirmGenerateBtn').click();
  await page.locator('#sendBtn.spinning[disabled]').waitFor();
  await arrived.promise;
  await page.locator('#generateConfirm').waitFor({ state: 'detached' });
  // A click on the busy button starts nothing.
  await page.locator('#sendBtn').click({ force: true });
  assert.equal(await page.locator('#generateConfirm').count(), 0);
  assert.equal(await page.locator('#sendBtn').isDisabled(), true);
  slow.open();
  await page.locator('#sendBtn:not([disabled])').waitFor();
  assert.equal(await page.locator('#sendBtn.spinning').count(), 0);
  assert.equal(services.requestsTo('/llm/').length, 1);
  await clearToasts();
  services.chat.reply('Title|[Verse]\nline one|pop');
});

test('inserts that fail: the count stored, or the error with the answer kept', async () => {
  await typePrompt('An idea');
  services.chat.reply('One|a|pop||Two|b|pop');
  const run = async (failing) => {
    await page.evaluate((n) => {
      window.realInsert = api.insert;
      let calls = 0;
      api.insert = (table, data) => (++calls <= n ? Promise.resolve({ err: 'database is locked' })
                                                  : realInsert(table, data));
      window.reloads = 0;
      window.refreshMain = () => { window.reloads += 1; };
      promptEditorPage.lastAnswer = null;
    }, failing);
    await clearToasts();
    await sendAndConfirm();
    const shown = await toast();
    const state = await page.evaluate(() => {
      api.insert = realInsert;
      return { reloads, kept: promptEditorPage.lastAnswer };
    });
    return { shown, ...state };
  };
  const before = await storedTitles();
  assert.deepEqual(await run(2), {
    shown: { kind: 'error', text: (await tr('index.save_failed')) + ': database is locked' },
    reloads: 0, kept: 'One|a|pop||Two|b|pop',
  });
  assert.deepEqual(await storedTitles(), before);
  assert.deepEqual(await run(1), {
    shown: { kind: 'success', text: await tr('index.save_success', { count: 1 }) }, reloads: 1, kept: null,
  });
  assert.deepEqual(await storedTitles(), before.concat('Two'));
  await page.reload();
  await page.evaluate(() => appReady);
  await clearToasts();
});

test('the songs of either kind are stored and shown in the lyric list after the reload', async () => {
  const cases = [
    { model: 'chat-model', answer: 'Here you go.\n\nMoon|[Verse]\nline a|pop||Sun|line b|rock',
      titles: ['Here you go.\n\nMoon', 'Sun'] },
    { model: 'messages-model',
      answer: { status: 201, body: { content: [{ type: 'text', text: '|line c|jazz||Rain|line d' }] } },
      titles: ['未命名', 'Rain'] },
  ];
  await typePrompt('An idea');
  for (const { model, answer, titles } of cases) {
    services[model === 'chat-model' ? 'chat' : 'messages'].reply([answer]);
    await pickModel(model);
    const before = await storedTitles();
    const reloaded = page.waitForEvent('load');
    await page.locator('#sendBtn').click();
    await page.locator('#confirmGenerateBtn').click();
    await reloaded;
    await page.evaluate(() => appReady);
    assert.deepEqual(await storedTitles(), before.concat(titles), model);
    await page.locator('#lyricList .lyric-card').first().waitFor();
    const shown = await page.locator('#lyricList .lyric-card .lyric-card-title').allTextContents();
    for (const title of titles) assert.ok(shown.includes(title.replace(/\s+/g, ' ')) || shown.includes(title), title);
    // The prompt survives the reload.
    assert.equal(await page.locator('#promptInput').inputValue(), 'An idea');
  }
  const rows = await page.evaluate(async () =>
    Object.values((await api.list("SELECT * FROM lyrics WHERE title IN ('Sun', 'Rain')")).list));
  for (const row of rows) {
    assert.equal(row.fav, 0);
    assert.equal(row.state, 1);
    assert.equal(row.created_at, row.updated_at);
    assert.ok(Math.abs(row.created_at - Date.now() / 1000) < 600, String(row.created_at));
  }
  assert.deepEqual(rows.map((row) => [row.content, row.style]), [['line b', 'rock'], ['line d', '']]);
});

test('a stored prompt comes back as text', async () => {
  await page.evaluate(() => localStorage.setItem('promptContent', '<b>bold</b>\nline'));
  await page.reload();
  await page.evaluate(() => appReady);
  assert.equal(await page.locator('#promptInput').inputValue(), '<b>bold</b>\nline');
});

test('sending without a model or without a prompt says so and sends nothing', async () => {
  const cases = [
    { model: null, prompt: 'An idea', expected: { kind: 'error', text: await tr('index.model_error') } },
    { model: 'chat-model', prompt: ' \n ', expected: { kind: 'warn', text: await tr('index.prompt_empty') } },
  ];
  services.clear();
  for (const { model, prompt, expected } of cases) {
    await page.evaluate((m) => { window.llm_model = m; }, model);
    await clearToasts();
    await typePrompt(prompt);
    await page.locator('#sendBtn').click();
    assert.deepEqual(await toast(), expected);
    assert.equal(await page.locator('#apiKeyDialog, #generateConfirm').count(), 0);
  }
  assert.equal(services.requestsTo('/llm/').length, 0);
  await page.evaluate(() => { window.llm_model = 'chat-model'; });
  await clearToasts();
});

test('without a stored key the key window opens; the key saved there is sent next time', async () => {
  const fresh = await openPage('index.html', { keyring: true, storage: { lang: 'en' } });
  try {
    const p = fresh.page;
    const dialog = p.locator('#apiKeyDialog');
    await p.evaluate(() => {
      window.opened = [];
      hostBridge.shell.open = async (address) => { opened.push(address); return null; };
    });
    await p.locator('#promptInput').fill('An idea');
    await p.locator('#sendBtn').click();
    await dialog.locator('.apikey-model-id', { hasText: 'chat-model' }).waitFor();
    assert.equal(await dialog.locator('.sm-win-title').textContent(),
                 await p.evaluate(() => t('componentsllm_model_set-title')));
    assert.equal(await dialog.locator('.apikey-model-name').textContent(), 'Chat Model');
    assert.equal(await dialog.locator('.apikey-input').inputValue(), '');
    assert.equal(await p.locator('#generateConfirm').count(), 0);
    await dialog.locator('.apikey-link').click();
    assert.deepEqual(await p.evaluate(() => opened), [fresh.services.url('/keys/chat-model')]);

    await dialog.locator('.apikey-confirm').click();
    assert.equal(await p.locator('.sm-msg-warn').textContent(),
                 await p.evaluate(() => t('componentsapikey_dialog.please_input_api_key')));
    await dialog.locator('.apikey-input').fill('  typed-key ');
    await dialog.locator('.apikey-confirm').click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await p.locator('.sm-msg-success').textContent(),
                 await p.evaluate(() => t('componentsapikey_dialog.api_key_set_success')));
    const stored = await invokeOnHost(fresh, 'credential_get', { key: 'apikey_chat-model' });
    assert.equal(stored.data.value, 'typed-key');

    const reloaded = p.waitForEvent('load');
    await p.locator('#sendBtn').click();
    await p.locator('#confirmGenerateBtn').click();
    await reloaded;
    assert.equal(fresh.services.requestsTo('/llm/chat/v1')[0].headers.authorization, 'Bearer typed-key');

    // A link that is not a web address is never opened; names stay text.
    await p.evaluate(() => appReady);
    await p.evaluate(() => {
      window.opened = [];
      hostBridge.shell.open = async (address) => { opened.push(address); return null; };
      llm.push({ id: 'odd', name: '<i>odd</i>', url: 'javascript:alert(1)' });
      showApiKeyDialog('odd');
    });
    await dialog.locator('.apikey-model-id', { hasText: 'odd' }).waitFor();
    assert.equal(await dialog.locator('.apikey-model-name').textContent(), '<i>odd</i>');
    assert.equal(await dialog.locator('.apikey-link').getAttribute('href'), '#');
    await dialog.locator('.apikey-link').click();
    assert.deepEqual(await p.evaluate(() => opened), []);
    assert.deepEqual(fresh.consoleErrors, []);
  } finally {
    await fresh.close();
  }
});
