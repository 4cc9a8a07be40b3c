// Starts the test host on a fresh profile and a headless Chromium that talks to it.
import { spawn } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdtempSync, rmSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { startStandIns } from '../stand_ins/stand_ins.mjs';
import { serializePageClock } from './serial_clock.mjs';

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// The page side of the bridge, as the desktop shell provides it, over the test host's HTTP.
function installHostBridge() {
  const call = async (command, args) => {
    const response = await fetch('/__invoke/' + encodeURIComponent(command), {
      method: 'POST',
      body: JSON.stringify(args ?? {}),
    });
    const answer = await response.json();
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  window.hostBridge = {
    invoke: call,
    assetUrl: (path) => '/__asset/' + encodeURIComponent(path),
    dialog: { open: (options) => call('__dialog_open', options ?? {}) },
    shell: { open: (address) => call('__shell_open', { address }) },
  };
}

// The program looks for its installed default configuration beside its own file. With
// `installedConfig` the host runs from a copy of its program that has the default configuration
// folder beside it; with `ownFolder` alone it runs from a copy that has none.
function placeProgram(root, { installedConfig = false, ownFolder = installedConfig } = {}) {
  const program = process.env.MELODANE_TESTHOST;
  if (!ownFolder) return program;
  const folder = join(root, 'program');
  mkdirSync(folder, { recursive: true });
  const copy = join(folder, basename(program));
  copyFileSync(program, copy);
  const defaults = join(process.env.MELODANE_SOURCE_DIR, 'ui', 'config');
  if (installedConfig && existsSync(defaults)) {
    cpSync(defaults, join(folder, 'config'), { recursive: true });
  }
  return copy;
}

const CONFIG_PATH = '.local/share/Tessaro.Melodane/config';

// Fills the profile's configuration folder before the first start: the default files when
// `defaults` is set, then each of `files` (a name such as "zuvo.json" or "i18n/en.json" and a
// value written as JSON, or a text written as it stands).
function writeConfig(configDir, { defaults, files }) {
  if (defaults) cpSync(join(process.env.MELODANE_SOURCE_DIR, 'ui', 'config'), configDir, { recursive: true });
  for (const [name, value] of Object.entries(files)) {
    const path = join(configDir, name);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, typeof value === 'string' ? value : JSON.stringify(value, null, 2));
  }
}

