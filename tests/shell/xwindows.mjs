// The program's native dialogs are X windows of their own; the tests find them by title and
// answer them with the keyboard, as a user would.
import { execFileSync, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { waitFor } from './webdriver.mjs';

const run = promisify(execFile);

async function search(title) {
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
    return stdout.split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

export async function waitForWindow(title, timeoutMs = 15000) {
  const ids = await waitFor(async () => {
    const found = await search(title);
    return found.length ? found : null;
  }, `a window titled ${title}`, timeoutMs);
  return ids[ids.length - 1];
}

export async function windowShown(title) {
  return (await search(title)).length > 0;
}

export async function pressKey(windowId, key) {
  await run('xdotool', ['windowfocus', '--sync', windowId]);
  await run('xdotool', ['key', '--clearmodifiers', key]);
}

export function screenshot(file) {
  execFileSync('import', ['-window', 'root', file]);
}
