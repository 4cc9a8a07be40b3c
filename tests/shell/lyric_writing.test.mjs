// Lyric writing in the real window: an idea typed, a model picked and asked, and its songs in the
// lyric list, with the model's key in a real keyring.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openRealWindow } from './real_window.mjs';
import { waitFor } from './webdriver.mjs';

// A fresh, unlocked gnome-keyring on the session bus this test runs in.
async function startKeyring() {
  const root = mkdtempSync(join(tmpdir(), 'melodane-keyring-'));
  mkdirSync(join(root, 'run'), { mode: 0o700 });
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: { ...process.env, HOME: root, XDG_DATA_HOME: join(root, 'data'), XDG_RUNTIME_DIR: join(root, 'run') },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  // The password only unlocks the throwaway login keyring made here.
  daemon.stdin.end('melodane-test');
  await waitFor(() => {
    try {
      return execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
        '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
      { encoding: 'utf8' }).includes('boolean true');
    } catch {
      return false;
    }
  }, 'gnome-keyring');
  return () => {
    daemon.kill();
    rmSync(root, { recursive: true, force: true });
  };
}

test('an idea sent to the chosen model comes back as lyrics in the lyric list', async () => {
  const stopKeyring = await startKeyring();
  let real;
  try {
    real = await openRealWindow('index.html', { config: { 'system_prompt.json': ['Write songs.'] } });
    const { session, services } = real;
    services.messages.reply('Night Train|[Verse]\nrails hum|folk||Harbour|[Chorus]\nlights|pop');
    assert.equal(await real.executeAsync(
      'const done = arguments[0]; setApiKey("messages-model", "mk").then(done);'), true);

    await real.execute('$("#promptInput").val("songs about travel").trigger("input")');
    // The editor slides in once the home document has started.
    await waitFor(() => real.execute(
      'const r = $("#sendBtn")[0].getBoundingClientRect(); return r.bottom > 0 && r.bottom <= innerHeight'),
    'the prompt editor in view');
    await session.click(await session.find('#modelBtn'));
    await session.click(await session.find('#modelDropdown .model-item:nth-child(2)'));
    assert.equal(await real.execute('return llm_model'), 'messages-model');
    await session.click(await session.find('#sendBtn'));
    // The confirmation's button is in the document, hidden and not yet bound, until the window's
    // scripts have run; the window's own promise tells when it takes a click.
    await waitFor(() => real.execute('return $("#generateConfirm").length === 1'), 'the confirmation');
    assert.equal(await real.executeAsync('const done = arguments[0]; winReady("generateConfirm").then(done);'), true);
    await session.click(await session.find('#confirmGenerateBtn'));

    // The document reloads once the songs are stored, and the list shows them.
    await waitFor(() => real.execute(
      'return typeof $ === "function" && $("#lyricList .lyric-card-title").length >= 2'), 'the new lyric cards');
    const titles = await real.execute('return $("#lyricList .lyric-card-title").map((i, e) => e.textContent).get()');
    assert.deepEqual(titles.slice().sort(), ['Harbour', 'Night Train']);
    assert.equal(await real.execute('return $("#promptInput").val()'), 'songs about travel');

    const sent = services.requestsTo('/llm/messages/v1');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].path, '/llm/messages/v1/chat/completions');
    assert.equal(sent[0].headers['x-api-key'], 'mk');
    assert.equal(sent[0].json.system, 'Write songs.');
    assert.deepEqual(sent[0].json.messages, [{ role: 'user', content: 'songs about travel' }]);
  } finally {
    try {
      if (real) await real.close();
    } finally {
      stopKeyring();
    }
  }
});
