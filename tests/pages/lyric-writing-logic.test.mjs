// The lyric-writing functions that need no page: prompts, requests, answers and songs, each
// called directly with tables of cases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';

const SOURCE = join(process.env.MELODANE_SOURCE_DIR || '.', 'ui', 'js', 'lyric_writing.js');
const context = vm.createContext({});
context.window = context;
vm.runInContext(readFileSync(SOURCE, 'utf8'), context);
const L = context.lyricWriting;
// Values made in the script's own realm compare by structure only after a trip through JSON.
const plain = (value) => JSON.parse(JSON.stringify(value));

test('the chat address: the suffix is added once, by the trailing slash rule, else the default', () => {
  const cases = [
    [{ api_url: 'http://127.0.0.1:9/v1' }, 'http://127.0.0.1:9/v1/chat/completions'],
    [{ api_url: 'http://127.0.0.1:9/v1/' }, 'http://127.0.0.1:9/v1/chat/completions'],
    [{ api_url: 'http://127.0.0.1:9/v1//' }, 'http://127.0.0.1:9/v1//chat/completions'],
    [{ api_url: 'http://127.0.0.1:9/v1/chat/completions' }, 'http://127.0.0.1:9/v1/chat/completions'],
    [{ api_url: 'http://127.0.0.1:9/v1/chat/completions/' },
     'http://127.0.0.1:9/v1/chat/completions/chat/completions'],
    [{ api: 'anthropic', api_url: 'http://127.0.0.1:9/v1' }, 'http://127.0.0.1:9/v1/chat/completions'],
    [{ api: 'openai', api_url: '' }, 'https://api.openai.com/v1/chat/completions'],
    [{ api: 'google' }, 'https://api.openai.com/v1/chat/completions'],
    [{ api: 'anthropic', api_url: '' }, 'https://api.anthropic.com/v1/messages'],
  ];
  for (const [entry, expected] of cases) assert.equal(L.chatAddress(entry), expected, JSON.stringify(entry));
});

test('the headers carry the key by kind', () => {
  assert.deepEqual(plain(L.chatHeaders({ api: 'openai' }, 'k1')),
                   { 'Content-Type': 'application/json', Authorization: 'Bearer k1' });
  assert.deepEqual(plain(L.chatHeaders({}, 'k1')),
                   { 'Content-Type': 'application/json', Authorization: 'Bearer k1' });
  assert.deepEqual(plain(L.chatHeaders({ api: 'anthropic' }, 'k2')),
                   { 'Content-Type': 'application/json', 'x-api-key': 'k2', 'anthropic-version': '2023-06-01' });
});

test('the request body: parameters, thinking and where the system text goes', () => {
  const base = { api: 'openai', model: 'm', parameters: {} };
  const chat = [{ role: 'system', content: 'S' }, { role: 'user', content: 'U' }];
  const cases = [
    { entry: base, expected: { model: 'm', messages: chat, max_tokens: 4096, temperature: 0.7 } },
    { entry: { ...base, parameters: { max_tokens: 0, temperature: 0 } },
      expected: { model: 'm', messages: chat, max_tokens: 4096, temperature: 0 } },
    { entry: { ...base, parameters: { max_tokens: 900, temperature: 1.2, top_p: 0.5 } },
      expected: { model: 'm', messages: chat, max_tokens: 900, temperature: 1.2 } },
    { entry: { ...base, parameters: 'none' },
      expected: { model: 'm', messages: chat, max_tokens: 4096, temperature: 0.7 } },
    { entry: { ...base, model: undefined }, expected: { model: '', messages: chat, max_tokens: 4096, temperature: 0.7 } },
    { entry: base, system: null,
      expected: { model: 'm', messages: [chat[1]], max_tokens: 4096, temperature: 0.7 } },
    { entry: { ...base, thinking: 'enabled' }, thinking: true,
      expected: { model: 'm', messages: chat, max_tokens: 4096, temperature: 0.7, thinking: { type: 'enabled' } } },
    { entry: { ...base, thinking: 'enabled' }, thinking: false,
      expected: { model: 'm', messages: chat, max_tokens: 4096, temperature: 0.7 } },
    { entry: { ...base, thinking: 'true' }, thinking: true,
      expected: { model: 'm', messages: chat, max_tokens: 4096, temperature: 0.7, thinking: true } },
    { entry: { ...base, thinking: true }, thinking: true,
      expected: { model: 'm', messages: chat, max_tokens: 4096, temperature: 0.7, thinking: true } },
    { entry: { ...base, thinking: 'deep' }, thinking: true,
      expected: { model: 'm', messages: chat, max_tokens: 4096, temperature: 0.7, thinking: 'deep' } },
    // The names alone show the button; they never send the field.
    { entry: { ...base, id: 'x-thinking', model: 'o3-mini', thinking: '' }, thinking: true,
      expected: { model: 'o3-mini', messages: chat, max_tokens: 4096, temperature: 0.7 } },
    { entry: { ...base, api: 'anthropic', thinking: 'enabled' }, thinking: true,
      expected: { model: 'm', messages: [chat[1]], system: 'S', max_tokens: 4096, temperature: 0.7,
                  thinking: { type: 'enabled' } } },
    { entry: { ...base, api: 'anthropic' }, system: null,
      expected: { model: 'm', messages: [chat[1]], max_tokens: 4096, temperature: 0.7 } },
  ];
  for (const { entry, system = 'S', thinking = false, expected } of cases) {
    assert.deepEqual(plain(L.chatBody(entry, system, 'U', thinking)), expected, JSON.stringify({ entry, system, thinking }));
  }
});

