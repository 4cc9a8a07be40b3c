// Content checks over the translation tables: every language carries the same pages and keys as
// English, keeps the placeholders and markup that the pages fill in, and every key that a page
// names exists. The bare-code copies are checked as the program serves them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost } from './harness.mjs';

// This file's folder (import.meta.dirname needs a newer Node.js than Debian's).
const HERE = dirname(fileURLToPath(import.meta.url));

const SOURCE_DIR = process.env.MELODANE_SOURCE_DIR ?? join(HERE, '..', '..');
const UI_DIR = join(SOURCE_DIR, 'ui');
const I18N_DIR = join(UI_DIR, 'config', 'i18n');

// The ten languages of the language menu, in menu order.
const LANGUAGES = ['zh-CN', 'zh-TW', 'en', 'ja-JP', 'ko-KR', 'fr-FR', 'de-DE', 'es-ES', 'ru-RU', 'ug-UG'];

// Keys a table may lack on purpose; the English text stands in for them through the merge.
const ALLOWED_GAPS = { 'zh-TW': ['lyricedit.open_audio'] };

// The seven copies under a bare language code that the build adds to the embedded front end.
const BARE_COPIES = { ja: 'ja-JP', ko: 'ko-KR', fr: 'fr-FR', de: 'de-DE', es: 'es-ES', ru: 'ru-RU', ug: 'ug-UG' };

// Attribute names that a `lan` item may end with; anything else belongs to the key.
const LAN_ATTRIBUTES = new Set(['placeholder', 'title', 'href', 'alt', 'value']);

function readTable(id) {
  const bytes = readFileSync(join(I18N_DIR, `${id}.json`));
  // A table that is not valid UTF-8 would show replacement marks instead of its texts.
  const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  return JSON.parse(text);
}

function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function flatKeys(table) {
  return Object.entries(table).flatMap(([page, texts]) => Object.keys(texts).map((key) => `${page}.${key}`));
}

function placeholders(text) {
  return (text.match(/\{[a-z]+\}/g) ?? []).sort();
}

function markupTags(text) {
  return (text.match(/<\/?[a-zA-Z][^>]*>/g) ?? []).sort();
}

const english = readTable('en');

test('the language list names exactly the languages that have tables, in menu order', () => {
  const list = JSON.parse(readFileSync(join(UI_DIR, 'config', 'lang.json'), 'utf8'));
  assert.deepEqual(list.map((entry) => entry.id), LANGUAGES);
});

test('the English table holds the 52 pages and 964 keys', () => {
  assert.equal(Object.keys(english).length, 52);
  assert.equal(flatKeys(english).length, 964);
});

for (const id of LANGUAGES) {
  test(`the ${id} table matches English in shape, keys, placeholders and markup`, () => {
    const table = readTable(id);
    assert.ok(isPlainObject(table), 'the table is one object');

    const problems = [];
    for (const [page, texts] of Object.entries(table)) {
      if (!isPlainObject(texts)) {
        problems.push(`${page}: not an object of texts`);
        continue;
      }
      for (const [key, text] of Object.entries(texts)) {
        if (typeof text !== 'string') problems.push(`${page}.${key}: not a text`);
        else if (text.trim() === '') problems.push(`${page}.${key}: empty`);
      }
    }
    assert.deepEqual(problems, []);

    const gaps = new Set(ALLOWED_GAPS[id] ?? []);
    const expected = flatKeys(english).filter((key) => !gaps.has(key));
    assert.deepEqual(flatKeys(table), expected, 'the same pages and keys as English, in the same order');

    const mismatches = [];
    for (const [page, texts] of Object.entries(table)) {
      for (const [key, text] of Object.entries(texts)) {
        const source = english[page][key];
        if (placeholders(text).join() !== placeholders(source).join()) {
          mismatches.push(`${page}.${key}: placeholders ${placeholders(text)} vs ${placeholders(source)}`);
        }
        if (markupTags(text).join() !== markupTags(source).join()) {
          mismatches.push(`${page}.${key}: markup ${markupTags(text)} vs ${markupTags(source)}`);
        }
      }
    }
    assert.deepEqual(mismatches, []);
  });
}

