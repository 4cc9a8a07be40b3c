// The window's native dialogs as GTK made them, read from their widgets over the accessibility
// bus and their titles from the X windows: the pickers with GTK's own title and buttons, the
// message box and the question in the language of the page that asks, all in the dark theme of
// the pages; and a page whose web process dies. Pictures of each are kept as test artifacts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { press, shownWindow, webDocument, windows } from './accessible.mjs';
import { homeListSettled, openRealWindow } from './real_window.mjs';
import { waitFor } from './webdriver.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(process.env.MELODANE_BINARY_DIR ?? '.', 'test-artifacts');
const table = (id) =>
  JSON.parse(readFileSync(join(HERE, '..', '..', 'ui', 'config', 'i18n', `${id}.json`), 'utf8'));
const HAN = /\p{Script=Han}/u;

// The colour that covers most of a window on the screen, once GTK has drawn it there (until
// then the screen shows the page under it, whose colours are never neutral grey). The picture is
// kept as a test artifact.
async function drawnBackground(window, artifact) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = join(ARTIFACTS, artifact);
  const geometry = `${window.width}x${window.height}+${window.x}+${window.y}`;
  return waitFor(() => {
    execFileSync('import', ['-window', 'root', '-crop', geometry, '+repage', file]);
    const histogram = execFileSync('convert', [file, '-format', '%c', 'histogram:info:-']).toString();
    const [top] = histogram.split('\n').map((line) => line.match(/^\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)/))
      .filter(Boolean).sort((a, b) => Number(b[1]) - Number(a[1]));
    const colour = top.slice(2, 5).map(Number);
    return Math.max(...colour) - Math.min(...colour) <= 2 ? colour : null;
  }, 'GTK to draw ' + artifact);
}

// The dialogs follow the dark variant of GTK's theme, as the pages are dark.
async function assertDark(window, artifact) {
  const colour = await drawnBackground(window, artifact);
  assert.ok(Math.max(...colour) < 100, `${artifact} is drawn light: rgb(${colour})`);
}

// Switches the page's language the way its menu does, and waits for the document to come back.
async function useLanguage(real, id) {
  await homeListSettled(real.session);
  await real.execute('localStorage.setItem("lang", arguments[0]); location.reload();', id);
  await waitFor(async () => {
    try {
      return await real.execute(
        'return document.readyState === "complete" && typeof appReady === "object" && document.documentElement.lang === arguments[0]', id);
    } catch {
      return false;  // the document is being replaced
    }
  }, `the page in ${id}`);
  await real.executeAsync('const done = arguments[0]; appReady.then(() => done(true));');
  await homeListSettled(real.session);
}