test('the thinking button shows for a thinking value or thinking names', () => {
  const cases = [
    [{ thinking: 'enabled' }, true], [{ thinking: '' }, false], [{}, false], [null, false],
    [{ model: 'gpt-o1-preview' }, true], [{ model: 'o3' }, true], [{ model: 'gpt-4o' }, false],
    [{ id: 'deep-thinking' }, true], [{ id: 'deep', model: 'chat' }, false],
  ];
  for (const [entry, expected] of cases) assert.equal(L.supportsThinking(entry), expected, JSON.stringify(entry));
});

test('the system prompt is the lines of a non-empty array', () => {
  const cases = [[['a', '', 'b'], 'a\n\nb'], [[], null], [null, null], [{ a: 'x' }, null], ['text', null]];
  for (const [config, expected] of cases) assert.equal(L.systemText(config), expected, JSON.stringify(config));
});

test('reading an answer: text by kind, the bridge failure, the service refusal', () => {
  const ok = (status, body) => ({ err: 'ok', data: { status, body } });
  const chat = { choices: [{ message: { content: 'C' } }] };
  const cases = [
    ['openai', ok(200, chat), { text: 'C' }],
    ['openai', ok(201, chat), { text: 'C' }],
    [undefined, ok(200, chat), { text: 'C' }],
    ['openai', ok(200, { content: [{ type: 'text', text: 'M' }] }), { text: '' }],
    ['anthropic', ok(200, { content: [{ type: 'text', text: 'M' }] }), { text: 'M' }],
    ['anthropic', ok(200, chat), { text: '' }],
    ['google', ok(200, chat), { text: 'C' }],
    ['custom', ok(200, { text: 'T' }), { text: 'T' }],
    ['custom', ok(200, {}), { text: '' }],
    ['openai', ok(200, { choices: [] }), { text: '' }],
    ['openai', ok(200, 'plain words'), { text: '' }],
    ['openai', ok(401, { error: { message: 'invalid key' } }), { refusal: 'invalid key' }],
    ['openai', ok(429, { text: 'slow down' }), { refusal: 'slow down' }],
    ['openai', ok(500, 'Internal oops'), { refusal: null }],
    ['openai', ok(400, {}), { refusal: null }],
    ['openai', { err: '请求失败: connection refused' }, { failure: '请求失败: connection refused' }],
    ['openai', { err: '' }, { failure: '' }],
  ];
  for (const [api, answer, expected] of cases) {
    assert.deepEqual(plain(L.readAnswer({ api }, answer)), expected, JSON.stringify([api, answer]));
  }
});

