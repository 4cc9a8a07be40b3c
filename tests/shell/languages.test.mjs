// The pages in a right-to-left and a left-to-right language, in the real window: the language tag
// and direction of each document, the mirrored sidebar and drawer, form controls the window's
// theme draws, and the Han glyph forms the language tag picks. Screenshots of the home, the lyric
// editor and the administration in each language are kept as test artifacts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { homeListSettled, openRealWindow } from './real_window.mjs';
import { waitFor } from './webdriver.mjs';
import { screenshot } from './xwindows.mjs';

const ARTIFACTS = join(process.env.MELODANE_BINARY_DIR ?? '.', 'test-artifacts');

// The documents that load the page runtime, and the help document, which keeps its own switch.
const DOCUMENTS = ['index.html', 'vip.html', 'vip/creat.html', 'adm.html', 'lyric_edit.html'];

// Relative luminance and contrast ratio of two sRGB colours, as the accessibility guidelines
// define them.
function luminance(rgb) {
  const [r, g, b] = rgb.map((value) => {
    const c = value / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
const contrast = (a, b) => {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
};

// The pixels of a PNG as { width, height, data (RGB bytes) }, through ImageMagick's PPM.
function pixels(png) {
  const ppm = execFileSync('convert', ['png:-', '-depth', '8', 'ppm:-'], { input: png, maxBuffer: 1 << 28 });
  const header = ppm.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  return { width: Number(header[1]), height: Number(header[2]), data: ppm.subarray(header[0].length) };
}

// An element as the window shows it on the screen, cut out of the whole screen's picture (the
// driver's own screenshots never answer in this web view).
async function drawn(real, selector) {
  const box = await real.execute(`const b = document.querySelector(arguments[0]).getBoundingClientRect();
    return [b.width, b.height, b.left, b.top].map(Math.round);`, selector);
  const { x, y } = await real.session.windowRect();
  const screen = execFileSync('import', ['-window', 'root', 'png:-'], { maxBuffer: 1 << 28 });
  const png = execFileSync('convert', ['png:-', '-crop', `${box[0]}x${box[1]}+${box[2] + x}+${box[3] + y}`, '+repage',
    'png:-'], { input: screen, maxBuffer: 1 << 28 });
  return { png, ...pixels(png) };
}

// The colour that covers most of an element as the window drew it.
async function drawnBackground(real, selector) {
  const { data } = await drawn(real, selector);
  const counts = new Map();
  for (let i = 0; i + 2 < data.length; i += 3) {
    const key = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const [key] = [...counts.entries()].sort((a, b) => b[1] - a[1])[0];
  return [key >> 16, (key >> 8) & 255, key & 255];
}

const rgbOf = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number);

// Goes to a document with a language stored and waits for its shared start-up.
async function visit(real, document, lang) {
  await real.execute('localStorage.setItem("lang", arguments[0]); window.leaving = true;', lang);
  await real.session.command('POST', '/url', { url: 'melodane://app/' + document });
  await waitFor(async () => {
    try {
      return await real.execute('return !window.leaving && document.readyState === "complete" && typeof appReady === "object"');
    } catch {
      return false;
    }
  }, document + ' in ' + lang);
  await real.executeAsync('const done = arguments[0]; appReady.then(() => done(true));');
  if (document === 'vip/creat.html') {
    // The creation panel loads its style and option sections a moment after it is shown; they
    // are in place before the document is left, for the same reason as the home list below.
    await waitFor(() => real.execute(`const sections = $('.gen-style, .gen-other, .mash-style, .mash-other').toArray();
      return sections.length >= 2 && sections.every((section) => section.children.length > 0);`), 'the creation sections');
  }
  if (document === 'index.html') await homeListSettled(real.session);
}

// Waits until the web view has painted what the page shows now.
const painted = (real) => real.executeAsync(
  'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));');

// The pieces between blanks of an element's text, as the text holds them and as the page draws
// them from left to right, and the directions of the element and of its text's own box. Text
// that reads left to right is drawn in the order it is written.
const kDrawnOrder = `
  const element = arguments[0];
  const pieces = [];
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (const match of node.data.matchAll(/[^\\s\\u2066-\\u2069]+/gu)) {
      const range = document.createRange();
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      pieces.push({ text: match[0], left: range.getBoundingClientRect().left });
    }
  }
  const text = element.firstChild && element.firstChild.nodeType === 1 ? element.firstChild : element;
  return { written: pieces.map((piece) => piece.text), drawn: [...pieces].sort((a, b) => a.left - b.left).map((piece) => piece.text),
           direction: getComputedStyle(element).direction, textDirection: getComputedStyle(text).direction };`;
const drawnOrder = (real, selector) => real.execute(kDrawnOrder.replace('arguments[0]', 'document.querySelector(arguments[0])'), selector);

// A song folder as the engine leaves it: a short tone, its WAV copy and its timed lyrics.
function songFolder(folder, stem) {
  mkdirSync(folder, { recursive: true });
  for (const file of [stem + '.mp3', stem + '.wav']) {
    const made = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=6',
      '-ac', '1', '-ar', '22050', join(folder, file)]);
    assert.equal(made.status, 0, String(made.stderr));
  }
  writeFileSync(join(folder, stem + '.lrc'), '[00:00.20]تاغلار ئېگىز\n[00:02.00]Second line\n');
}

test('the pages in Uyghur and English, in the real window', async (t) => {
  const real = await openRealWindow();
  t.after(() => real.close());
  mkdirSync(ARTIFACTS, { recursive: true });
  // A Uyghur lyric and a Latin one, so that the list shows both directions side by side.
  const seeded = await real.executeAsync(`
    const done = arguments[0];
    const rows = [['ئانا يۇرت', 'تاغلار ئېگىز\\nدەريالار ئۇزۇن', 'خەلق ناخشىسى'], ['Walk Song A', 'Walking down the road', 'pop']];
    Promise.all(rows.map(([title, content, style]) => api.insert('lyrics',
      { title, content, style, fav: 0, state: 1, created_at: 0, updated_at: 0 })))
      .then((answers) => done(answers.map((answer) => answer.err)), (error) => done(String(error)));`);
  assert.deepEqual(seeded, ['ok', 'ok']);

  for (const [lang, dir] of [['ug-UG', 'rtl'], ['en', 'ltr']]) {
    await t.test(`every document claims ${lang} and reads ${dir}`, async () => {
      const seen = [];
      for (const document of DOCUMENTS) {
        await visit(real, document, lang);
        seen.push([document, ...await real.execute(
          'return [document.documentElement.lang, document.documentElement.dir, getComputedStyle(document.body).direction]')]);
      }
      assert.deepEqual(seen, DOCUMENTS.map((document) => [document, lang, dir, dir]));
    });

    await t.test(`the home and the lyric editor in ${lang}`, async () => {
      await visit(real, 'index.html', lang);
      await painted(real);
      screenshot(join(ARTIFACTS, `languages-${lang}-home.png`));
      // The navigation bar mirrors: the logo sits at the side where lines start.
      const logo = await real.execute('const box = $(".home-logo")[0].getBoundingClientRect(); return [box.left, innerWidth - box.right];');
      assert.ok(dir === 'rtl' ? logo[1] < logo[0] : logo[0] < logo[1], JSON.stringify(logo));

      await real.execute('openNewLyric()');
      await waitFor(() => real.execute('return $("#lyric .lyric-editor").length > 0 && !$("#lyric .le-opening").length'),
                    'the lyric editor');
      await painted(real);
      screenshot(join(ARTIFACTS, `languages-${lang}-lyric-editor.png`));
      // What the user writes reads in its own direction whatever the page's.
      const fields = await real.execute(`
        const title = $('#lyricTitle').val('Walk Song A')[0];
        const line = $('#lyric .le-line-input').first().val('تاغلار ئېگىز')[0];
        return [title.dir, getComputedStyle(title).direction, line.dir, getComputedStyle(line).direction];`);
      assert.deepEqual(fields, ['auto', 'ltr', 'auto', 'rtl']);
    });

    await t.test(`the administration in ${lang}: sidebar, drawer and a readable select`, async () => {
      await visit(real, 'adm.html', lang);
      const sidebar = await real.execute(`
        const box = $('.adm-sidebar')[0].getBoundingClientRect();
        return [getComputedStyle($('.adm-sidebar')[0]).direction, Math.round(box.left), Math.round(innerWidth - box.right)];`);
      assert.deepEqual(sidebar, dir === 'rtl' ? ['rtl', sidebar[1], 0] : ['ltr', 0, sidebar[2]]);
      assert.ok(sidebar[dir === 'rtl' ? 1 : 2] > 0);

      await real.execute('$(".adm-menu-item[data-key=models]").click()');
      await waitFor(() => real.execute('return $("select[data-field=api]:visible").length > 0'), 'the model cards');
      await painted(real);
      screenshot(join(ARTIFACTS, `languages-${lang}-administration.png`));
      const select = 'select[data-field=api]';
      const foreground = rgbOf(await real.execute('return getComputedStyle(document.querySelector(arguments[0])).color', select));
      const background = await drawnBackground(real, select);
      assert.ok(contrast(foreground, background) > 4.5,
                `select text ${foreground} on ${background}: ${contrast(foreground, background).toFixed(2)}`);

      // A drawer opens from the side where lines end: the right in English, the left in Uyghur.
      const drawer = await real.executeAsync(`
        const done = arguments[0];
        right('Drawer', './adm/ImportDialog.html', 'mirrorProbe', 400);
        winReady('mirrorProbe').then(() => {
          const panel = $('#mirrorProbe .sm-right')[0];
          const left = panel.offsetLeft;
          done([getComputedStyle(panel).direction, left, innerWidth - left - panel.offsetWidth]);
          closeRight('mirrorProbe', true);
        });`);
      assert.deepEqual(drawer, dir === 'rtl' ? ['rtl', 0, drawer[2]] : ['ltr', drawer[1], 0]);
    });
  }

  // 2026/12/18 (or a day beside it, in a far time zone) with a time of day.
  const kCreated = 1797563160;

  await t.test('a date and time in a right-to-left table reads left to right', async () => {
    const inserted = await real.executeAsync(`const done = arguments[1];
      api.insert('lyrics', { title: 'ۋاقىت', content: 'x', style: '', fav: 0, state: 1, created_at: arguments[0], updated_at: 0 })
        .then((answer) => done(answer.id), (error) => done(String(error)));`, kCreated);
    assert.ok(Number.isInteger(inserted), String(inserted));
    await visit(real, 'adm.html', 'ug-UG');
    await real.execute('switchPage("lyrics")');
    const cell = `#admLyricsBody tr[data-id="${inserted}"] .adm-lyrics-date`;
    await waitFor(() => real.execute('return $(arguments[0]).length > 0', cell), 'the lyric table');
    const seen = await drawnOrder(real, cell);
    assert.equal(seen.written.length, 2, seen.written.join(' '));
    assert.match(seen.written[0], /^\d{4}\/\d\d\/\d\d$/);
    // The cell keeps the page's direction; its value reads left to right inside it.
    assert.deepEqual([seen.direction, seen.textDirection, seen.drawn], ['rtl', 'ltr', seen.written]);
  });

  await t.test("the maker's and the timeline editor's Chinese texts keep their language and direction in Uyghur",
    async () => {
      const base = join(real.profile.home, 'songs');
      songFolder(join(base, 'song-rtl'), 'Tone');
      const id = await real.executeAsync(`const done = arguments[1];
        api.insert('music', { title: 'Tone', c: 'generate', state: 10, audio_id: 'song-rtl', filename: 'Tone',
                              path: arguments[0], style: '' }).then((answer) => done(answer.id), (error) => done(String(error)));`,
      base);
      assert.ok(Number.isInteger(id), String(id));

      await visit(real, 'vip.html', 'ug-UG');
      await real.executeAsync(`const done = arguments[1];
        localStorage.setItem('videoTestMode', 'true');
        window.creatMp4MusicId = arguments[0];
        window.creatMp4ItemIndex = 0;
        win('Video', './vip/creat_mp4.html', 'creatMp4Win', 1000);
        winReady('creatMp4Win').then(() => window.creatMp4Ready).then(() => done(true));`, id);
      await waitFor(() => real.execute(`const p = window.creatMp4Page;
        return !!p && !!p.audioElement && p.audioElement.readyState >= 1 && p.lyrics.length === 2`), 'the song in the maker');
      const texts = '.cm4-section-title, .cm4-label, .cm4-record-title, #recordBtn';
      const maker = await real.execute(`return $(arguments[0]).toArray().map((element) =>
        [element.closest('[lang]').lang, getComputedStyle(element).direction]);`, texts);
      assert.ok(maker.length > 40, String(maker.length));
      assert.deepEqual(maker.filter(([lang, dir]) => lang !== 'zh-CN' || dir !== 'ltr'), []);
      // A section title starts with its sign: drawn left to right, the sign stays at its left.
      const title = await drawnOrder(real, '.cm4-section-title');
      assert.deepEqual([title.written.length, title.drawn], [2, title.written]);
      await real.executeAsync(`const done = arguments[0]; closeWin('creatMp4Win', true); setTimeout(done, 300);`);

      await visit(real, `lyric_edit.html?id=${id}`, 'ug-UG');
      await real.executeAsync('const done = arguments[0]; lyricEditPage.startup.then(() => done(true));');
      await waitFor(() => real.execute('return $("#durationTime").text() !== "00:00.000" && $(".le-line-label").length === 5'),
                    'the song in the timeline editor');
      const labels = await real.execute(`return $('.le-line-label').toArray().map((element) =>
        [element.closest('[lang]').lang, getComputedStyle(element).direction]);`);
      assert.deepEqual(labels, Array(5).fill(['zh-CN', 'ltr']));
      const label = await drawnOrder(real, '.le-line-label');
      assert.deepEqual([label.written, label.drawn], [['📌', '标题'], ['📌', '标题']]);
    });

  // The prolonged sound mark and the small kana never begin a line in Japanese, at any width a
  // card may take.
  await t.test('Japanese card texts break by the strict rules', async () => {
    await visit(real, 'vip.html', 'ja-JP');
    await waitFor(() => real.execute('return $(".vip-card-title").length >= 10'), 'the feature cards');
    const starts = await real.execute(`
      const found = new Set();
      const texts = $('.vip-card-title, .vip-card-desc').toArray();
      for (const element of texts) {
        const node = element.firstChild;
        if (!node || node.nodeType !== 3) continue;
        const width = element.style.width;
        for (let px = 40; px <= 320; px += 3) {
          element.style.width = px + 'px';
          let previous = null;
          for (let i = 0; i < node.data.length; i++) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            // A character just after a wrap also has an empty box at the end of the line before.
            const box = [...range.getClientRects()].filter((rect) => rect.width > 0).pop();
            if (!box) continue;
            if (previous && box.top > previous.top + previous.height / 2) found.add(node.data[i]);
            previous = box;
          }
        }
        element.style.width = width;
      }
      return [texts.length, [...found].join('')];`);
    assert.ok(starts[0] >= 10, String(starts[0]));
    assert.deepEqual([...starts[1]].filter((character) => /[ーァィゥェォッャュョヮヵヶぁぃぅぇぉっゃゅょゎ]/u.test(character)), []);
  });

  // The drawer lies over the side panel and its scrollbar; the panel's scrollbar is not painted
  // on top of it.
  await t.test('a drawer covers the scrollbar of the panel under it', async () => {
    await visit(real, 'vip/creat.html', 'en');
    // A panel long enough to scroll, whatever the window's height, scrolled a little so that its
    // scrollbar shows.
    const scroller = await real.execute(`
      $('#creatModeContent').append($('<div class="scroll-probe">').css('height', '3000px'));
      $('#creatModeContent')[0].scrollTop = 40;
      const box = $('#creatModeContent')[0].getBoundingClientRect();
      return [Math.round(box.right), Math.round(box.top), Math.round(box.bottom)];`);
    // The drawer's box alone, without its texts and fields, is one colour along each row.
    await real.executeAsync(`const done = arguments[0];
      $('.gen-vocal').click();
      winReady('audioSelectPanel').then(() => {
        $('#audioSelectPanel .sm-right > *').css('visibility', 'hidden');
        setTimeout(done, 600);
      });`);
    const drawer = await real.execute(`const box = $('#audioSelectPanel .sm-right')[0].getBoundingClientRect();
      return [Math.round(box.left), Math.round(box.right)];`);
    assert.ok(drawer[0] < scroller[0] - 40 && drawer[1] > scroller[0], JSON.stringify({ drawer, scroller }));
    await painted(real);
    // The strip where the panel's scrollbar lies shows the same pixels as the drawer beside it.
    const { x, y } = await real.session.windowRect();
    const screen = execFileSync('import', ['-window', 'root', 'png:-'], { maxBuffer: 1 << 28 });
    const strip = (left) => pixels(execFileSync('convert', ['png:-', '-crop',
      `16x${scroller[2] - scroller[1] - 40}+${left + x}+${scroller[1] + 20 + y}`, '+repage', 'png:-'],
    { input: screen, maxBuffer: 1 << 28 })).data;
    writeFileSync(join(ARTIFACTS, 'languages-drawer-over-panel.png'), execFileSync('convert', ['png:-', '-crop',
      `${drawer[1] - drawer[0]}x${scroller[2] - scroller[1]}+${drawer[0] + x}+${scroller[1] + y}`, '+repage', 'png:-'],
    { input: screen, maxBuffer: 1 << 28 }));
    const under = strip(scroller[0] - 16);
    const beside = strip(scroller[0] - 56);
    let differing = 0;
    for (let i = 0; i < under.length; i += 1) if (Math.abs(under[i] - beside[i]) > 6) differing++;
    assert.equal(differing, 0, `${differing} of ${under.length} values differ`);
    await real.execute('closeRight("audioSelectPanel", true); $(".scroll-probe").remove();');
  });

  await t.test('the help document claims the language of the text it shows', async () => {
    await real.session.command('POST', '/url', { url: 'melodane://app/help.html' });
    await waitFor(() => real.execute('return document.readyState === "complete" && typeof $ === "function"'), 'help');
    const claimed = [await real.execute('return document.documentElement.lang')];
    await real.execute('$(".help-langs [data-lang=zh]").click()');
    claimed.push(await real.execute('return document.documentElement.lang'));
    assert.deepEqual(claimed, ['en', 'zh-CN']);
  });

  // The language tag picks the glyph forms of the Han characters the languages share.
  await t.test('a shared Han character takes Chinese and Japanese forms', async () => {
    const glyphs = {};
    for (const lang of ['zh-CN', 'ja-JP', 'zh-TW', 'ko-KR']) {
      await visit(real, 'index.html', lang);
      await real.execute(`$('<div id="glyphProbe">').text('直骨').css({ position: 'fixed', top: 80, left: 80,
        zIndex: 99999, padding: 8, font: '96px sans-serif', lineHeight: 1, color: '#fff', background: '#000' })
        .appendTo(document.body);`);
      await painted(real);
      const probe = await drawn(real, '#glyphProbe');
      writeFileSync(join(ARTIFACTS, `languages-glyphs-${lang}.png`), probe.png);
      glyphs[lang] = probe.data;
    }
    // Korean shares the Japanese forms of these two; every other pair differs in one of them.
    const pairs = [['zh-CN', 'ja-JP'], ['zh-CN', 'zh-TW'], ['zh-CN', 'ko-KR'], ['zh-TW', 'ja-JP'], ['zh-TW', 'ko-KR']];
    assert.deepEqual(pairs.filter(([a, b]) => glyphs[a].equals(glyphs[b])), []);
  });
});
