// The page runtime's own functions: translations, merging, row ordering and path joining.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, openBrowser } from './harness.mjs';

let host;
let browser;
let page;

// A small table in the shape of the translation files, laid over by the tests as the merged
// table of the active language.
const kTable = {
  adm: { 'not-fav': 'Not favourite', 'stat-lyrics': 'Lyrics <b>total</b>', title: 'Title' },
  admset: { reset_partial: 'Reset: {success} succeeded, {fail} failed' },
  index: { search_placeholder: 'Search...', empty: '' },
  action: { repeat: '{n} and {n} again', money: 'costs {price}' },
};

before(async () => {
  host = await startHost();
  ({ browser, page } = await openBrowser(host));
  await page.goto(host.url);
  await page.evaluate(() => appReady);
  await page.evaluate((table) => { window.i18nData = table; }, kTable);
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

test('t looks keys up by page and key, splitting at the first separator', async () => {
  const cases = [
    { key: 'adm-not-fav', params: undefined, expected: 'Not favourite' },
    { key: 'adm.not-fav', params: undefined, expected: 'Not favourite' },
    { key: 'admset.reset_partial', params: { success: 3, fail: 1 }, expected: 'Reset: 3 succeeded, 1 failed' },
    { key: 'action-repeat', params: { n: 2 }, expected: '2 and 2 again' },
    // A replacement text is used as it stands, even where it looks like a replacement pattern.
    { key: 'action-money', params: { price: "$& $' $1" }, expected: "costs $& $' $1" },
    { key: 'no-such-key-anywhere', params: undefined, expected: 'no-such-key-anywhere' },
    { key: 'adm-missing', params: undefined, expected: 'adm-missing' },
    { key: 'adm', params: undefined, expected: 'adm' },
    { key: 'index-empty', params: undefined, expected: '' },
    { key: 'constructor-name', params: undefined, expected: 'constructor-name' },
  ];
  for (const { key, params, expected } of cases) {
    const actual = await page.evaluate(([k, p]) => t(k, p), [key, params]);
    assert.equal(actual, expected, key);
  }
  // A key that is not text is looked up as its text and never throws.
  const odd = await page.evaluate(() => [t(42), t(null), t(undefined), t({}), t(['adm', 'title'])]);
  assert.deepEqual(odd, ['42', 'null', 'undefined', '[object Object]', 'adm,title']);
});

test('assetUrl is the bridge address of a local file', async () => {
  assert.equal(await page.evaluate(() => assetUrl('/songs/a b/#1.mp3')),
               '/__asset/' + encodeURIComponent('/songs/a b/#1.mp3'));
});

test('lan_init sets texts and attributes, and leaves markup text where no translation exists', async () => {
  const cases = [
    { lan: 'index-search_placeholder-placeholder index-search_placeholder-title', markup: '',
      expected: { html: '', placeholder: 'Search...', title: 'Search...' } },
    { lan: 'adm-stat-lyrics', markup: '歌词', expected: { html: 'Lyrics <b>total</b>' } },
    { lan: 'adm-not-fav', markup: '未收藏', expected: { html: 'Not favourite' } },
    { lan: 'adm-title-alt', markup: 'x', expected: { html: 'x', alt: 'Title' } },
    { lan: 'adm-missing', markup: '中文', expected: { html: '中文' } },
    { lan: 'index-empty', markup: '原文', expected: { html: '原文' } },
    { lan: 'nodash', markup: '原文', expected: { html: '原文' } },
    { lan: '  adm-title   ', markup: '原文', expected: { html: 'Title' } },
  ];
  const results = await page.evaluate((rows) => {
    const root = document.createElement('div');
    root.id = 'lanCases';
    for (const row of rows) {
      const element = document.createElement('span');
      element.setAttribute('lan', row.lan);
      element.innerHTML = row.markup;
      root.appendChild(element);
    }
    const outside = document.createElement('span');
    outside.setAttribute('lan', 'adm-title');
    outside.textContent = 'outside';
    document.body.append(root, outside);
    lan_init('#lanCases');
    const seen = [...root.children].map((element) => ({
      html: element.innerHTML,
      placeholder: element.getAttribute('placeholder'),
      title: element.getAttribute('title'),
      alt: element.getAttribute('alt'),
    }));
    const outsideText = outside.textContent;
    root.remove();
    outside.remove();
    return { seen, outsideText };
  }, cases);
  cases.forEach((row, i) => {
    const seen = results.seen[i];
    assert.equal(seen.html, row.expected.html, row.lan);
    for (const attribute of ['placeholder', 'title', 'alt']) {
      assert.equal(seen[attribute], row.expected[attribute] ?? null, `${row.lan} ${attribute}`);
    }
  });
  assert.equal(results.outsideText, 'outside', 'elements outside the selector stay untouched');
});

test('deepMerge merges objects level by level and never writes through prototype keys', async () => {
  const outcome = await page.evaluate(() => {
    const base = { index: { title: 'T', save: 'S' }, list: [1, 2], keep: 1 };
    const over = JSON.parse('{"index": {"title": "T2"}, "list": [3], "added": {"a": 1},' +
      '"__proto__": {"polluted": true}, "constructor": {"prototype": {"polluted": true}},' +
      '"nested": {"__proto__": {"polluted": true}, "ok": 1}}');
    const merged = deepMerge(base, over);
    return {
      merged: JSON.stringify(merged),
      polluted: ({}).polluted === true || Object.prototype.polluted === true,
      baseUnchanged: JSON.stringify(base),
    };
  });
  assert.deepEqual(JSON.parse(outcome.merged), {
    index: { title: 'T2', save: 'S' }, list: [3], keep: 1, added: { a: 1 }, nested: { ok: 1 },
  });
  assert.equal(outcome.polluted, false);
  assert.equal(outcome.baseUnchanged, JSON.stringify({ index: { title: 'T', save: 'S' }, list: [1, 2], keep: 1 }));
});

test('o puts row keys newest first and keeps other keys after them', async () => {
  const cases = [
    { value: { item_9: 9, item_10: 10, total: 't', item_100: 100 }, keys: ['item_100', 'item_10', 'item_9', 'total'] },
    { value: { b: 1, item_2: 2, a: 3, item_11: 4 }, keys: ['item_11', 'item_2', 'b', 'a'] },
    { value: { item_x: 1, item_1: 2 }, keys: ['item_1', 'item_x'] },
    { value: {}, keys: [] },
  ];
  for (const { value, keys } of cases) {
    assert.deepEqual(await page.evaluate((v) => Object.keys(o(v)), value), keys);
  }
  assert.deepEqual(await page.evaluate(() => [o(null), o(5), o('text')]), [null, 5, 'text']);
  assert.deepEqual(await page.evaluate(() => o([3, 1])), [3, 1]);
});

test('joinPath drops empty parts and uses the platform separator', async () => {
  const cases = [
    { platform: 'Linux x86_64', parts: ['/music', '12', 'song.mp3'], expected: '/music/12/song.mp3' },
    { platform: 'Linux x86_64', parts: ['C:\\music\\a', '', null, 'b.jpeg'], expected: 'C:/music/a/b.jpeg' },
    { platform: 'Win32', parts: ['C:/Users/me/melodane', '12', 'a/b.mp3'], expected: 'C:\\Users\\me\\melodane\\12\\a\\b.mp3' },
    { platform: 'Win32', parts: ['', 'D:\\x', undefined, 'y'], expected: 'D:\\x\\y' },
  ];
  for (const { platform, parts, expected } of cases) {
    const actual = await page.evaluate(([p, list]) => {
      Object.defineProperty(navigator, 'platform', { get: () => p, configurable: true });
      return joinPath(...list);
    }, [platform, parts]);
    assert.equal(actual, expected, `${platform} ${JSON.stringify(parts)}`);
  }
  await page.evaluate(() => delete navigator.platform);
});

test('music_init turns a finished row into one item per song', async () => {
  const items = await page.evaluate(() => {
    window.i18nData = { componentsmusic: { vocal_separation: '人声分离' }, action: { no_name: '未命名' } };
    return {
      generate: music_init({ id: 7, state: 10, c: 'generate', audio_id: 'a1,,a3', filename: 'First,,',
                             path: '/songs', title: 'Night  Drive: "Live"?' }),
      wav: music_init({ id: 8, state: 10, c: 'wav', audio_id: 'w1', filename: '', path: '/songs', title: '' }),
      stems: music_init({ id: 9, state: 10, c: 'stems', audio_id: 's1', path: '/songs/x/stems', title: 'S' }),
      other: music_init({ id: 10, state: 10, c: 'persona', audio_id: 'p1', path: '/voice', title: 'P' }),
      pending: music_init({ id: 11, state: 1, title: 'Soon' }),
      noAudio: music_init({ id: 12, state: 10, audio_id: '', path: '/songs', title: 'x' }),
      onlySymbols: music_init({ id: 13, state: 10, c: 'generate', audio_id: 'z', path: '/s', title: '<>?' }),
      asset: hostBridge.assetUrl('/songs/a1/First.mp3'),
    };
  });
  assert.deepEqual(Object.keys(items.generate), ['item_0', 'item_2']);
  assert.deepEqual(items.generate.item_0, {
    music_id: 7, index: '0', id: 'a1', image_path: '/songs/a1/First.jpeg',
    image_url: '/__asset/' + encodeURIComponent('/songs/a1/First.jpeg'),
    audio_path: items.asset, title: 'First', path: '/songs/a1', lab: '',
  });
  assert.equal(items.generate.item_2.title, 'Night_Drive_Live');
  assert.equal(items.wav.item_0.audio_path, '/__asset/' + encodeURIComponent('/songs/w1/未命名.wav'));
  assert.equal(items.wav.item_0.lab, '无损音乐');
  assert.equal(items.stems.item_0.lab, '人声分离');
  assert.equal(items.other.item_0.path, '/voice');
  assert.deepEqual(items.pending, { item_0: { music_id: 11, index: 0, id: 0, title: 'Soon' } });
  assert.equal(items.noAudio, null);
  assert.equal(items.onlySymbols.item_0.title, '未命名');
  await page.evaluate((table) => { window.i18nData = table; }, kTable);
});