test('an answer splits into songs of title, lyric and style', () => {
  const song = (title, content, style = '') => ({ title, content, style });
  const cases = [
    ['A|la la|pop||B|lo lo|rock', [song('A', 'la la', 'pop'), song('B', 'lo lo', 'rock')]],
    [' A | la \n la | pop | extra ||', [song('A', 'la \n la', 'pop')]],
    ['Here are your songs.\n\nA|la|pop||B|lo', [song('Here are your songs.\n\nA', 'la', 'pop'), song('B', 'lo')]],
    ['|la|pop', [song('未命名', 'la', 'pop')]],
    ['A||B|lo', [song('B', 'lo')]],
    ['A| |pop||B|lo', [song('B', 'lo')]],
    ['A|verse|chorus|pop', [song('A', 'verse', 'chorus')]],
    ['no pipes at all', []],
    ['', []],
    ['||||', []],
  ];
  for (const [text, expected] of cases) assert.deepEqual(plain(L.parseSongs(text)), expected, JSON.stringify(text));
  assert.deepEqual(plain(L.lyricRow(song('A', 'la', 'pop'), 1700000000)), {
    title: 'A', content: 'la', style: 'pop', fav: 0, state: 1, created_at: 1700000000, updated_at: 1700000000,
  });
});

test('preferred words are read from and written to the marker line', () => {
  const M = L.marker;
  const read = [
    ['idea', []],
    [`idea\n${M}月光、 阳光 ,彩虹，\n more`, ['月光', '阳光', '彩虹']],
    [`${M}`, []],
    [`a${M}x\n${M}y`, ['x']],
  ];
  for (const [prompt, expected] of read) assert.deepEqual(plain(L.chosenWords(prompt)), expected, prompt);

  const write = [
    ['idea', ['月光'], `idea\n${M}月光`],
    ['', ['月光', '阳光'], `${M}月光、阳光`],
    ['  idea  ', [], 'idea'],
    [`idea\n${M}月光\nmore lines\nend`, ['月光', '阳光'], `idea\n${M}月光、阳光\nmore lines\nend`],
    [`idea\n${M}月光\nmore lines\nend`, [], 'idea\nmore lines\nend'],
    [`idea\n\n${M}月光`, [], 'idea'],
    [`${M}月光`, [], ''],
    [`${M}月光\nafter`, [], 'after'],
  ];
  for (const [prompt, words, expected] of write) {
    assert.equal(L.withWords(prompt, words), expected, JSON.stringify([prompt, words]));
  }
  assert.deepEqual(plain(L.wordList({ a: '月光', b: 2024 })), ['月光', '2024']);
  assert.deepEqual(plain(L.wordList('x')), []);
  assert.deepEqual(plain(L.filterWords(['Moon', 'sun', '月光'], 'MO')), ['Moon']);
  assert.deepEqual(plain(L.filterWords(['Moon', 'sun'], '')), ['Moon', 'sun']);
});

test('placeholders: four names, each read only when used, one value per text, others untouched', async () => {
  const files = {
    instrument: { piano: 'Piano', guitar: 'Guitar', drums: 'Drums', bass: 'Bass' },
    mood: ['Calm', 'Happy'],
    gender: {},
    atmosphere: null,
  };
  const asked = [];
  const read = async (name) => { asked.push(name); return files[name]; };
  const text = 'I {instrument}; again {instrument}; {mood}; g={gender}; a={atmosphere}; {style} {other}';
  const result = await L.replacePlaceholders(text, read);
  assert.deepEqual(asked, ['instrument', 'mood', 'gender', 'atmosphere']);
  const found = /^I (.*); again (.*); (.*); g=; a=; \{style\} \{other\}$/.exec(result);
  assert.ok(found, result);
  assert.equal(found[1], found[2]);
  const instruments = found[1].split(',');
  assert.equal(instruments.length, 3);
  assert.equal(new Set(instruments).size, 3);
  for (const value of instruments) assert.ok(Object.values(files.instrument).includes(value), value);
  assert.deepEqual(found[3].split(',').sort(), ['Calm', 'Happy']);

  asked.length = 0;
  assert.equal(await L.replacePlaceholders('only {style}', read), 'only {style}');
  assert.deepEqual(asked, []);
});

test('a shuffle gives every order equally often', () => {
  const counts = new Map();
  const rounds = 60000;
  for (let i = 0; i < rounds; i++) {
    const order = L.shuffle(['a', 'b', 'c']).join('');
    counts.set(order, (counts.get(order) || 0) + 1);
  }
  assert.equal(counts.size, 6);
  // Each order expects 10,000 draws, give or take about 90; a biased shuffle misses by thousands.
  for (const [order, count] of counts) assert.ok(Math.abs(count - rounds / 6) < 600, `${order}: ${count}`);
  assert.deepEqual(plain(L.shuffle([])), []);
  const list = [1, 2, 3];
  L.shuffle(list);
  assert.deepEqual(list, [1, 2, 3]);
});
