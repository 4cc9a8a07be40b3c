// The song-task engine in the real window: the home document's start-up polls a pending task
// and its song lands on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { homeListSettled, openRealWindow } from './real_window.mjs';
import { waitFor } from './webdriver.mjs';

// A throwaway, unlocked gnome-keyring on the test's session bus, so that the program's credential
// store holds the service key.
async function startKeyring() {
  const root = mkdtempSync(join(tmpdir(), 'melodane-keyring-'));
  mkdirSync(join(root, 'run'), { mode: 0o700 });
  const daemon = spawn('sh', ['-c',
    'printf melodane-test | exec gnome-keyring-daemon --foreground --unlock --components=secrets'], {
    env: { ...process.env, HOME: root, XDG_DATA_HOME: join(root, 'data'), XDG_RUNTIME_DIR: join(root, 'run') },
    stdio: 'ignore',
  });
  await waitFor(() => spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
    '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
  { encoding: 'utf8' }).stdout.includes('boolean true'), 'gnome-keyring');
  return {
    stop() {
      daemon.kill('SIGTERM');
      rmSync(root, { recursive: true, force: true });
    },
  };
}

test('the home document polls a pending task until its song is on disk', async () => {
  const keyring = await startKeyring();
  const folder = mkdtempSync(join(tmpdir(), 'melodane-real-songs-'));
  const real = await openRealWindow('index.html');
  const invoke = (command, args) => real.executeAsync(
    'const [command, args, done] = arguments; invoke(command, args).then(done, (e) => done({ err: String(e) }));',
    command, args);
  try {
    const { services } = real;
    services.music.key = 'K-real';
    services.music.task('TR', { data: [services.downloads.song({ title: 'Real song' }, 'R1')] });
    assert.equal((await invoke('credential_set', { key: 'zuvo_apikey', value: 'K-real' })).err, 'ok');
    const inserted = await invoke('insert', {
      table: 'music', data: { title: 'Real', c: 'generate', state: 1, task_id: 'TR', save_path: folder },
    });
    assert.equal(inserted.err, 'ok');

    await homeListSettled(real.session);
    await real.execute('location.reload()');
    // The reload's start-up starts the poller; a call made while the document changes is lost.
    await waitFor(async () => {
      try {
        const answer = await invoke('list', { sql: 'SELECT state FROM music WHERE id = ' + inserted.id });
        return answer.list?.[0]?.state === 10;
      } catch {
        return false;
      }
    }, 'the finished row');
    // The timing files follow the row's update.
    const song = join(folder, 'R1');
    await waitFor(() => existsSync(join(song, 'R1_timing.json')), 'the timing file');
    assert.deepEqual(readdirSync(song).sort(),
                     ['R1_info.txt', 'R1_timing.json', 'Real_song.jpeg', 'Real_song.lrc', 'Real_song.mp3',
                      'Real_song.mp4', 'Real_song.txt']);
    assert.equal(readFileSync(join(song, 'Real_song.mp3'), 'utf8'), 'mp3 of R1');
    assert.equal(readFileSync(join(song, 'Real_song.lrc'), 'utf8'), '[00:02.25]first line\n');
  } finally {
    try {
      await real.close();
    } finally {
      keyring.stop();
      rmSync(folder, { recursive: true, force: true });
    }
  }
});