test('the bare-code copies are left to the build, not kept in the source tree', () => {
  const committed = Object.keys(BARE_COPIES).filter((code) => existsSync(join(I18N_DIR, `${code}.json`)));
  assert.deepEqual(committed, []);
});

test('the program serves each bare-code copy byte for byte as its full-code table', async () => {
  const host = await startHost();
  try {
    const fetchBytes = async (path) => {
      const response = await fetch(host.url + path, { headers: { 'X-Melodane-Token': host.token } });
      assert.equal(response.status, 200, path);
      return Buffer.from(await response.arrayBuffer());
    };
    for (const [code, id] of Object.entries(BARE_COPIES)) {
      const source = readFileSync(join(I18N_DIR, `${id}.json`));
      assert.ok((await fetchBytes(`config/i18n/${id}.json`)).equals(source), `${id}.json as served`);
      assert.ok((await fetchBytes(`config/i18n/${code}.json`)).equals(source), `${code}.json as served`);
    }
  } finally {
    await host.stop();
  }
});

// Every .html and .js file under ui/, vendored libraries included (they simply name no keys).
function pageSources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return pageSources(path);
    return /\.(html|js)$/.test(entry.name) ? [path] : [];
  });
}

// The keys a source names literally: `lan` attribute items and `t` calls with a text argument.
// Keys built at run time (concatenations, template substitutions) are not literal and are skipped.
function namedKeys(source) {
  const found = [];
  for (const match of source.matchAll(/<[a-zA-Z][^<>]*?\slan\s*=\s*(["'])([^"'<>]*)\1/g)) {
    if (match[2].includes('${')) continue;
    for (const item of match[2].split(/\s+/).filter(Boolean)) {
      const dash = item.indexOf('-');
      if (dash < 0) {
        found.push({ item, page: null, key: null });
        continue;
      }
      const page = item.slice(0, dash);
      let key = item.slice(dash + 1);
      const last = key.lastIndexOf('-');
      if (last >= 0 && LAN_ATTRIBUTES.has(key.slice(last + 1))) key = key.slice(0, last);
      found.push({ item, page, key });
    }
  }
  for (const match of source.matchAll(/\bt\(\s*(["'`])([^"'`$\\]*)\1\s*[,)]/g)) {
    const item = match[2];
    const split = item.search(/[-.]/);
    if (split < 0) found.push({ item, page: null, key: null });
    else found.push({ item, page: item.slice(0, split), key: item.slice(split + 1) });
  }
  return found;
}

test('reading keys out of markup and scripts', () => {
  const cases = [
    ['<input lan="index-search_placeholder-placeholder index-search_placeholder-title">',
      ['index.search_placeholder', 'index.search_placeholder']],
    ['<span lan="adm-stat-lyrics"></span>', ['adm.stat-lyrics']],
    ['<b lan="adm-not-fav-title"></b>', ['adm.not-fav']],
    ["msg(t('action-cencel'))", ['action.cencel']],
    ['i18n.t("admset.reset_partial", { success: 1, fail: 2 })', ['admset.reset_partial']],
    ["t('adm-not-fav')", ['adm.not-fav']],
    ["t('vipselectmusic-' + kind)", []],
    ['t(`vip-${name}`)', []],
    ['<a lan="help"></a>', [null]],
    ["'<span lan=\"' + key + '\">'", []],
    ["let lan = 'zh-CN';", []],
  ];
  for (const [source, keys] of cases) {
    const found = namedKeys(source).map(({ page, key }) => (page === null ? null : `${page}.${key}`));
    assert.deepEqual(found, keys, source);
  }
});

test('every key that a page names exists in the English table', () => {
  const missing = [];
  for (const file of pageSources(UI_DIR)) {
    for (const { item, page, key } of namedKeys(readFileSync(file, 'utf8'))) {
      if (page === null || !Object.hasOwn(english, page) || !Object.hasOwn(english[page], key)) {
        missing.push(`${relative(SOURCE_DIR, file)}: ${item}`);
      }
    }
  }
  assert.deepEqual(missing, []);
});
