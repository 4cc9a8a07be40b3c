// A small W3C WebDriver client over fetch, and the start of the real program under
// WebKitWebDriver with a fresh profile. Its wrapper records the program's standard output,
// standard error and exit code in the profile folder.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const PROGRAM = process.env.MELODANE_PROGRAM;

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// How long any signal of the real window may take to come: a program start, a song to load, a
// page's answer. A wait ends as soon as its signal comes, so this bounds only how long a broken
// test takes to fail; it is set for a loaded two-core machine. The whole of each test file is
// bounded by CTest (tests/shell/CMakeLists.txt).
export const kPatience = 240000;

export async function waitFor(check, what, timeoutMs = kPatience) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(100);
  }
}

// A fresh HOME with its XDG folders, and a wrapper that starts the program in it.
export function makeProfile() {
  const root = mkdtempSync(join(tmpdir(), 'melodane-shell-'));
  const home = join(root, 'home');
  mkdirSync(home, { recursive: true });
  const env = {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    // The web view's media source logs each answer it gets, so a test can see the ranges asked.
    GST_DEBUG: 'webkitwebsrc:6',
    GST_DEBUG_NO_COLOR: '1',
    GST_DEBUG_FILE: join(root, 'gst.log'),
    // A fresh profile has no GStreamer registry, so the web view's first sound or video would
    // wait while GStreamer loads every plugin to list it: seconds on an idle machine, past a
    // test's patience on a busy one. The profiles of one build share one registry instead.
    ...(process.env.MELODANE_BINARY_DIR
      ? { GST_REGISTRY: join(process.env.MELODANE_BINARY_DIR, 'gstreamer-registry.bin') }
      : {}),
  };
  // xdg-open stands in for the desktop: it only records what it was asked to open.
  mkdirSync(join(root, 'bin'));
  const opener = join(root, 'bin', 'xdg-open');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$*" >>'${root}/opened'\n`);
  chmodSync(opener, 0o755);
  const wrapper = join(root, 'melodane.sh');
  const exports = Object.entries(env).map(([k, v]) => `export ${k}='${v}'`).join('\n');
  writeFileSync(
    wrapper,
    `#!/bin/sh\n${exports}\nexport PATH='${root}/bin':"$PATH"\n` +
      `date +%s%N >'${root}/started'\n` +
      `"${PROGRAM}" "$@" >'${root}/stdout' 2>'${root}/stderr' &\necho $! >'${root}/pid'\n` +
      `wait $!\necho $? >'${root}/exit'\n`,
  );
  chmodSync(wrapper, 0o755);
  const read = (name) => (existsSync(join(root, name)) ? readFileSync(join(root, name), 'utf8') : null);
  return {
    root,
    home,
    env,
    wrapper,
    stdout: () => read('stdout') ?? '',
    stderr: () => read('stderr') ?? '',
    opened: () => read('opened') ?? '',
    mediaLog: () => read('gst.log') ?? '',
    // When the wrapper started the program, in milliseconds since the epoch.
    startedAt: () => Number(BigInt((read('started') ?? '0').trim()) / 1000000n),
    pid: () => Number((read('pid') ?? '').trim()) || null,
    exitCode: () => {
      const text = read('exit');
      return text === null || text.trim() === '' ? null : Number(text.trim());
    },
    // The web view's helper processes may go on writing their caches for a while after the
    // program has ended; a profile they keep filling is left for the system to clean rather
    // than failing the test that used it.
    remove: () => {
      try {
        rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
      } catch (error) {
        console.log(`# left ${root} behind: ${error.message}`);
      }
    },
  };
}

// Whether the process is there and not just waiting to be reaped.
function running(pid) {
  if (!pid) return false;
  try {
    return !/^\d+ \(.*\) Z /s.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

export class WebDriverError extends Error {}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async command(method, path, body) {
    const response = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) {
      throw new WebDriverError(`${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`);
    }
    return answer.value;
  }

  // Runs an async function body in the page; `done` is its last argument.
  executeAsync(script, args = []) {
    return this.command('POST', '/execute/async', { script, args });
  }

  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  // The reference of the first element that the CSS selector names.
  async find(selector) {
    const found = await this.command('POST', '/element', { using: 'css selector', value: selector });
    return Object.values(found)[0];
  }

  // A click as the user makes it: the driver moves the pointer to the element and presses there.
  click(element) {
    return this.command('POST', `/element/${element}/click`, {});
  }

  // The element's text as it is rendered, hidden parts left out.
  text(element) {
    return this.command('GET', `/element/${element}/text`);
  }

  attribute(element, name) {
    return this.command('GET', `/element/${element}/attribute/${name}`);
  }

  windowRect() {
    return this.command('GET', '/window/rect');
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }
}

