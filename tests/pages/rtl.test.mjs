// Dates, times, lengths and task ids in a right-to-left page: each reads left to right wherever
// it is shown, so a Uyghur page shows "2026/12/18 03:06" and never "03:06 2026/12/18".
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './harness.mjs';

// A time with a date and a clock part, whatever the time zone of the machine.
const kCreated = 1797563160;

const documents = [];
after(() => Promise.all(documents.map((opened) => opened.close())));

async function open(document) {
  const opened = await openPage(document, { storage: { lang: 'ug-UG' } });
  documents.push(opened);
  return opened.page;
}

// The pieces between blanks of each element's text, as the text holds them and as the page
// draws them from left to right. A value that reads left to right draws them in the text's order.
const orders = (page, selector) => page.locator(selector).evaluateAll((elements) => elements.map((element) => {
  const pieces = [];
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (const match of node.data.matchAll(/[^\s\u2066-\u2069]+/g)) {
      const range = document.createRange();
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      pieces.push({ text: match[0], left: range.getBoundingClientRect().left });
    }
  }
  return { text: pieces.map((piece) => piece.text), drawn: [...pieces].sort((a, b) => a.left - b.left).map((piece) => piece.text) };
}));

async function assertReadsLeftToRight(page, selector, pieces) {
  const found = await orders(page, selector);
  assert.ok(found.length > 0, 'nothing shown for ' + selector);
  for (const { text, drawn } of found) {
    assert.equal(text.length, pieces, `${selector}: ${text.join(' ')}`);
    assert.deepEqual(drawn, text, selector);
  }
}

test('the administration in Uyghur: the lyric times of the dashboard and the lyric table', async () => {
  const page = await open('adm.html');
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
  await page.evaluate((created) => api.insert('lyrics', { title: 'ئانا يۇرت', content: 'x', style: '', created_at: created }),
                      kCreated);
  const views = [
    ['dashboard', '.adm-recent-time'],
    ['lyrics', '.adm-lyrics-date'],
  ];
  for (const [view, selector] of views) {
    await page.evaluate((key) => switchPage(key), view);
    await page.locator(selector).first().waitFor();
    await assertReadsLeftToRight(page, selector, 2);
  }
});

test('the lists of the advanced features in Uyghur: WAV tasks, reference audio and clones', async () => {
  const page = await open('vip.html');
  await page.evaluate(async (created) => {
    const rows = [
      { c: 'wav', state: 10, title: 'WAV', task_id: 'abcdefghijk', created_at: created },
      { c: 'reference', state: 10, title: 'ئاۋاز', filename: 'voice.mp3', duration: 75, created_at: created },
      { c: 'clone', state: 10, title: 'Clone', audio_id: 'voice-1', created_at: created },
    ];
    for (const row of rows) await api.insert('music', row);
  }, kCreated);
  // Each drawer, and its values: the pieces each one has.
  const drawers = [
    ['./vip/wav.html', 'wavList', [['.wav-item-date', 2], ['.wav-item-task', 3]]],
    ['./vip/reference_audio_list.html', 'referenceAudioList', [['.asset-list-date', 2]]],
    ['./vip/clone_list.html', 'cloneList', [['.asset-list-date', 2]]],
  ];
  for (const [url, id, values] of drawers) {
    assert.equal(await page.evaluate(([fragment, drawer]) => {
      right('', fragment, drawer, 500);
      return winReady(drawer);
    }, [url, id]), true, url);
    for (const [selector, pieces] of values) {
      await page.locator(`#${id} ${selector}`).first().waitFor();
      await assertReadsLeftToRight(page, `#${id} ${selector}`, pieces);
    }
    await page.evaluate((drawer) => closeRight(drawer, true), id);
  }
});

// In either direction a list row's delete mark lies in a room of its own at the row's end: no
// text of the row, a title that reads the other way or a status badge, lies under it. A title too
// long for its row is cut before the mark.
test('the delete mark of the WAV, reference-audio and clone rows keeps clear of their text', async () => {
  const drawers = [
    ['./vip/wav.html', 'wavList', '.wav-item', '.wav-item-delete'],
    ['./vip/reference_audio_list.html', 'referenceAudioList', '.asset-list-item', '.asset-list-delete'],
    ['./vip/clone_list.html', 'cloneList', '.asset-list-item', '.asset-list-delete'],
  ];
  for (const lang of ['ug-UG', 'en']) {
    const opened = await openPage('vip.html', { storage: { lang } });
    documents.push(opened);
    const { page } = opened;
    await page.evaluate(async (created) => {
      const long = 'Extra voice 24 with a title far too long for the row it is shown in';
      const rows = [];
      for (const title of ['Extra voice 24', long]) {
        // A WAV row has its delete mark until its song is fetched.
        rows.push({ c: 'wav', state: 1, title, task_id: 'abcdefghijk', created_at: created },
                  { c: 'reference', state: 10, title, filename: 'voice.mp3', duration: 75, created_at: created },
                  { c: 'clone', state: 10, title, audio_id: 'voice-1', created_at: created });
      }
      for (const row of rows) await api.insert('music', row);
    }, kCreated);
    for (const [url, id, row, mark] of drawers) {
      assert.equal(await page.evaluate(([fragment, drawer]) => {
        right('', fragment, drawer, 500);
        return winReady(drawer);
      }, [url, id]), true, url);
      await page.locator(`#${id} ${row}`).nth(1).waitFor();
      const covered = await page.locator(`#${id} ${row}`).evaluateAll((rows, markSelector) => rows.flatMap((element) => {
        if (!element.querySelector(markSelector)) return ['no delete mark in ' + element.textContent];
        const box = element.querySelector(markSelector).getBoundingClientRect();
        const found = [];
        const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (!node.data.trim() || node.parentElement.closest(markSelector)) continue;
          // What shows of the text: its line boxes within its element, which cuts a long title.
          const range = document.createRange();
          range.selectNodeContents(node);
          const shown = node.parentElement.getBoundingClientRect();
          for (const line of range.getClientRects()) {
            const left = Math.max(line.left, shown.left, box.left);
            const right = Math.min(line.right, shown.right, box.right);
            const top = Math.max(line.top, shown.top, box.top);
            const bottom = Math.min(line.bottom, shown.bottom, box.bottom);
            if (right - left > 0.5 && bottom - top > 0.5) found.push(node.data.trim());
          }
        }
        return found;
      }), mark);
      assert.deepEqual(covered, [], `${lang} ${url}: text under the delete mark`);
      await page.evaluate((drawer) => closeRight(drawer, true), id);
    }
  }
});
