import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, openBrowser } from './harness.mjs';

let host;
let browser;
let page;

before(async () => {
  host = await startHost();
  ({ browser, page } = await openBrowser(host));
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

test('the test host refuses requests without its token', async () => {
  const response = await fetch(host.url);
  assert.equal(response.status, 403);
});

test('index.html loads and a command answers through hostBridge', async () => {
  await page.goto(host.url);
  assert.equal(await page.title(), 'Melodane');
  const outcome = await page.evaluate(async () => {
    try {
      return { value: await hostBridge.invoke('List', {}) };
    } catch (error) {
      return { error };
    }
  });
  assert.deepEqual(outcome, { error: 'Command List not found' });
});

test('an unknown path is answered with index.html', async () => {
  const response = await page.request.get(host.url + 'no/such/page');
  assert.equal(response.status(), 200);
  assert.match(await response.text(), /<title>Melodane<\/title>/);
});
