// Starts the test host on a fresh profile and a headless Chromium that talks to it.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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

export async function startHost({ env = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'melodane-pages-'));
  const home = join(root, 'home');
  mkdirSync(home, { recursive: true });
  const child = spawn(process.env.MELODANE_TESTHOST, ['--port', '0'], {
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
    child.once('exit', (code) => reject(new Error(`test host ended with ${code}`)));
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
    log,
    child,
    async stop() {
      child.kill('SIGKILL');
      rmSync(root, { recursive: true, force: true });
    },
  };
}

export async function openBrowser(host) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: CHROMIUM_ARGS,
  });
  const context = await browser.newContext({ extraHTTPHeaders: { 'X-Melodane-Token': host.token } });
  await context.addInitScript(installHostBridge);
  const page = await context.newPage();
  const consoleErrors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  page.on('pageerror', (error) => consoleErrors.push(String(error)));
  return { browser, context, page, consoleErrors };
}