// With `keyring` the host runs inside a private D-Bus session with a fresh gnome-keyring, so that
// the credential commands reach a real Secret Service; the host keeps the profile made here.
// `config` (files by name) prepares the configuration folder as `writeConfig` does. `mediaLane`
// sets the number of the media lane's workers, which is otherwise the program's own for this
// machine.
export async function startHost({
  env = {}, installedConfig = false, ownFolder = false, keyring = false, config = null, configDefaults = true,
  mediaLane = null,
} = {}) {
  const root = mkdtempSync(join(tmpdir(), 'melodane-pages-'));
  const home = join(root, 'home');
  mkdirSync(home, { recursive: true });
  if (config) writeConfig(join(home, CONFIG_PATH), { defaults: configDefaults, files: config });
  const program = placeProgram(root, { installedConfig, ownFolder });
  const profile = {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    ...env,
  };
  // The keyring session sets its own HOME for the daemon; the host gets ours back through `env`.
  const withKeyring = join(process.env.MELODANE_SOURCE_DIR, 'tests/platform/with_keyring.sh');
  const profileArgs = Object.entries(profile).map(([name, value]) => `${name}=${value}`);
  const hostArgs = ['--port', '0', ...(mediaLane ? ['--media-lane', String(mediaLane)] : [])];
  const [command, args] = keyring
    ? [withKeyring, ['env', ...profileArgs, program, ...hostArgs]]
    : [program, hostArgs];
  const child = spawn(command, args, {
    detached: keyring,
    env: { ...process.env, ...profile },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  // The start-up steps print their lines first; the host is ready at its "listening" line.
  const log = [];
  const lines = createInterface({ input: child.stdout });
  const listening = /^listening (http:\/\/127\.0\.0\.1:\d+\/) token (\w+)$/;
  const match = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`test host ended with ${code}: ${log.join('\n')}`)));
    lines.on('line', (line) => {
      const found = listening.exec(line);
      if (found) resolve(found);
      else log.push(line);
    });
  });
  return {
    url: match[1],
    token: match[2],
    home,
    configDir: join(home, CONFIG_PATH),
    log,
    child,
    // Resolves once the host has printed `line` `times` times in all, such as the line with which
    // it takes each call ("📨 [TESTHOST] call taken: <command>").
    printed(line, times = 1) {
      const count = () => log.filter((printedLine) => printedLine === line).length;
      if (count() >= times) return Promise.resolve();
      return new Promise((resolve) => {
        const seen = () => {
          if (count() < times) return;
          lines.off('line', seen);
          resolve();
        };
        lines.on('line', seen);
      });
    },
    async stop() {
      if (keyring) {
        // The whole session: the shell, its D-Bus daemon, the keyring and the host.
        const ended = new Promise((resolve) => child.once('exit', resolve));
        try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
        await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 2000))]);
        try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
      } else {
        child.kill('SIGKILL');
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

export function launchChromium() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

// A fresh browser context (its own web storage) on the host, with the bridge in every document.
export async function newHostPage(browser, host, options = {}) {
  const context = await browser.newContext({
    extraHTTPHeaders: { 'X-Melodane-Token': host.token },
    ...options,
  });
  await context.addInitScript(serializePageClock);
  await context.addInitScript(installHostBridge);
  const page = await context.newPage();
  return { context, page };
}

// The commands of `names` that the command table does not answer yet. Each is called without
// arguments, so name only commands that have a required argument: they refuse such a call.
export async function missingCommands(page, names) {
  return page.evaluate(async (list) => {
    const missing = [];
    for (const name of list) {
      try {
        await hostBridge.invoke(name, {});
      } catch (error) {
        if (error === 'Command ' + name + ' not found') missing.push(name);
      }
    }
    return missing;
  }, names);
}

export async function openBrowser(host, options = {}) {
  const browser = await launchChromium();
  const { context, page } = await newHostPage(browser, host, options);
  const consoleErrors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  page.on('pageerror', (error) => consoleErrors.push(String(error)));
  return { browser, context, page, consoleErrors };
}

// ----- Page tests in a few lines ---------------------------------------------------------------

// Opens `document` (such as "index.html" or "vip.html") on a fresh profile whose `zuvo.json` and
// `llm.json` point at fresh stand-ins, and waits for its shared start-up. Options:
// - `config`: configuration files by name laid over the defaults ("love_text.json": [...]);
// - `keyring`: a real, throwaway credential store; `credentials`: { name: value } stored in it;
// - `storage`: web storage of the host's origin before the document loads;
// - `clock`: install Playwright's page clock before the document loads;
// - `env`, `installedConfig`, `mediaLane`: as for `startHost`.
// Answers { page, context, browser, host, services, consoleErrors, close }.
export async function openPage(document = 'index.html', {
  config = {}, keyring = false, credentials = {}, storage = {}, clock = false, env = {}, installedConfig = false,
  mediaLane = null,
} = {}) {
  const services = await startStandIns();
  const opened = { services, close: async () => {} };
  try {
    opened.host = await startHost({
      env, installedConfig, keyring, mediaLane,
      config: { 'zuvo.json': services.zuvoConfig(), 'llm.json': services.llmConfig(), ...config },
    });
    const origin = opened.host.url.replace(/\/$/, '');
    const localStorage = Object.entries(storage).map(([name, value]) => ({ name, value: String(value) }));
    Object.assign(opened, await openBrowser(opened.host, { storageState: { cookies: [], origins: [{ origin, localStorage }] } }));
    opened.close = async () => {
      await opened.browser?.close();
      await opened.host?.stop();
      await services.stop();
    };
    for (const [key, value] of Object.entries(credentials)) {
      if (!keyring) throw new Error('credentials need { keyring: true }');
      const answer = await invokeOnHost(opened, 'credential_set', { key, value });
      if (answer.err !== 'ok') throw new Error(`storing ${key} failed: ${answer.err}`);
    }
    if (clock) await opened.page.clock.install();
    await opened.page.goto(opened.host.url + document);
    await opened.page.evaluate(() => window.appReady);
    return opened;
  } catch (error) {
    await opened.browser?.close();
    await opened.host?.stop();
    await services.stop();
    throw error;
  }
}

// Opens `document` as `openPage` does, then the fragment in a window (a drawer with `drawer`)
// with the id, and waits until its content is in place. `globals` are set on `window` just
// before, as an opener hands arguments to a fragment. Adds `window`, the window's locator, and
// `reopen()`, which opens the same window again and waits for it.
export async function openWindow(id, fragment, {
  document = 'index.html', title = '', width, drawer = false, globals = {}, ...pageOptions
} = {}) {
  const opened = await openPage(document, pageOptions);
  opened.reopen = async (more = {}) => {
    const inPlace = await opened.page.evaluate(([panelId, content, heading, size, asDrawer, values]) => {
      Object.assign(window, values);
      (asDrawer ? right : win)(heading, content, panelId, size);
      return winReady(panelId);
    }, [id, fragment, title, width, drawer, { ...globals, ...more }]);
    if (!inPlace) throw new Error(`${fragment} did not load into ${id}`);
  };
  try {
    await opened.reopen();
  } catch (error) {
    await opened.close();
    throw error;
  }
  opened.window = opened.page.locator('#' + id);
  return opened;
}

// Calls a command on the host straight from the test, outside any document.
export async function invokeOnHost({ page, host }, command, args = {}) {
  const response = await page.request.post(host.url + '__invoke/' + encodeURIComponent(command), {
    data: JSON.stringify(args),
    headers: { 'X-Melodane-Token': host.token },
  });
  const answer = await response.json();
  if (!answer.ok) throw new Error(`${command}: ${answer.error}`);
  return answer.value;
}

// Records each toast the page shows in `window.shownToasts`, as "<kind> <text>" (kinds msg, warn
// and err), and still shows it.
export async function recordToasts(page) {
  await page.evaluate(() => {
    window.shownToasts = [];
    for (const kind of ['msg', 'warn', 'err']) {
      const show = window[kind];
      window[kind] = (text) => {
        window.shownToasts.push(kind + ' ' + text);
        return show(text);
      };
    }
  });
}
