// Starts the test host on a fresh profile and a headless Chromium that talks to it.
import { spawn } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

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

// With `keyring` the host runs inside a private D-Bus session with a fresh gnome-keyring, so that
// the credential commands reach a real Secret Service; that session brings its own HOME.
export async function startHost({ env = {}, installedConfig = false, ownFolder = false, keyring = false } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'melodane-pages-'));
  const home = join(root, 'home');
  mkdirSync(home, { recursive: true });
  const program = placeProgram(root, { installedConfig, ownFolder });
  const withKeyring = join(process.env.MELODANE_SOURCE_DIR, 'tests/platform/with_keyring.sh');
  const [command, args] = keyring ? [withKeyring, [program, '--port', '0']] : [program, ['--port', '0']];
  const child = spawn(command, args, {
    detached: keyring,
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CONFIG_HOME: join(home, '.config'),
      ...env,
    },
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
    configDir: join(home, '.local/share/Tessaro.Melodane/config'),
    log,
    child,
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
