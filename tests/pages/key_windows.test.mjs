// The two credential windows over a real, throwaway credential store (and once over none): what
// they show, what they store, and how often and with what they call their opener back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, invokeOnHost } from './harness.mjs';

const kWindows = [
  {
    name: 'service key', id: 'zuvoApiKeyDialog', credential: 'zuvo_apikey', input: '#zuvoApiKeyInput',
    callback: '_zuvoApiKeyCallback', opener: 'openZuvoApiKeyDialog',
    fragment: '/components/zuvo_apikey_dialog.html', save: 'saveZuvoApiKey', cancel: 'closeZuvoApiKeyDialog',
    empty: '请输入 API Key', saved: 'API Key 设置成功', stored: 'zk-old',
  },
  {
    name: 'file-store token', id: 'platformTokenDialog', credential: 'platform_token', input: '#platformTokenInput',
    callback: '_platformTokenCallback', opener: 'openPlatformTokenDialog',
    fragment: '/components/platform_token.html', save: 'savePlatformToken', cancel: 'closePlatformTokenDialog',
    empty: '请输入 Platform Token', saved: 'Platform Token 已保存', stored: 'pt-old',
  },
];

let opened;
let page;

before(async () => {
  opened = await openPage('index.html', {
    keyring: true, storage: { lang: 'zh-CN' },
    credentials: { zuvo_apikey: 'zk-old', platform_token: 'pt-old' },
  });
  ({ page } = opened);
});

after(() => opened?.close());

const stored = async (name) => (await invokeOnHost(opened, 'credential_get', { key: name })).data?.value ?? null;
const calls = () => page.evaluate(() => window.keyCalls);
const toasts = () => page.locator('.sm-msg .sm-msg-text').allTextContents();

// Opens the window as a caller does: the callback set on `window` right before `win`, or handed
// to the shared opener. Waits until the stored value is in the input.
async function openKeyWindow(w, { via = 'global', callback = true } = {}) {
  await page.evaluate(([spec, how, withCallback]) => {
    $('.sm-msg').remove();
    window.keyCalls = window.keyCalls || [];
    const record = (value) => window.keyCalls.push(value);
    if (how === 'opener') {
      window[spec.opener](withCallback ? record : undefined);
    } else {
      if (withCallback) window[spec.callback] = record;
      win('Key', spec.fragment, spec.id, 400);
    }
    return winReady(spec.id);
  }, [w, via, callback]);
  await page.waitForFunction((selector) => document.querySelector(selector).value !== '', w.input);
}

const isOpen = (w) => page.locator('#' + w.id).count().then((count) => count === 1);

