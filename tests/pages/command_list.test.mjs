// The page runtime's `api` wrappers against the native command table: a wrapper that names a
// command the table lacks, or sends keys other than the ones its row reads, fails in every page
// that uses it.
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
  await page.evaluate(() => appReady);
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// What each wrapper sends, seen by a stand-in for `invoke`: the command and the keys, in order.
async function wrapperCalls() {
  return page.evaluate(async () => {
    const sent = {};
    const real = window.invoke;
    window.invoke = (command, args) => { sent[command] = Object.keys(args); return Promise.resolve(null); };
    try {
      for (const [name, wrapper] of Object.entries(window.api)) {
        await wrapper('v0', 'v1', 'v2', 'v3', 'v4', 'v5');
        if (!(name in sent)) sent[name] = null;
      }
    } finally {
      window.invoke = real;
    }
    return sent;
  });
}

test('every api wrapper calls a native command with the keys of its row, in their order', async () => {
  const answer = await fetch(new URL('/__commands', host.url), { headers: { 'X-Melodane-Token': host.token } });
  const rows = new Map((await answer.json()).map((row) => [row.name, row]));
  const sent = await wrapperCalls();
  assert.ok(Object.keys(sent).length > 0);
  for (const [name, keys] of Object.entries(sent)) {
    assert.ok(rows.has(name), `api.${name} names no native command`);
    assert.deepEqual(keys, rows.get(name).keys, `api.${name}`);
  }
  // The synchronous commands are the database, file, folder, configuration and credential
  // commands, and each has its wrapper.
  const unwrapped = [...rows.values()].filter((row) => row.kind === 'sync' && !(row.name in sent));
  assert.deepEqual(unwrapped.map((row) => row.name), []);
});
