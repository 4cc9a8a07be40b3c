// The real-window helper: a fragment in the real program, the stand-ins reached from it, and a
// console error that fails the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openRealWindow } from './real_window.mjs';

test('a fragment opens in the real window and its requests reach the stand-ins', async () => {
  const real = await openRealWindow('index.html', {
    fragment: { id: 'myInfo', url: './components/about.html', title: '我的信息', width: 400 },
  });
  try {
    assert.equal(await real.execute('return $("#myInfo .about-badge").length'), 1);
    const answer = await real.executeAsync(
      `const done = arguments[0];
       zuvoEndpoint('timing').then((url) => invoke('http_request', {
         url, method: 'POST', headers: { 'content-type': 'application/json' }, body: '{"audio_id":"a1"}',
       })).then(done, (error) => done(String(error)));`);
    assert.equal(answer.err, 'ok', JSON.stringify(answer));
    assert.deepEqual(real.services.requests.map((r) => [r.method, r.path, r.text]),
                     [['POST', '/zuvo/timing', '{"audio_id":"a1"}']]);
  } finally {
    await real.close();
  }
});

test('a console error in the real window fails its close', async () => {
  const real = await openRealWindow('index.html');
  await real.execute('console.error("broken on purpose")');
  await assert.rejects(() => real.close(), /console errors in the real window:\n.*broken on purpose/);
});
