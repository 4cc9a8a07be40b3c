// The real program under Xvfb, driven by WebKitWebDriver.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:net';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PROGRAM, makeProfile, startProgram, waitFor } from './webdriver.mjs';
import { shownWindow, windows } from './accessible.mjs';
import { pressKey, screenshot, waitForWindow } from './xwindows.mjs';

// This file's folder (import.meta.dirname needs a newer Node.js than Debian's).
const HERE = dirname(fileURLToPath(import.meta.url));

const ARTIFACTS = join(process.env.MELODANE_BINARY_DIR ?? '.', 'test-artifacts');
const CONFIG = join(HERE, '..', '..', 'ui', 'config');
const readConfig = (...path) => JSON.parse(readFileSync(join(CONFIG, ...path), 'utf8'));

// The page's console errors and uncaught errors, as the program under test writes them out.
const consoleErrors = (output) => output.split('\n').filter((line) => /CONSOLE (?:[A-Z]+ )?ERROR/.test(line));

// Waits until the document's start-up, its home shell's drawing included, has run.
const started = (session) =>
  session.executeAsync('const done = arguments[0]; appReady.then(() => setTimeout(done, 200));');

// Waits until the web view has painted what the page shows now.
const painted = (session) => session.executeAsync(
  'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));');

// Home-shell texts that the active language decides: where they show (the rendered text when no
// attribute is named) and their page and key in the translation tables.
const SHOWN_TEXTS = [
  ['.home-title', null, 'index', 'title'],
  ['#navSearchInput', 'placeholder', 'index', 'search_placeholder'],
  ['#editorBtn', 'title', 'index', 'editor_title'],
  ['#favFilterBtn', 'title', 'index', 'fav_filter_title'],
  ['#langBtn', 'title', 'index', 'lang_title'],
  ['#pageToggleBtn', 'title', 'index', 'page_toggle_title_music'],
  ['#promptInput', 'placeholder', 'index', 'prompt_placeholder'],
];

// The start-up lines in the order they must come; a line may be left out but never come early.
const STARTUP_LINES = [
  /^✅ 数据库初始化完成: ".*melodane\.db"$/,
  /^✅ 播放器初始化完成$/,
  /^✅ 默认保存目录: ".*"$/,
  /^📁 配置文件目录: ".*"$/,
  /^⚠️ config 目录不存在，将使用默认配置$/,
  /^📄 配置文件数量: \d+$/,
  /^(⚠️ i18n 目录不存在，翻译功能可能无法使用|🌐 翻译文件数量: \d+)$/,
];

// A mono 16-bit WAV file of `seconds` of a quiet tone.
function wav(seconds, rate = 8000) {
  const samples = seconds * rate;
  const file = Buffer.alloc(44 + samples * 2);
  file.write('RIFF', 0);
  file.writeUInt32LE(36 + samples * 2, 4);
  file.write('WAVEfmt ', 8);
  file.writeUInt32LE(16, 16);
  file.writeUInt16LE(1, 20);
  file.writeUInt16LE(1, 22);
  file.writeUInt32LE(rate, 24);
  file.writeUInt32LE(rate * 2, 28);
  file.writeUInt16LE(2, 32);
  file.writeUInt16LE(16, 34);
  file.write('data', 36);
  file.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) file.writeInt16LE(Math.round(2000 * Math.sin(i / 10)), 44 + i * 2);
  return file;
}

const call = (session, command, args) =>
  session.executeAsync(
    `const done = arguments[2];
     hostBridge.invoke(arguments[0], arguments[1]).then(
       (value) => done({ resolved: value }), (error) => done({ rejected: error }));`,
    [command, args],
  );

