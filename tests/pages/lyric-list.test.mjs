// The lyric list on the home document, over a real database: paging, filters, cards, the heart,
// deletion, the calls the editor makes, and answers that arrive late.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, openBrowser } from './harness.mjs';

let host;
let browser;
let page;
let consoleErrors;

before(async () => {
  host = await startHost();
  ({ browser, page, consoleErrors } = await openBrowser(host, { viewport: { width: 1400, height: 900 } }));
  await page.goto(host.url);
  await page.evaluate(() => appReady);
  await page.locator('#lyricList').waitFor({ state: 'attached' });
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

const sql = (text) => page.evaluate((s) => api.query(s), text);

// `lyrics` rows as [title, content, style, fav]; a title of null stores the empty text.
async function seed(rows) {
  for (const [title, content, style, fav] of rows) {
    const answer = await page.evaluate((data) => api.insert('lyrics', data), {
      title: title ?? '', content, style, fav: fav ?? 0, state: 1, created_at: 0, updated_at: 0,
    });
    assert.equal(answer.err, 'ok');
  }
}

async function seedMany(count) {
  const answer = await sql(
    'INSERT INTO lyrics (title, content, style, fav, created_at, updated_at) ' +
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count}) ` +
    "SELECT 'Lyric ' || i, 'line ' || i, '', 0, 0, 0 FROM n");
  assert.equal(answer.err, 'ok');
}

// A fresh list over the rows of `rows` (or none), with no filters, as the shell shows it.
async function reload(rows = []) {
  await sql('DROP TRIGGER IF EXISTS refuse');
  await sql('DELETE FROM lyrics');
  await sql('DELETE FROM music');
  await seed(rows);
  await page.evaluate(() => {
    $('.sm-overlay, .sm-msg, .sm-popup').remove();
    window.show_fav = 0;
    window.keyword = '';
    return main_init();
  });
}

const cardIds = () => page.locator('#lyricList .lyric-card').evaluateAll(
  (cards) => cards.map((card) => Number(card.id.replace('lyric_', ''))));
const idOf = (title) => page.evaluate(async (t) => {
  const answer = await api.list("SELECT id FROM lyrics WHERE title = '" + t + "'");
  return Object.values(answer.list)[0].id;
}, title);
const storedFav = (id) => page.evaluate(async (i) =>
  (await api.list('SELECT fav FROM lyrics WHERE id = ' + i)).list[0].fav, id);
const toastTexts = () => page.locator('.sm-msg').allTextContents();

beforeEach(() => { consoleErrors.length = 0; });

test('pages of 29 follow the new-lyric card, newest first, until a page comes back empty', async () => {
  const cases = [
    { stored: 29, pages: [30, 0] },
    { stored: 30, pages: [30, 1, 0] },
    { stored: 31, pages: [30, 2, 0] },
  ];
  for (const { stored, pages } of cases) {
    await reload();
    await seedMany(stored);
    await page.evaluate(() => main_init());
    assert.equal(await page.locator('#lyricList .lyric-grid > *').count(), pages[0], `${stored}: first page`);
    assert.equal(await page.locator('.lyric-grid > :first-child').getAttribute('class'), 'lyric-new-card');
    for (const added of pages.slice(1)) {
      const before = (await cardIds()).length;
      await page.evaluate(() => loadMoreLyric());
      assert.equal((await cardIds()).length, before + added, `${stored}: next page`);
    }
    const ids = await cardIds();
    assert.deepEqual(ids, [...ids].sort((a, b) => b - a), `${stored}: newest first`);
    assert.equal(new Set(ids).size, stored, `${stored}: every lyric once`);
    assert.deepEqual(await page.evaluate(async () => {
      const reached = page;
      await loadMoreLyric();
      return [can_load, page - reached];
    }), [0, 0], `${stored}: stops asking`);
  }
});

test('a page that fails to load says so and loads nothing more until a filter changes', async () => {
  await reload([['a', 'x', '', 0]]);
  await sql('ALTER TABLE lyrics RENAME TO lyrics_away');
  try {
    await page.evaluate(() => search('x'));
    const [toast] = await toastTexts();
    assert.match(toast, new RegExp('^' + await page.evaluate(() => t('action-load_lyric_false')) + ': .*lyrics'));
    assert.deepEqual(await page.evaluate(async () => {
      const reached = page;
      await loadMoreLyric();
      return [can_load, page - reached];
    }), [0, 0]);
  } finally {
    await sql('ALTER TABLE lyrics_away RENAME TO lyrics');
  }
  await page.evaluate(() => search(''));
  assert.deepEqual(await page.locator('.lyric-card-title').allTextContents(), ['a']);
});

test('the keyword matches literally, and together with the favourites filter', async () => {
  await reload([
    ['quote', "it's mine", '', 0],
    ['percent', '100% love', '', 1],
    ['number', '100 percent', '', 0],
    ['underscore', 'a_b', '', 0],
    ['letters', 'axb', '', 1],
    ['blank', 'say hello world', '', 0],
    ['no blank', 'say hello', '', 1],
    ['backslash', 'C:\\music', '', 0],
  ]);
  const cases = [
    { keyword: "it's", fav: 0, titles: ['quote'] },
    { keyword: '100%', fav: 0, titles: ['percent'] },
    { keyword: '_', fav: 0, titles: ['underscore'] },
    { keyword: 'hello ', fav: 0, titles: ['blank'] },
    { keyword: 'hello', fav: 0, titles: ['no blank', 'blank'] },
    { keyword: ':\\', fav: 0, titles: ['backslash'] },
    { keyword: '100', fav: 1, titles: ['percent'] },
    { keyword: '', fav: 1, titles: ['no blank', 'letters', 'percent'] },
  ];
  for (const { keyword, fav, titles } of cases) {
    await page.evaluate(async ([k, f]) => {
      if (show_fav !== f) await toggleFavFilter();
      const field = document.getElementById('navSearchInput');
      field.value = k;
      await search(field);
    }, [keyword, fav]);
    assert.deepEqual(await page.locator('.lyric-card-title').allTextContents(), titles, JSON.stringify(keyword));
    assert.equal(await page.evaluate(() => keyword), keyword);
    assert.equal(await page.locator('#favFilterBtn.fav-on').count(), fav);
  }
  assert.deepEqual(await toastTexts(), []);
  await page.evaluate(() => { show_fav = 0; keyword = ''; $('#navSearchInput').val(''); });
});

test('an empty list shows the no-favourites notice under the filter, else the welcome block', async () => {
  const cases = [
    { rows: [], fav: 0, keyword: '', shows: '#welcome-container' },
    { rows: [['a', 'x', '', 0]], fav: 1, keyword: '', shows: '.lyric-no-fav' },
    { rows: [['a', 'x', '', 1]], fav: 0, keyword: 'nothing like it', shows: '#welcome-container' },
  ];
  for (const { rows, fav, keyword, shows } of cases) {
    await reload(rows);
    await page.evaluate(([f, k]) => { show_fav = f; keyword = k; return main_init(); }, [fav, keyword]);
    await page.locator('#lyricList ' + shows).waitFor();
    assert.equal(await page.locator('#lyricList .lyric-grid').count(), 0);
  }
  assert.equal(await page.locator('.lyric-no-fav-title').count(), 0);
  // The block is translated once it is in place.
  await page.waitForFunction(() =>
    $('#welcome-container [lan="componentsmain-welcome_title"]').text() === t('componentsmain-welcome_title'));
  await page.evaluate(() => { show_fav = 0; keyword = ''; });
});

test('cards show stored texts as text, numbers as their digits, and a preview without tags', async () => {
  await reload([
    ['<img src=x onerror="window.hacked=1">', '<b>bold</b> line', '<i>style</i>', 0],
    ['2024', '2024', '0', 1],
    [null, '[Intro]', '', 0],
    ['five', '[Verse]\n  one \n\n<x>two\nthree\nfour [a]\nfive\nsix', 'pop, rock', 0],
  ]);
  const cards = await page.locator('#lyricList .lyric-card').evaluateAll((elements) => elements.map((card) => ({
    title: card.querySelector('.lyric-card-title').textContent,
    lines: [...card.querySelectorAll('.lyric-card-line')].map((l) => [l.textContent, l.style.opacity]),
    empty: card.querySelector('.lyric-card-empty')?.textContent ?? null,
    style: card.querySelector('.lyric-card-style').textContent,
    fav: card.querySelector('.lyric-card-fav').classList.contains('on'),
  })));
  const [noName, noLyric, noStyle] = await page.evaluate(() => [t('action.no_name'), t('action.no_lyric'), t('action.no_c')]);
  assert.deepEqual(cards, [
    { title: 'five', lines: [['one', '1'], ['two', '0.75'], ['three', '0.5'], ['four', '0.25'], ['five', '0.08']],
      empty: null, style: 'pop, rock', fav: false },
    { title: noName, lines: [], empty: noLyric, style: noStyle, fav: false },
    { title: '2024', lines: [['2024', '1']], empty: null, style: '0', fav: true },
    { title: '<img src=x onerror="window.hacked=1">', lines: [['bold line', '1']], empty: null,
      style: '<i>style</i>', fav: false },
  ]);
  assert.equal(await page.locator('#lyricList img, #lyricList b, #lyricList i:not(.icon)').count(), 0);
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  assert.deepEqual(consoleErrors, []);
});

test('the heart flips the stored favourite, twice for two quick clicks, and a refusal changes nothing', async () => {
  await reload([['song', 'x', '', 0]]);
  const id = await idOf('song');
  const heart = page.locator(`#lyric_${id} .lyric-card-fav`);
  await heart.click();
  await page.waitForFunction((i) => $('#lyric_' + i + ' .lyric-card-fav').hasClass('on'), id);
  assert.equal(await storedFav(id), 1);

  await page.evaluate((i) => Promise.all([toggleFav(i), toggleFav(i)]), id);
  assert.equal(await storedFav(id), 1);
  assert.equal(await heart.evaluate((e) => e.classList.contains('on')), true);

  await sql("CREATE TRIGGER refuse BEFORE UPDATE ON lyrics BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  assert.equal(await page.evaluate((i) => toggleFav(i), id), null);
  assert.equal(await storedFav(id), 1);
  assert.equal(await heart.evaluate((e) => e.classList.contains('on')), true);
  const [toast] = await toastTexts();
  assert.match(toast, /^操作失败: .*refused by test/);
  // The opener clicked the heart: the card does not open the editor.
  assert.equal(await page.locator('#lyric').isVisible(), false);
});

test('without a card the heart flips the stored value, and a lyric that is gone is an error', async () => {
  await reload([['shown', 'a', '', 0], ['hidden', 'b', '', 1]]);
  const hidden = await idOf('hidden');
  await page.evaluate((i) => $('#lyric_' + i).remove(), hidden);
  assert.equal(await page.evaluate((i) => toggleFav(i), hidden), 0);
  assert.equal(await storedFav(hidden), 0);
  assert.equal(await page.evaluate(() => toggleFav(987654)), null);
  assert.equal((await toastTexts()).length, 1);
});

test('deleting asks first, removes the row and its card, and a refused delete keeps both', async () => {
  await reload([['<b>keep</b>', 'a', '', 0], ['drop', 'b', '', 0]]);
  const [keep, drop] = [await idOf('<b>keep</b>'), await idOf('drop')];
  const texts = await page.evaluate(() => ({
    title: t('action.confirm_del'), question: t('action.are_share_del'),
    done: t('action.del_success'), failed: t('action.del_false'),
  }));

  await page.locator(`#lyric_${keep} .lyric-card-del`).click();
  assert.equal(await page.locator('#confirmDelete .sm-win-title').textContent(), texts.title);
  assert.equal(await page.locator('#confirmDelete .confirm-del-question').textContent(), texts.question);
  assert.equal(await page.locator('#confirmDelete .confirm-del-title').textContent(), '<b>keep</b>');
  await page.locator('#confirmDelete .confirm-del-cancel').click();
  await page.locator('#confirmDelete').waitFor({ state: 'detached' });
  assert.equal(await page.locator('#lyric').isVisible(), false);

  await sql("CREATE TRIGGER refuse BEFORE DELETE ON lyrics BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  await page.locator(`#lyric_${drop} .lyric-card-del`).click();
  await page.locator('#confirmDelete .confirm-del-ok').click();
  await page.locator('.sm-msg-error').waitFor();
  assert.match((await toastTexts())[0], new RegExp('^' + texts.failed + ': .*refused by test'));
  assert.equal(await page.locator(`#lyric_${drop}`).count(), 1);
  assert.equal(await page.locator('#confirmDelete .confirm-del-ok').isEnabled(), true);

  await sql('DROP TRIGGER refuse');
  await page.evaluate(() => $('.sm-msg').remove());
  await page.locator('#confirmDelete .confirm-del-ok').click();
  // The card starts to leave only once the delete has answered, together with the toast; until
  // then there is no leaving card, and a wait for it to be gone would end at once.
  await page.locator('.sm-msg-success').waitFor();
  await page.locator('.lyric-card-leaving').waitFor({ state: 'detached' });
  await page.locator('#confirmDelete').waitFor({ state: 'detached' });
  assert.deepEqual(await toastTexts(), [texts.done]);
  assert.deepEqual(await cardIds(), [keep]);
  assert.equal((await page.evaluate(() => api.list('SELECT id FROM lyrics'))).list[`item_${drop}`], undefined);
});

// Holds the answer of the next `list` call until the test lets it go.
async function holdNextList() {
  await page.evaluate(() => {
    const real = api.list;
    window.releaseHeld = null;
    api.list = (text) => {
      api.list = real;
      const answer = real(text);
      return new Promise((resolve) => { window.releaseHeld = () => resolve(answer); });
    };
  });
}

test('an answer for an older load, filter or search never reaches the list', async () => {
  const cases = [
    { name: 'filter toggled on and off', held: 'toggleFavFilter()', next: 'toggleFavFilter()',
      titles: ['plain', 'fav'] },
    { name: 'filter, then a search', held: 'toggleFavFilter()', next: 'show_fav = 0, search("b")',
      titles: ['plain'] },
    { name: 'next page, then the filter', held: 'loadMoreLyric()', next: 'toggleFavFilter()',
      titles: ['fav'], more: 40 },
  ];
  for (const { name, held, next, titles, more } of cases) {
    await reload([['fav', 'a', '', 1], ['plain', 'b', '', 0]]);
    if (more) {
      await seedMany(more);
      await page.evaluate(() => main_init());
    }
    await holdNextList();
    await page.evaluate((code) => { window.heldLoad = eval(code); }, held);
    await page.evaluate((code) => eval(code), next);
    await page.evaluate(() => { releaseHeld(); return heldLoad; });
    assert.deepEqual(await page.locator('.lyric-card-title').allTextContents(), titles, name);
    assert.equal(await page.locator('.lyric-grid').count(), 1, name);
  }
  await page.evaluate(() => { show_fav = 0; keyword = ''; });
});

test('the editor keeps the cards current through the list', async () => {
  await reload([['old', 'a', '', 0]]);
  const old = await idOf('old');
  await seed([['new <i>one</i>', 'fresh', '', 0]]);
  const added = await idOf('new <i>one</i>');
  await page.evaluate((i) => addNewLyricCard(i), added);
  assert.deepEqual(await cardIds(), [added, old]);
  await page.evaluate((i) => addNewLyricCard(i), added);
  assert.deepEqual(await cardIds(), [added, old], 'a card is never shown twice');

  await sql(`UPDATE lyrics SET title = 'renamed', content = 'changed', fav = 1 WHERE id = ${old}`);
  await page.evaluate((i) => updateLyricCard(i), old);
  assert.equal(await page.locator(`#lyric_${old} .lyric-card-title`).textContent(), 'renamed');
  assert.equal(await page.locator(`#lyric_${old} .lyric-card-line`).textContent(), 'changed');
  assert.equal(await page.locator(`#lyric_${old} .lyric-card-fav.on`).count(), 1);

  await page.evaluate((i) => removeLyricCard(i), added);
  await page.locator('.lyric-card-leaving').waitFor({ state: 'detached' });
  assert.deepEqual(await cardIds(), [old]);

  // Saved while the welcome block shows: the list comes back from its first page.
  await reload();
  await page.locator('#welcome-container').waitFor();
  await seed([['first', 'x', '', 0]]);
  await page.evaluate(async (i) => { await addNewLyricCard(i); }, await idOf('first'));
  assert.deepEqual(await page.locator('.lyric-card-title').allTextContents(), ['first']);
});

test('cards open the editor, and the editor closes through its own close', async () => {
  await reload([['open me', 'x', '', 0]]);
  const id = await idOf('open me');
  await page.evaluate(() => {
    window.realLoadFragment = loadFragment;
    window.opened = [];
    window.loadFragment = (target, url) => {
      if (url !== './components/lyric_edit.html') return realLoadFragment(target, url);
      opened.push([url, lyric_id, lyric_need_save]);
      $(target).html('<div class="fake-editor">editor</div>');
      return Promise.resolve(true);
    };
    window.lyric_need_save = 1;
  });
  await page.locator(`#lyric_${id} .lyric-card-title`).click();
  await page.locator('#lyric .fake-editor').waitFor();
  await page.locator('.lyric-new-card').evaluate((card) => card.click());
  assert.deepEqual(await page.evaluate(() => opened), [
    ['./components/lyric_edit.html', id, 0], ['./components/lyric_edit.html', 0, 0]]);

  // The editor's close saves first and hands back its layer through the list.
  const closes = await page.evaluate(async () => {
    window.closeCalls = 0;
    window.closeEditor = async () => {
      closeCalls += 1;
      await new Promise((resolve) => setTimeout(resolve, 10));
      closeLyricEditor();
      return true;
    };
    const first = await closeLyricEditor();
    const layerAfter = [$('#lyric').children().length, $('#lyric').is(':visible')];
    await closeLyricEditor();
    return { first, layerAfter, calls: closeCalls };
  });
  assert.deepEqual(closes, { first: true, layerAfter: [0, false], calls: 1 });

  // The list switch takes the same road.
  await page.evaluate(() => { $('#lyric').show().html('<div class="fake-editor"></div>'); closeCalls = 0; });
  await page.evaluate(() => switchPage('music'));
  await page.waitForFunction(() => closeCalls === 1 && !$('#lyric').children().length);
  await page.evaluate(() => {
    delete window.closeEditor;
    window.loadFragment = realLoadFragment;
    return switchPage('main');
  });
  // The new list's own start has run once its first page is drawn.
  await page.waitForFunction(() => lyricListPage.loadSeq > 0 && can_load === 1);
});

test('the list hides the import button and starts the task engine only for a pending song row', async () => {
  const cases = [
    { states: [], engine: true, calls: 0 },
    { states: [1, 10], engine: true, calls: 1 },
    { states: [10, 2, 0], engine: true, calls: 0 },
    { states: [1], engine: false, calls: 0 },
  ];
  for (const { states, engine, calls } of cases) {
    await reload();
    for (const state of states) {
      await page.evaluate((s) => api.insert('music', { title: 't', state: s, created_at: 0, updated_at: 0 }), state);
    }
    const outcome = await page.evaluate(async (withEngine) => {
      $('#input_music').prop('hidden', false);
      window.engineCalls = 0;
      if (withEngine) window.startZuvoTask = () => { engineCalls += 1; };
      else delete window.startZuvoTask;
      await main_init();
      return { calls: engineCalls, hidden: $('#input_music').is(':hidden') };
    }, engine);
    assert.deepEqual(outcome, { calls, hidden: true }, JSON.stringify(states));
  }
  await page.evaluate(() => { delete window.startZuvoTask; });
  assert.deepEqual(consoleErrors, []);
});

// Titles, lines and styles are the user's text: each reads in its own direction whatever the
// page's language, a Uyghur lyric in an English list and a Latin title in a Uyghur one.
test('cards show each text in its own direction in an English and a Uyghur page', async () => {
  const seen = {};
  for (const lang of ['en', 'ug-UG']) {
    await page.evaluate((id) => localStorage.setItem('lang', id), lang);
    await page.reload();
    await page.evaluate(() => appReady);
    await page.locator('#lyricList').waitFor({ state: 'attached' });
    await reload([['ئانا يۇرت', 'تاغلار ئېگىز\nMountains high', 'خەلق ناخشىسى', 0], ['Walk Song A', 'walking', 'pop', 0]]);
    seen[lang] = await page.locator('#lyricList .lyric-card').evaluateAll((cards) => [
      getComputedStyle(document.body).direction,
      ...cards.map((card) => ['.lyric-card-title', '.lyric-card-line', '.lyric-card-style'].map((part) =>
        [...card.querySelectorAll(part)].map((element) => getComputedStyle(element).direction).join(' '))),
    ]);
  }
  const cards = [['ltr', 'ltr', 'ltr'], ['rtl', 'rtl ltr', 'rtl']];
  assert.deepEqual(seen, { en: ['ltr', ...cards], 'ug-UG': ['rtl', ...cards] });
  await page.evaluate(() => localStorage.removeItem('lang'));
  assert.deepEqual(consoleErrors, []);
});
