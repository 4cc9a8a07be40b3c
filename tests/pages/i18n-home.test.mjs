// The home document in each of the ten languages: once start-up has loaded the active table,
// no text, placeholder or tooltip shows a bare translation key (what `t` returns on a miss).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost, openBrowser } from './harness.mjs';

// This file's folder (import.meta.dirname needs a newer Node.js than Debian's).
const HERE = dirname(fileURLToPath(import.meta.url));

const SOURCE_DIR = process.env.MELODANE_SOURCE_DIR ?? join(HERE, '..', '..');
const LANGUAGES = ['zh-CN', 'zh-TW', 'en', 'ja-JP', 'ko-KR', 'fr-FR', 'de-DE', 'es-ES', 'ru-RU', 'ug-UG'];

const english = JSON.parse(readFileSync(join(SOURCE_DIR, 'ui', 'config', 'i18n', 'en.json'), 'utf8'));
const keyNames = new Set(
  Object.entries(english).flatMap(([page, texts]) =>
    Object.keys(texts).flatMap((key) => [`${page}-${key}`, `${page}.${key}`])),
);

let host;
let browser;
let page;
let runtimeMissing = false;

before(async () => {
  host = await startHost();
  ({ browser, page } = await openBrowser(host));
  await page.goto(host.url);
  runtimeMissing = await page.evaluate(() => typeof window.lan_init !== 'function');
  // The first document's language step stores its choice when it ends; let it end before a test
  // stores another.
  if (!runtimeMissing) await page.evaluate(() => appReady);
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

for (const id of LANGUAGES) {
  test(`the home document in ${id} shows no bare translation key`, async (t) => {
    if (runtimeMissing) {
      t.skip('the home document has no page runtime yet');
      return;
    }
    await page.evaluate((lang) => localStorage.setItem('lang', lang), id);
    await page.reload();
    // The language step has finished once the merged table is filled for the chosen language.
    await page.waitForFunction((lang) => {
      try {
        return currentLang === lang && Object.keys(i18nData).length > 0;
      } catch {
        return false;
      }
    }, id, { timeout: 15000 });
    await page.waitForLoadState('networkidle');

    const shown = await page.evaluate(() => {
      const texts = [document.body.innerText];
      for (const element of document.querySelectorAll('[placeholder], [title]')) {
        texts.push(element.getAttribute('placeholder') ?? '', element.getAttribute('title') ?? '');
      }
      return texts.join('\n');
    });
    const bare = [...new Set(shown.match(/[A-Za-z_]+[-.][A-Za-z_-]+/g) ?? [])].filter((word) => keyNames.has(word));
    assert.deepEqual(bare, []);
  });
}

// Every document that loads the runtime claims the chosen language, and Uyghur mirrors it; a
// stored id that names no table leaves the markup's Simplified Chinese, left to right.
const DOCUMENTS = ['index.html', 'vip.html', 'vip/creat.html', 'adm.html', 'lyric_edit.html'];
const CLAIMS = [
  ['en', 'en', 'ltr'],
  ['ja-JP', 'ja-JP', 'ltr'],
  ['ug-UG', 'ug-UG', 'rtl'],
  ['xx-XX', 'zh-CN', 'ltr'],
];

test('each document takes the language tag and direction of the chosen language', async (t) => {
  if (runtimeMissing) {
    t.skip('the home document has no page runtime yet');
    return;
  }
  const seen = [];
  for (const [stored] of CLAIMS) {
    for (const document of DOCUMENTS) {
      await page.evaluate((lang) => localStorage.setItem('lang', lang), stored);
      await page.goto(host.url + document);
      await page.evaluate(() => appReady);
      seen.push([stored, document, ...await page.evaluate(() =>
        [document.documentElement.lang, document.documentElement.dir, getComputedStyle(document.body).direction])]);
    }
  }
  const expected = CLAIMS.flatMap(([stored, lang, dir]) => DOCUMENTS.map((document) => [stored, document, lang, dir, dir]));
  assert.deepEqual(seen, expected);
});

test('the help document claims the language of the text it shows', async () => {
  await page.goto(host.url + 'help.html');
  const claimed = [await page.evaluate(() => document.documentElement.lang)];
  for (const lang of ['zh', 'en']) {
    await page.click(`.help-langs [data-lang="${lang}"]`);
    claimed.push(await page.evaluate(() => document.documentElement.lang));
  }
  assert.deepEqual(claimed, ['en', 'zh-CN', 'en']);
});