test('the real window', async (t) => {
  const program = await startProgram();
  const { session, profile } = program;
  t.after(() => program.stop());
  await waitFor(
    () => session.execute('return document.readyState === "complete" && location.href'),
    'index.html',
  );

  await t.test('start-up lines come in their order', () => {
    const lines = profile.stdout().split('\n').filter(Boolean);
    const order = lines.map((line) => STARTUP_LINES.findIndex((pattern) => pattern.test(line)));
    // A first start: the configuration folder exists once the defaults are copied.
    assert.deepEqual(order.filter((index) => index >= 0), [0, 1, 2, 3, 5, 6], lines.join('\n'));
  });

  await t.test('the page is index.html of the app origin', async () => {
    assert.equal(await session.execute('return location.href'), 'melodane://app/index.html');
    assert.equal(await session.execute('return document.title'), 'Melodane');
  });

  await t.test('the home document starts without a console error', async () => {
    await started(session);
    assert.deepEqual(consoleErrors(profile.stderr()), []);
  });

  await t.test('the window fills the monitor less 200 at (100, 100)', async () => {
    const inner = await session.execute('return [innerWidth, innerHeight, devicePixelRatio]');
    assert.deepEqual(inner, [1720, 880, 1]);
    const rect = await session.windowRect();
    assert.deepEqual([rect.x, rect.y, rect.width, rect.height], [100, 100, 1720, 880]);
    // Let the web view paint at its new size before the picture is taken.
    await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 500)));');
    mkdirSync(ARTIFACTS, { recursive: true });
    screenshot(join(ARTIFACTS, 'shell-window.png'));
    // The window alone, at half size: the README's picture of the home page is copied from it.
    const cropped = spawnSync('convert', [join(ARTIFACTS, 'shell-window.png'), '-crop', '1720x880+100+100', '+repage',
      '-resize', '50%', join(ARTIFACTS, 'home.png')]);
    assert.equal(cropped.status, 0, String(cropped.stderr));
  });

  await t.test('hostBridge carries calls and their rejections', async () => {
    assert.deepEqual(await call(session, 'Nope', {}), { rejected: 'Command Nope not found' });
    // The arguments reach the table's reader: an argument error names the key and the command.
    assert.deepEqual(await call(session, 'list', {}), {
      rejected: 'invalid args `sql` for command `list`: command list missing required key sql',
    });
    // Text beyond ASCII, quotes and a long value travel both ways unchanged.
    const text = '歌词 "引号" \\ ' + 'x'.repeat(100000);
    assert.deepEqual(await call(session, 'list', { sql: `SELECT '${text}' AS t` }), {
      resolved: { err: 'ok', list: [{ t: text }] },
    });
  });

  await t.test('arguments read the same posted as an object or as JSON text', async () => {
    // Each value goes once in a plain object, which the bridge posts as it is, and once in an
    // object with a prototype of its own, which travels as JSON text.
    const answers = await session.executeAsync(`
      const done = arguments[0];
      const values = ['a\\u0000b', '歌🎵', '\\ud800', 5, -1, -0, 30.5, 2 ** 53 + 2, 2 ** 63,
        2 ** 64, -(2 ** 63), -(2 ** 63) - 4096, 1e21, 5e-324, NaN, -Infinity, true, null, undefined];
      const settle = (args) => hostBridge.invoke('hash', args).then(
        (answer) => 'hash ' + answer.hash, (error) => String(error).replace(/^.*: invalid/, 'invalid'));
      (async () => {
        const answers = [];
        for (const data of values) {
          answers.push([await settle({ data }),
                        await settle(Object.assign(Object.create({ inherited: 1 }), { data }))]);
        }
        done(answers);
      })();`);
    const sha = (text) => 'hash ' + createHash('sha256').update(text, 'utf8').digest('hex');
    const missing = 'invalid args `data` for command `hash`: command hash missing required key data';
    const expected = [
      sha('a\u0000b'), sha('歌🎵'), missing, 'invalid type: integer `5`, expected a string',
      'invalid type: integer `-1`, expected a string', 'invalid type: integer `0`, expected a string',
      'invalid type: floating point `30.5`, expected a string',
      'invalid type: integer `9007199254740994`, expected a string',
      // JSON text writes large whole numbers with the shortest digits, then zeros.
      'invalid type: integer `9223372036854776000`, expected a string',
      'invalid type: floating point `1.8446744073709552e19`, expected a string',
      'invalid type: floating point `-9.223372036854776e18`, expected a string',
      'invalid type: floating point `-9.22337203685478e18`, expected a string',
      'invalid type: floating point `1e21`, expected a string',
      'invalid type: floating point `5e-324`, expected a string',
      'invalid type: null, expected a string', 'invalid type: null, expected a string',
      'invalid type: boolean `true`, expected a string', 'invalid type: null, expected a string',
      missing,
    ];
    assert.deepEqual(answers, expected.map((answer) => [answer, answer]));
  });

  await t.test('hostBridge lives only in the top document', async () => {
    const inFrame = await session.executeAsync(`
      const done = arguments[0];
      const frame = document.createElement('iframe');
      frame.srcdoc = '<p>x</p>';
      frame.onload = () => { done(typeof frame.contentWindow.hostBridge); frame.remove(); };
      document.body.appendChild(frame);`);
    assert.equal(inFrame, 'undefined');
  });

  await t.test('assetUrl answers ranges, and an audio element seeks through it', async () => {
    const folder = join(profile.home, '歌 #1 曲');
    mkdirSync(folder);
    const song = join(folder, 'song one.wav');
    writeFileSync(song, wav(20));
    const fetched = await session.executeAsync(
      `const [path, done] = arguments;
       (async () => {
         const part = await fetch(hostBridge.assetUrl(path), { headers: { Range: 'bytes=44-143' } });
         const missing = await fetch(hostBridge.assetUrl(path + '.gone'));
         done([part.status, (await part.arrayBuffer()).byteLength,
               part.headers.get('Content-Range'), missing.status]);
       })();`,
      [song],
    );
    assert.deepEqual(fetched, [206, 100, 'bytes 44-143/320044', 404]);

    // The song the player gets: an MP3 of a song's length, made for the test, so that the seek
    // goes beyond what the player has loaded.
    const mp3 = join(folder, 'song one.mp3');
    const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=240',
      '-b:a', '128k', mp3]);
    assert.equal(made.status, 0, String(made.stderr));
    const played = await session.executeAsync(
      `const [path, done] = arguments;
       const audio = new Audio();
       audio.muted = true;
       // Without downloading the whole file ahead, the seek needs a range request.
       audio.preload = 'metadata';
       audio.onerror = () => done({ error: audio.error && audio.error.code });
       audio.onloadedmetadata = () => { audio.currentTime = 200; };
       // Read when the song has played on from the seek, rather than after a fixed time that a
       // busy machine stretches or that ends before the sound has moved.
       audio.onseeked = () => {
         audio.onseeked = null;
         audio.ontimeupdate = () => {
           if (audio.currentTime <= 200) return;
           audio.ontimeupdate = null;
           done({ duration: audio.duration, at: audio.currentTime, paused: audio.paused });
           audio.pause();
         };
         audio.play().catch((error) => done({ error: String(error) }));
       };
       audio.src = hostBridge.assetUrl(path);`,
      [mp3],
    );
    assert.ok(Math.abs(played.duration - 240) < 0.5, JSON.stringify(played));
    assert.ok(played.at > 200 && played.at < 202, JSON.stringify(played));
    assert.equal(played.paused, false);
    // The seek was a range request that the asset server answered with part of the file.
    const responses = profile.mediaLog().match(/Received response: \d+/g) ?? [];
    assert.ok(responses.includes('Received response: 206'), responses.join(', '));

    // A cover picture shows through the same address form.
    const cover = join(folder, 'cover #1.png');
    const drawn = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=red:s=8x6', '-frames:v', '1', cover]);
    assert.equal(drawn.status, 0, String(drawn.stderr));
    const size = await session.executeAsync(
      `const [path, done] = arguments;
       const picture = new Image();
       picture.onload = () => done([picture.naturalWidth, picture.naturalHeight]);
       picture.onerror = () => done('error');
       picture.src = hostBridge.assetUrl(path);`,
      [cover],
    );
    assert.deepEqual(size, [8, 6]);
  });

  await t.test('alert does not make the script wait', async () => {
    const returned = await session.execute('alert("你好"); return "returned"');
    assert.equal(returned, 'returned');
    const box = await shownWindow(profile.pid(), 'alert', 'the message box');
    assert.equal(box.title, 'Melodane');
    await pressKey(box.id, 'Return');
    await waitFor(async () => !(await windows(profile.pid())).some((w) => w.role === 'alert'),
                  'the message box to close');
  });

  await t.test('confirm answered no stops the action', async () => {
    await session.execute(`
      window.outcome = 'waiting';
      setTimeout(() => {
        if (!confirm('删除这首歌?')) { window.outcome = 'kept'; return; }
        window.outcome = 'deleted';
      }, 0);`);
    await pressKey((await shownWindow(profile.pid(), 'alert', 'the question')).id, 'Escape');
    await waitFor(async () => (await session.execute('return window.outcome')) !== 'waiting', 'an answer');
    assert.equal(await session.execute('return window.outcome'), 'kept');
  });

  await t.test('a cancelled folder dialog resolves with null', async () => {
    await session.execute(`
      window.picked = 'waiting';
      hostBridge.dialog.open({ directory: true, multiple: false, title: '选择保存目录' })
        .then((path) => { window.picked = path; }, (error) => { window.picked = 'error ' + error; });`);
    await pressKey(await waitForWindow('选择保存目录'), 'Escape');
    await waitFor(async () => (await session.execute('return window.picked')) !== 'waiting', 'an answer');
    assert.equal(await session.execute('return window.picked'), null);
  });

  await t.test('outside links go to the default handler and the window stays', async () => {
    await session.execute(`
      const link = document.createElement('a');
      link.href = 'https://example.com/help';
      link.target = '_blank';
      link.textContent = 'help';
      document.body.appendChild(link);
      link.click();`);
    await waitFor(() => profile.opened().includes('help'), 'xdg-open');
    assert.equal(profile.opened(), 'https://example.com/help\n');
    const refused = await session.executeAsync(`
      const done = arguments[0];
      hostBridge.shell.open('file:///etc/passwd').then(() => done('opened'), (error) => done(error));`);
    assert.match(refused, /not allowed/);
    for (const address of ['https://example.com/', 'file:///etc/hostname']) {
      await session.execute('location.href = arguments[0]', [address]);
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(await session.execute('return location.href'), 'melodane://app/index.html');
    }
  });

  await t.test('close ends the program with exit code 0', async () => {
    await call(session, 'close', {}).catch(() => {});
    assert.equal(await waitFor(() => profile.exitCode() !== null && { code: profile.exitCode() }, 'the exit')
      .then((exit) => exit.code), 0);
  });
});