// WebKitWebDriver picks the port of the program's inspector server by binding a free one and
// letting it go before the program starts, so on a busy machine another process can take it in
// between. The program then only warns, and the driver goes on knocking on that port for ever.
const kInspectorLost = /Failed to start remote inspector server/;
const kLaunches = 3;

// Ends a program whose session never came, and waits for the wrapper's exit record.
async function endLaunch(profile) {
  await waitFor(() => profile.pid(), 'the program to start', 5000).catch(() => {});
  try {
    process.kill(profile.pid(), 'SIGKILL');
  } catch {
    // Already gone.
  }
  await waitFor(() => profile.exitCode() !== null, 'the exit record', 5000).catch(() => {});
}

// One driver and one start of the program on it: the session, or null when the driver or the
// program could not take the port the driver picked.
async function launch(profile) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  // The driver's own port is found the same way, so it too can be gone by the time it binds.
  const up = await waitFor(async () => {
    if (driver.exitCode !== null) return 'gone';
    try {
      return (await fetch(`${base}/status`)).ok && 'up';
    } catch {
      return false;
    }
  }, 'WebKitWebDriver');
  if (up === 'gone') return null;
  // The session's request is given up when the program warns that it lost its port, or when
  // the patience is over.
  const asked = new AbortController();
  let answered = false;
  const watch = waitFor(() => answered || kInspectorLost.test(profile.stderr()), 'the session')
    .catch(() => {})
    .then(() => asked.abort());
  let response = null;
  let answer = null;
  try {
    response = await fetch(`${base}/session`, {
      method: 'POST',
      signal: asked.signal,
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary: profile.wrapper, args: ['--automation'] },
            unhandledPromptBehavior: 'ignore',
          },
        },
      }),
    });
    answer = await response.json();
  } catch {
    response = null;
  }
  answered = true;
  await watch;
  if (!response) {
    driver.kill('SIGKILL');
    await endLaunch(profile);
    if (kInspectorLost.test(profile.stderr())) return null;
    throw new Error('no session: the driver did not answer\n' + profile.stderr());
  }
  if (!response.ok) {
    driver.kill('SIGKILL');
    throw new Error('no session: ' + JSON.stringify(answer) + '\n' + profile.stderr());
  }
  return { driver, base, session: new Session(base, answer.value.sessionId) };
}

// WebKitWebDriver with the program as its browser, on a fresh profile; `prepare` may fill the
// profile before the program starts. A profile given by the caller (from makeProfile) is used
// instead and kept when the program stops, so that the program can start again on it.
export async function startProgram({ prepare, profile: given } = {}) {
  let profile = given ?? makeProfile();
  if (prepare) prepare(profile);
  let launched = null;
  for (let attempt = 1; !launched; attempt++) {
    launched = await launch(profile);
    if (launched) break;
    if (attempt === kLaunches) throw new Error(`no session: the driver's ports were taken ${kLaunches} times`);
    console.log('# a port the driver picked was taken by another process; starting again');
    if (given) {
      rmSync(join(profile.root, 'exit'), { force: true });
    } else {
      profile.remove();
      profile = makeProfile();
      if (prepare) prepare(profile);
    }
  }
  const { driver, base, session } = launched;
  return {
    session,
    profile,
    async stop() {
      await fetch(`${base}/session/${session.id}`, { method: 'DELETE' }).catch(() => {});
      // Ending the session does not end the program (the wrapper never records its exit), and its
      // web processes would go on writing into the profile while it is removed, and on running
      // after the test.
      const ended = (ms) => waitFor(() => !running(profile.pid()), 'the program to end', ms).then(() => true, () => false);
      for (const signal of ['SIGTERM', 'SIGKILL']) {
        if (await ended(5000)) break;
        try {
          process.kill(profile.pid(), signal);
        } catch {
          // Already gone.
        }
      }
      await ended(5000);
      // The wrapper records the exit code once the program has ended; a profile removed before
      // that record is written would have it land in a folder being removed.
      await waitFor(() => profile.exitCode() !== null, 'the exit record', 5000).catch(() => {});
      driver.kill('SIGKILL');
      if (!given) profile.remove();
    },
  };
}
