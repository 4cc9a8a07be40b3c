// The program's windows as a user meets them: the widgets GTK made, read over the accessibility
// bus (atspi.py), with each window's title from its X window. Tests read native dialogs and the
// window's own notices here, and the web document when WebDriver cannot reach it.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { waitFor } from './webdriver.mjs';

const run = promisify(execFile);
const ATSPI = join(dirname(fileURLToPath(import.meta.url)), 'atspi.py');
// Debian's Python, which has the GObject bindings, whatever python3 comes first on the path.
const atspi = async (...args) => JSON.parse((await run('/usr/bin/python3', [ATSPI, ...args.map(String)])).stdout);

// The X windows of the process: their titles and places.
async function xWindows(pid) {
  let ids = [];
  try {
    ids = (await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)])).stdout.split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool fails when it finds none
  }
  const found = [];
  for (const id of ids) {
    try {
      const title = (await run('xdotool', ['getwindowname', id])).stdout.replace(/\n$/, '');
      const place = Object.fromEntries((await run('xdotool', ['getwindowgeometry', '--shell', id])).stdout
        .split('\n').filter(Boolean).map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
      found.push({ id, title, x: place.X, y: place.Y, width: place.WIDTH, height: place.HEIGHT });
    } catch {
      // Closed while it was read.
    }
  }
  return found;
}

// The program's showing windows: { name, title, id, role, x, y, width, height, buttons,
// labels }. `name` is the accessible name, which GTK gives message boxes by their kind; `title`
// and `id` are the X window's, null until the window is mapped there.
export async function windows(pid) {
  const seen = await atspi('windows', pid);
  const titles = await xWindows(pid);
  for (const window of seen) {
    const same = titles.find((x) => x.x === window.x && x.y === window.y && x.width === window.width &&
                             x.height === window.height);
    window.title = same ? same.title : null;
    window.id = same ? same.id : null;
  }
  return seen;
}

// Waits for a showing window of the role ("alert", "file chooser", "frame") that `match` accepts.
export const shownWindow = (pid, role, what, match = () => true) =>
  waitFor(async () => (await windows(pid)).find((w) => w.role === role && w.title !== null && match(w)), what);

// Presses a button of the window as a user's click would, and waits until a dialog has closed.
export async function press(pid, window, label, { closes = true } = {}) {
  assert.equal(await atspi('press', pid, window.role, window.name, label), true,
               `no button ${label} in ${JSON.stringify(window)}`);
  if (!closes) return;
  await waitFor(async () => !(await windows(pid)).some((w) => w.role === window.role && w.name === window.name),
                `the ${window.role} to close`);
}

// The window's web document: { pid (of the web process), title, texts }, or null.
export const webDocument = (pid) => atspi('page', pid);