// Ten languages, each a reload of the home document: a window of its own, with its own time.
test('the language menu switches among every language of the list', async (t) => {
  const program = await startProgram();
  const { session, profile } = program;
  t.after(() => program.stop());
  await waitFor(() => session.execute('return document.readyState === "complete"'), 'index.html');
  await started(session);
  const english = readConfig('i18n', 'en.json');
  const keyNames = new Set(Object.entries(english).flatMap(([page, texts]) =>
    Object.keys(texts).flatMap((key) => [`${page}-${key}`, `${page}.${key}`])));
  const errorsBefore = consoleErrors(profile.stderr()).length;
  mkdirSync(ARTIFACTS, { recursive: true });
  for (const [index, { id, name }] of readConfig('lang.json').entries()) {
    await t.test(id, async () => {
      const table = readConfig('i18n', `${id}.json`);
      await session.execute('window.beforeSwitch = true');
      await session.click(await session.find('#langBtn'));
      await waitFor(() => session.execute('return $("#langDropdown").hasClass("open")'), 'the menu');
      // The open menu shows every language's own name, each in its own script.
      if (index === 0) await painted(session).then(() => screenshot(join(ARTIFACTS, 'shell-window-languages.png')));
      await session.click(await session.find(`#langDropdown .lang-item[data-id="${id}"]`));
      // The choice reloads the document; the old one carries the mark, the new one not.
      await waitFor(async () => {
        try {
          return await session.execute(
            'return !window.beforeSwitch && document.readyState === "complete" && !!window.appReady');
        } catch {
          return false;
        }
      }, 'the document in ' + id);
      await started(session);
      assert.equal(await session.execute('return currentLang'), id);

      for (const [selector, attribute, page, key] of SHOWN_TEXTS) {
        const element = await session.find(selector);
        const shown = attribute ? await session.attribute(element, attribute) : await session.text(element);
        assert.equal(shown, table[page]?.[key] ?? english[page][key], `${selector} ${attribute ?? 'text'}`);
      }
      assert.equal(await session.text(await session.find('#langName')), name);

      const texts = [await session.text(await session.find('body'))];
      texts.push(...await session.execute(`return [...document.querySelectorAll('[placeholder], [title]')]
        .flatMap((element) => [element.placeholder ?? '', element.title ?? ''])`));
      const words = texts.join('\n').match(/[A-Za-z_]+[-.][A-Za-z_-]+/g) ?? [];
      assert.deepEqual([...new Set(words)].filter((word) => keyNames.has(word)), []);

      await painted(session);
      screenshot(join(ARTIFACTS, `shell-window-${id}.png`));
      assert.deepEqual(consoleErrors(profile.stderr()).slice(errorsBefore), []);
    });
  }
});