// The web processes the program started.
function webProcesses(pid) {
  const parentOf = (id) => Number(readFileSync(`/proc/${id}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[1]);
  const found = [];
  for (const entry of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (!readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      for (let id = Number(entry); id > 1; id = parentOf(id)) {
        if (id === pid) {
          found.push(Number(entry));
          break;
        }
      }
    } catch {
      // Gone while it was read.
    }
  }
  return found;
}

test('native dialogs and a web process that dies', async (t) => {
  const real = await openRealWindow('index.html');
  const pid = real.profile.pid();
  try {
    await homeListSettled(real.session);

    await t.test('the pickers have GTK\'s own title and buttons, the settings dialog its title', async () => {
      const cases = [
        ['pick_folder', 'hostBridge.invoke("pick_folder", {})', '', { err: 'cancelled' }],
        ['pick_file', 'hostBridge.invoke("pick_file", { filters: "mp3" })', '', { err: 'cancelled' }],
        ['pick_audio_file', 'hostBridge.invoke("pick_audio_file", {})', '', { err: 'cancelled' }],
        ['settings', 'hostBridge.dialog.open({ directory: true, multiple: false, title: "选择保存目录" })',
         '选择保存目录', null],
      ];
      for (const [name, call, title, answer] of cases) {
        await real.execute(`window.picked = 'waiting';
          ${call}.then((a) => { window.picked = a; }, (e) => { window.picked = 'error ' + e; });`);
        const picker = await shownWindow(pid, 'file chooser', `the ${name} dialog`);
        assert.equal(picker.name, title, name);
        // GTK's labels in the desktop's language, which is the C locale here.
        assert.deepEqual(picker.buttons, ['Cancel', 'Open'], name);
        await assertDark(picker, `dialogs-${name}.png`);
        await press(pid, picker, 'Cancel');
        await waitFor(async () => (await real.execute('return window.picked')) !== 'waiting', `the ${name} answer`);
        assert.deepEqual(await real.execute('return window.picked'), answer, name);
      }
    });

    // The message box is titled with the program's name; the question takes its title and
    // buttons from the page's language; both keep the page's text as it was given.
    for (const id of ['ug-UG', 'en']) {
      await t.test(`the message box and the question speak ${id}`, async () => {
        await useLanguage(real, id);
        const words = table(id);
        const ok = words.vocalseparation.confirm;
        const cancel = words.vocalseparation.cancel;
        const title = words.componentsapikey_dialog.confirm;
        assert.ok(!HAN.test(ok + cancel + title));

        const message = `${id}: 你好 <b>&amp;</b> 100%s`;
        assert.equal(await real.execute('alert(arguments[0]); return "returned"', message), 'returned');
        const box = await shownWindow(pid, 'alert', 'the message box');
        assert.equal(box.title, 'Melodane');
        assert.deepEqual(box.buttons, [ok]);
        assert.deepEqual(box.labels, [message]);
        await assertDark(box, `dialogs-alert-${id}.png`);
        await press(pid, box, ok);

        const question = `${id}: 删除这首歌?`;
        for (const [label, expected] of [[ok, true], [cancel, false]]) {
          await real.execute(`window.answer = 'waiting';
            setTimeout(() => { window.answer = confirm(arguments[0]); }, 0);`, question);
          const asked = await shownWindow(pid, 'alert', 'the question');
          assert.equal(asked.title, title);
          // As laid out from the left: a right-to-left page's box runs from the right.
          assert.deepEqual(asked.buttons, id === 'ug-UG' ? [ok, cancel] : [cancel, ok]);
          assert.deepEqual(asked.labels, [question]);
          if (expected) await assertDark(asked, `dialogs-question-${id}.png`);
          await press(pid, asked, label);
          await waitFor(async () => (await real.execute('return window.answer')) !== 'waiting', 'the answer');
          assert.equal(await real.execute('return window.answer'), expected, label);
        }
      });
    }

    await t.test('the list of a select is drawn dark by GTK', async () => {
      const box = await real.execute(`const select = document.createElement('select');
        select.id = 'themeProbe';
        for (const text of ['一', '二', '三']) select.add(new Option(text));
        select.style.cssText = 'position: fixed; left: 300px; top: 300px; z-index: 99999';
        document.body.appendChild(select);
        const b = select.getBoundingClientRect();
        return [b.left + b.width / 2, b.top + b.height / 2].map(Math.round);`);
      const { x, y } = await real.session.windowRect();
      execFileSync('xdotool', ['mousemove', String(x + box[0]), String(y + box[1]), 'click', '1']);
      const list = await shownWindow(pid, 'window', 'the list of the select');
      await assertDark(list, 'dialogs-select-list.png');
      execFileSync('xdotool', ['key', 'Escape']);
      await waitFor(async () => !(await windows(pid)).some((w) => w.role === 'window'), 'the list to close');
      await real.execute('document.getElementById("themeProbe").remove()');
    });

    await t.test('a window whose web process died says so and reloads its page', async () => {
      await useLanguage(real, 'zh-TW');
      const [killed] = webProcesses(pid);
      assert.ok(killed, 'no web process of the program');
      process.kill(killed, 'SIGKILL');

      const frame = await waitFor(async () => (await windows(pid)).find(
        (w) => w.role === 'frame' && w.buttons.length > 0), 'the notice in the window');
      assert.equal(frame.title, 'Melodane');
      assert.deepEqual(frame.labels, ['頁面意外停止運作。']);
      assert.deepEqual(frame.buttons, ['重新載入']);
      await drawnBackground(frame, 'dialogs-web-process-ended.png');
      assert.match(real.profile.stderr(), /❌ \[WINDOW\] 网页进程已结束/);

      // The driver gives up its session when the page's process ends, so the page that comes
      // back is read over the accessibility bus.
      await press(pid, frame, '重新載入', { closes: false });
      const words = table('zh-TW');
      const back = await waitFor(async () => {
        const shown = await webDocument(pid);
        // The welcome block shows once the home list has loaded through the program's commands.
        return shown && shown.texts.some((text) => text.includes(words.componentsmain.welcome_title)) && shown;
      }, 'the home page back');
      assert.notEqual(back.pid, killed);
      assert.deepEqual(webProcesses(pid), [back.pid]);
      assert.deepEqual((await windows(pid)).find((w) => w.role === 'frame').buttons, []);
    });
  } finally {
    await real.close();
  }
});
