// A document or fragment in the real program (WebKitGTK under Xvfb, driven by WebKitWebDriver),
// for what only the real web view shows: media, canvas, recording, waveforms, dialogs. The
// profile's `zuvo.json` and `llm.json` point at fresh stand-ins; any console error fails `close`.
import { cpSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandIns } from '../stand_ins/stand_ins.mjs';
import { startProgram, waitFor } from './webdriver.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const DEFAULTS = join(HERE, '..', '..', 'ui', 'config');

// A page script's lines that keep every success and error toast the page shows, in
// `window.shownToasts` and `window.shownErrors`, while the toasts still show as before.
export const recordToasts = `window.shownToasts = [];
    window.shownErrors = [];
    const show = window.msg;
    window.msg = (text) => { window.shownToasts.push(text); return show(text); };
    const showError = window.err;
    window.err = (text) => { window.shownErrors.push(text); return showError(text); };`;

export const consoleErrors = (output) =>
  output.split('\n').filter((line) => /CONSOLE (?:[A-Z]+ )?ERROR/.test(line));

function fillConfig(home, files) {
  const folder = join(home, '.local/share/Tessaro.Melodane/config');
  cpSync(DEFAULTS, folder, { recursive: true });
  for (const [name, value] of Object.entries(files)) {
    const path = join(folder, name);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, typeof value === 'string' ? value : JSON.stringify(value, null, 2));
  }
}

// Waits until the home document's list has loaded what it loads after start-up, its welcome
// block included. A test leaves or reloads the home document only then: WebKit reports a fetch
// that a navigation cuts short as a console error.
export async function homeListSettled(session) {
  await waitFor(() => session.execute('return Boolean(window.lyricListPage && lyricListPage.started)'),
                'the home list');
  await session.executeAsync('const done = arguments[0]; lyricListPage.started.then(done, done);');
  await waitFor(() => session.execute(
    'return $(".lyric-welcome").length === 0 || $("#welcome-container").length > 0'), 'the welcome block');
}

// Opens `document` ("index.html", "vip.html", ...) in the real window once its shared start-up
// has run; with `fragment` ({ id, url, title, width, drawer }) also that fragment in a window.
// `config` lays files over the default configuration. Answers { session, profile, services,
// execute(script, ...args), executeAsync, consoleErrors(), close() }; `close` ends the program
// and the stand-ins and then throws when the page wrote any console error.
export async function openRealWindow(document = 'index.html', { fragment = null, config = {} } = {}) {
  const services = await startStandIns();
  let program;
  try {
    program = await startProgram({
      prepare: (profile) => fillConfig(profile.home, {
        'zuvo.json': services.zuvoConfig(), 'llm.json': services.llmConfig(), ...config,
      }),
    });
  } catch (error) {
    await services.stop();
    throw error;
  }
  const { session, profile } = program;
  const real = {
    session,
    profile,
    services,
    execute: (script, ...args) => session.execute(script, args),
    executeAsync: (script, ...args) => session.executeAsync(script, args),
    consoleErrors: () => consoleErrors(profile.stderr()),
    async close() {
      const errors = real.consoleErrors();
      await program.stop();
      await services.stop();
      if (errors.length) throw new Error('console errors in the real window:\n' + errors.join('\n'));
    },
  };
  try {
    await waitFor(() => session.execute('return document.readyState === "complete"'), 'the first document');
    if (document !== 'index.html') {
      await homeListSettled(session);
      await session.command('POST', '/url', { url: 'melodane://app/' + document });
    }
    await waitFor(() => session.execute('return document.readyState === "complete" && typeof appReady === "object"'),
                  document);
    await session.executeAsync('const done = arguments[0]; appReady.then(() => done(true));');
    if (fragment) {
      const inPlace = await session.executeAsync(
        `const [f, done] = arguments;
         (f.drawer ? right : win)(f.title || '', f.url, f.id, f.width);
         winReady(f.id).then(done);`, [fragment]);
      if (!inPlace) throw new Error(`${fragment.url} did not load into ${fragment.id}`);
    }
  } catch (error) {
    await program.stop();
    await services.stop();
    throw error;
  }
  return real;
}