for (const w of kWindows) {
  test(`${w.name} window: shows the stored value, refuses an empty one, stores and answers once`, async () => {
    await page.evaluate(() => { window.keyCalls = []; });
    await openKeyWindow(w);
    assert.equal(await page.inputValue(w.input), w.stored);
    assert.equal(await page.getAttribute(w.input, 'type'), 'password');
    assert.equal(await page.evaluate((name) => window[name], w.callback), null, 'the window took the callback over');

    await page.fill(w.input, '   ');
    await page.locator(`#${w.id} .key-dialog-save`).click();
    assert.deepEqual(await toasts(), [w.empty]);
    assert.ok(await isOpen(w), 'an empty value keeps the window');
    assert.deepEqual(await calls(), []);

    await page.evaluate(() => $('.sm-msg').remove());
    await page.fill(w.input, '  new-' + w.credential + '  ');
    await page.locator(w.input).press('Enter');
    await page.locator('#' + w.id).waitFor({ state: 'detached' });
    assert.equal(await stored(w.credential), 'new-' + w.credential);
    assert.deepEqual(await calls(), ['new-' + w.credential]);
    assert.deepEqual(await toasts(), [w.saved]);
    // A second save through the global finds no window and calls nobody again.
    await page.evaluate((name) => window[name](), w.save);
    assert.deepEqual(await calls(), ['new-' + w.credential]);
  });

  test(`${w.name} window: every way of leaving without a save answers null, once`, async () => {
    const leaves = [
      ['its cancel button', () => page.locator(`#${w.id} .key-dialog-cancel`).click()],
      ['the title bar ×', () => page.locator(`#${w.id} .sm-win-close`).click()],
      ['its window function', () => page.evaluate((name) => window[name](), w.cancel)],
      ['another opening under the same id', () => openKeyWindow(w, { callback: false })],
    ];
    for (const [how, leave] of leaves) {
      await page.evaluate(() => { window.keyCalls = []; });
      await openKeyWindow(w, { via: 'opener' });
      await leave();
      await page.waitForFunction(() => window.keyCalls.length > 0);
      assert.deepEqual(await calls(), [null], how);
      await page.evaluate((id) => closeWin(id, true), w.id);
      assert.deepEqual(await calls(), [null], how + ': no second call');
    }
  });

  test(`${w.name} window: an opener without a callback drops one left behind`, async () => {
    await page.evaluate((name) => {
      window.keyCalls = [];
      window[name] = () => window.keyCalls.push('left over');
    }, w.callback);
    await openKeyWindow(w, { via: 'opener', callback: false });
    await page.fill(w.input, 'another');
    await page.locator(`#${w.id} .key-dialog-save`).click();
    await page.locator('#' + w.id).waitFor({ state: 'detached' });
    assert.equal(await stored(w.credential), 'another');
    assert.deepEqual(await calls(), []);
  });
}

test('the token link follows the configured page only when it is a web address', async () => {
  const w = kWindows[1];
  const fileBase = opened.services.store.base;
  const cases = [
    [undefined, fileBase],
    ['https://example.test/token', 'https://example.test/token'],
    ['javascript:alert(1)', fileBase],
    ['file:///etc/passwd', fileBase],
  ];
  await page.evaluate(() => {
    window.opened = [];
    window.hostBridge.shell.open = async (address) => { window.opened.push(address); return null; };
  });
  for (const [configured, expected] of cases) {
    await page.evaluate((link) => config_save('zuvo', { platform_token_link: link ?? '' }), configured);
    await openKeyWindow(w, { callback: false });
    await page.waitForFunction(() => $('#platformTokenLink').attr('href') !== undefined);
    assert.equal(await page.getAttribute('#platformTokenLink', 'href'), expected, String(configured));
    await page.locator('#platformTokenLink').click();
    assert.deepEqual(await page.evaluate(() => window.opened.splice(0)), [expected]);
    await page.evaluate(() => closePlatformTokenDialog());
  }
});

test('without a credential store a save keeps the window, what was typed and the callback', async () => {
  const bare = await openPage('index.html', { storage: { lang: 'zh-CN' } });
  try {
    for (const w of kWindows) {
      await bare.page.evaluate((spec) => {
        window.keyCalls = [];
        window[spec.opener]((value) => window.keyCalls.push(value));
        return winReady(spec.id);
      }, w);
      await bare.page.fill(w.input, 'typed');
      await bare.page.locator(`#${w.id} .key-dialog-save`).click();
      await bare.page.locator('.sm-msg-error').waitFor();
      const shown = await bare.page.locator('.sm-msg-error .sm-msg-text').textContent();
      assert.match(shown, /^保存失败: \S/, w.name);
      assert.equal(await bare.page.locator('.sm-msg-success').count(), 0, 'never "saved"');
      assert.equal(await bare.page.locator('#' + w.id).count(), 1);
      assert.equal(await bare.page.inputValue(w.input), 'typed');
      assert.deepEqual(await bare.page.evaluate(() => window.keyCalls), []);
      await bare.page.evaluate((name) => window[name](), w.cancel);
      assert.deepEqual(await bare.page.evaluate(() => window.keyCalls), [null]);
      await bare.page.evaluate(() => $('.sm-msg').remove());
    }
  } finally {
    await bare.close();
  }
});
