// The clone window in the real window: WebKitGTK measures a recording's length through the
// asset address, which decides whether the recording may be submitted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openRealWindow } from './real_window.mjs';
import { waitFor } from './webdriver.mjs';
import { writeSilentWav } from '../pages/wav_fixture.mjs';

test('a 10-second WAV is measured through its asset address and may be submitted', async (t) => {
  const real = await openRealWindow('vip.html', {
    fragment: { id: 'cloneWin', url: './vip/clone.html', title: '', width: 480 },
  });
  t.after(() => real.close());
  const path = writeSilentWav(real.profile.home, 'Ten seconds.wav', 10);
  await real.execute('cloneWinPage.take(arguments[0], "Ten seconds.wav")', path);
  await waitFor(() => real.execute('return $("#cloneWin .recording-length").text() === "00:10"'), 'the length');
  assert.equal(await real.execute('return $("#cloneWin .recording-submit").prop("disabled")'), false);
  assert.equal(await real.execute('return $("#cloneWin .recording-name").val()'), 'Ten seconds');
  assert.match(decodeURIComponent(await real.execute('return $("#cloneWin audio")[0].currentSrc')),
               /Ten seconds\.wav$/);
});