test('close ends the program with 0 while a command still waits', async (t) => {
  // A service that takes the connection and never answers.
  const held = [];
  const silent = createServer((socket) => held.push(socket));
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  t.after(() => {
    held.forEach((socket) => socket.destroy());
    silent.close();
  });
  const program = await startProgram();
  t.after(() => program.stop());
  const { session, profile } = program;
  await waitFor(() => session.execute('return document.readyState === "complete"'), 'the page');

  await session.execute(
    `window.pending = 'waiting';
     hostBridge.invoke('http_request', { url: arguments[0], method: 'GET' })
       .then(() => { window.pending = 'answered'; }, () => { window.pending = 'rejected'; });`,
    [`http://127.0.0.1:${silent.address().port}/`],
  );
  await waitFor(() => held.length > 0, 'the request to reach the silent service');
  assert.equal(await session.execute('return window.pending'), 'waiting');
  await call(session, 'close', {}).catch(() => {});
  const exit = await waitFor(() => profile.exitCode() !== null && { code: profile.exitCode() }, 'the exit');
  assert.equal(exit.code, 0);
});

test('a 50 MB read_file_as_url leaves the window answering other calls', async (t) => {
  const program = await startProgram();
  t.after(() => program.stop());
  const { session, profile } = program;
  await waitFor(() => session.execute('return document.readyState === "complete"'), 'the page');
  const size = 50 * 1024 * 1024;
  const file = join(profile.home, 'large.bin');
  writeFileSync(file, Buffer.alloc(size, 7));
  // Reading, encoding and handing over 50 MB takes longer than the driver's default 30 s on a
  // machine busy with other suites.
  await session.command('POST', '/timeouts', { script: 150000 });
  // A timer keeps asking a quick command while the read runs; a window's thread that is busy
  // reading answers none of them before the read's own answer.
  const outcome = await session.executeAsync(
    `const [path, done] = [arguments[0], arguments[1]];
     let pending = true;
     let answeredMeanwhile = 0;
     const timer = setInterval(() => {
       hostBridge.invoke('get_app_dir', {}).then(() => { if (pending) answeredMeanwhile += 1; });
     }, 10);
     hostBridge.invoke('read_file_as_url', { path }).then((answer) => {
       pending = false;
       clearInterval(timer);
       const data = answer.data;
       done({ answeredMeanwhile, prefix: data.slice(0, 37), length: data.length });
     }, (error) => { clearInterval(timer); done({ error: String(error) }); });`,
    [file],
  );
  assert.equal(outcome.error, undefined);
  assert.equal(outcome.prefix, 'data:application/octet-stream;base64,');
  assert.equal(outcome.length, 37 + Math.ceil(size / 3) * 4);
  assert.ok(outcome.answeredMeanwhile >= 1, JSON.stringify(outcome));
});

test('an unusable per-user data folder ends start-up with 101', () => {
  const profile = makeProfile();
  try {
    writeFileSync(join(profile.home, 'data-file'), 'not a folder');
    const { HOME, XDG_DATA_HOME, ...withoutHome } = { ...process.env, ...profile.env };
    const cases = [
      // The data folder would have to live below a plain file.
      { env: { ...process.env, ...profile.env, XDG_DATA_HOME: join(profile.home, 'data-file') },
        message: /data-file/ },
      // No environment names a data folder at all.
      { env: withoutHome, message: /^无法获取用户数据目录$/m },
    ];
    for (const { env, message } of cases) {
      const result = spawnSync(PROGRAM, [], { env, encoding: 'utf8', timeout: 30000 });
      assert.equal(result.status, 101, result.stderr);
      assert.match(result.stderr, message);
    }
  } finally {
    profile.remove();
  }
});
