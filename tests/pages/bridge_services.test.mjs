// The dialog and HTTP bridge commands as a page calls them through the test host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, openBrowser } from './harness.mjs';

let host;
let browser;
let page;

before(async () => {
  host = await startHost();
  ({ browser, page } = await openBrowser(host));
  await page.goto(host.url);
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// Queues the answers of the coming dialogs: a path, or null for a cancelled one.
async function scriptDialogs(answers) {
  const response = await fetch(host.url + '__dialog', {
    method: 'POST',
    headers: { 'X-Melodane-Token': host.token },
    body: JSON.stringify(answers),
  });
  assert.equal(response.status, 200);
}

const invoke = (command, args) =>
  page.evaluate(([c, a]) => hostBridge.invoke(c, a), [command, args]);

test('the pickers answer the scripted choice, then a cancel', async () => {
  await scriptDialogs(['/home/u/声音.WAV', null]);
  assert.deepEqual(await invoke('pick_audio_file', {}), {
    err: 'ok',
    data: { name: '声音.WAV', path: '/home/u/声音.WAV' },
  });
  assert.deepEqual(await invoke('pick_folder', {}), { err: 'cancelled' });
  const asked = await (await fetch(host.url + '__dialog', {
    headers: { 'X-Melodane-Token': host.token },
  })).json();
  assert.deepEqual(asked.map((d) => [d.directory, d.filters]), [
    [false, [{ name: 'Audio Files', extensions: ['mp3', 'wav'] }]],
    [true, []],
  ]);
});

test("the shell's own dialog answers a path or null", async () => {
  await scriptDialogs(['/home/u/songs']);
  const chosen = await page.evaluate(() => hostBridge.dialog.open({ directory: true }));
  assert.equal(chosen, '/home/u/songs');
  assert.equal(await page.evaluate(() => hostBridge.dialog.open({})), null);
});

test('http_request reaches a service and passes its status through', async () => {
  const answer = await invoke('http_request', {
    url: host.url + 'index.html',
    method: 'get',
    headers: { 'X-Melodane-Token': host.token, 'X-Ignored': 1 },
  });
  assert.equal(answer.err, 'ok');
  assert.equal(answer.data.status, 200);
  assert.match(answer.data.body, /<title>Melodane<\/title>/);
  assert.deepEqual(await invoke('http_request', { url: host.url, method: 'get' }), {
    err: 'ok',
    data: { body: '', status: 403 },
  });
});

test('a missing argument rejects the call', async () => {
  const outcome = await page.evaluate(() =>
    hostBridge.invoke('file_save', { url: 'http://127.0.0.1/' }).then(
      (value) => ({ value }),
      (error) => ({ error }),
    ));
  assert.ok(outcome.error, JSON.stringify(outcome));
});
