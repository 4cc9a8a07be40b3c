// The home shell: clean start, list switch, editor state, search, paging and the language menu.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { startHost, openBrowser } from './harness.mjs';

let host;
let browser;
let page;
let consoleErrors;

before(async () => {
  host = await startHost();
  ({ browser, page, consoleErrors } = await openBrowser(host, { viewport: { width: 1200, height: 800 } }));
  await page.clock.install();
  await page.goto(host.url);
  await page.evaluate(() => appReady);
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

test('the home document starts without console errors and shows its shell', async () => {
  await page.waitForLoadState('networkidle');
  assert.deepEqual(consoleErrors, []);
  for (const selector of ['.home-nav', '#navSearchInput', '#pageToggleBtn', '#langBtn', '#app', '#langDropdown']) {
    assert.equal(await page.locator(selector).count(), 1, selector);
  }
  // The player bar is in place and hidden until something plays.
  assert.equal(await page.locator('#player-container #music-player').count(), 1);
  assert.equal(await page.locator('#music-player').isVisible(), false);
  // Fragments that are not part of the program leave their regions empty.
  assert.equal(await page.locator('#app .home-nav').count(), 0);
  const folder = process.env.MELODANE_ARTIFACTS_DIR || join(tmpdir(), 'melodane-artifacts');
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, 'home-chromium.png') });
});

test('the list switch sets the glyph, the stored page and the editor controls', async () => {
  await page.evaluate(() => switchPage('music'));
  assert.equal(await page.evaluate(() => localStorage.getItem('main_page')), 'music');
  assert.equal(await page.locator('#pageToggleIcon.icon-yinle1').count(), 1);
  assert.equal(await page.locator('#editorBtn').isVisible(), false);
  assert.equal(await page.locator('#favFilterBtn').isVisible(), false);
  assert.equal(await page.locator('.prompt-editor').isVisible(), false);
  assert.equal(await page.locator('#pageToggleBtn').getAttribute('title'),
               await page.evaluate(() => t('index-page_toggle_title_lyrics')));

  await page.locator('#pageToggleBtn').click();
  assert.equal(await page.evaluate(() => main_page), 'main');
  assert.equal(await page.locator('#pageToggleIcon.icon-geci').count(), 1);
  assert.equal(await page.locator('#editorBtn').isVisible(), true);
});

test('a list that fails to load still replaces the list shown, ending its page', async () => {
  await page.route('**/components/music.html', (route) => route.fulfill({ status: 404, body: 'gone' }));
  const outcome = await page.evaluate(async () => {
    window.oldListEnded = 0;
    window.oldList = { destroy: () => { window.oldListEnded += 1; } };
    $('#app').html('<div class="old-list" data-page="oldList">old</div>');
    const loaded = await switchPage('music');
    return { loaded, ended: window.oldListEnded, html: $('#app').text() };
  });
  assert.equal(outcome.loaded, false);
  assert.equal(outcome.ended, 1);
  assert.equal(await page.locator('#app .old-list').count(), 0);
  assert.match(outcome.html, /页面加载失败.*\.\/components\/music\.html.*错误: 404/);
  await page.unroute('**/components/music.html');
  await page.evaluate(() => switchPage('main'));
});

test("an overlay that a list opens inside #app lies above the navigation bar and the player", async () => {
  const covering = await page.evaluate(() => {
    $('#player-container').append('<div class="test-player" style="position: fixed; bottom: 0; left: 0; right: 0; height: 60px"></div>');
    $('#app').append('<div class="test-details" style="position: fixed; inset: 0; z-index: 1000"></div>');
    const at = (x, y) => document.elementFromPoint(x, y).className;
    const found = { nav: at(600, 25), player: at(600, innerHeight - 10) };
    $('.test-player, .test-details').remove();
    return found;
  });
  assert.deepEqual(covering, { nav: 'test-details', player: 'test-details' });
});

test('a hidden editor stays hidden across a list switch and one click shows it', async () => {
  await page.evaluate(() => { if (!editorVisible) toggleEditor(); });
  await page.locator('#editorBtn').click();
  assert.equal(await page.locator('.prompt-editor').isVisible(), false);
  await page.evaluate(() => switchPage('music'));
  await page.evaluate(() => switchPage('main'));
  assert.equal(await page.locator('.prompt-editor').isVisible(), false);
  assert.equal(await page.locator('#editorBtn.active').count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('editorVisible')), 'false');
  await page.locator('#editorBtn').click();
  assert.equal(await page.locator('.prompt-editor').isVisible(), true);
  assert.equal(await page.locator('#editorBtn.active').count(), 1);
  assert.equal(await page.locator('#app').evaluate((e) => e.style.paddingBottom), '220px');
});

test('typing starts one search 300 ms after the last input, on either list', async () => {
  const cases = [
    { list: 'main', typed: 'abcd', expected: ['lyrics', 'abcd'] },
    { list: 'music', typed: '  ab ', expected: ['music', 'ab'] },
  ];
  for (const { list, typed, expected } of cases) {
    // The lists define their own search functions when they load; these stand in for them.
    await page.clock.resume();
    await page.evaluate(async (l) => {
      await switchPage(l);
      window.searchCalls = [];
      window.search = (field) => searchCalls.push(['lyrics', field.value]);
      window.searchMusic = (text) => searchCalls.push(['music', text]);
      $('#navSearchInput').val('');
    }, list);
    // Time moves only when the test moves it, so that each input lands 250 ms after the last.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    for (const character of typed) {
      await page.locator('#navSearchInput').press(character === ' ' ? 'Space' : character);
      await page.clock.runFor(250);
    }
    assert.equal(await page.evaluate(() => searchCalls.length), 0, `${list}: each input restarts the wait`);
    await page.clock.runFor(49);
    assert.equal(await page.evaluate(() => searchCalls.length), 0, `${list}: not before 300 ms`);
    await page.clock.runFor(1);
    assert.deepEqual(await page.evaluate(() => searchCalls), [expected], list);
  }
  await page.clock.resume();
  // The switch back settles before the next test puts its own content into the list region.
  await page.evaluate(async () => { delete window.search; delete window.searchMusic; await switchPage('main'); });
  // The list loads its first page once it starts; the next test begins when that is drawn.
  await page.locator('#lyricList .lyric-welcome, #lyricList .lyric-grid').waitFor({ state: 'attached' });
});

test('scrolling near the bottom loads the next page only when allowed', async () => {
  const cases = [
    { list: 'music', canLoad: 1, expected: { calls: ['music'], page: 2, canLoad: 1 } },
    { list: 'main', canLoad: 1, expected: { calls: ['lyrics'], page: 1, canLoad: 1 } },
    { list: 'music', canLoad: 0, expected: { calls: [], page: 1, canLoad: 0 } },
    { list: 'other', canLoad: 1, expected: { calls: [], page: 1, canLoad: 1 } },
  ];
  for (const { list, canLoad, expected } of cases) {
    const outcome = await page.evaluate(async ([l, c]) => {
      window.main_page = l;
      window.page = 1;
      window.can_load = c;
      const calls = [];
      window.loadMoreMusic = () => calls.push('music');
      window.loadMoreLyric = () => calls.push('lyrics');
      const app = document.getElementById('app');
      app.innerHTML = '<div style="height: 5000px"></div>';
      // The shell's handler was bound first, so it has run when this one hears the scroll.
      const scrolled = new Promise((resolve) => app.addEventListener('scroll', resolve, { once: true }));
      app.scrollTop = app.scrollHeight;
      await scrolled;
      app.innerHTML = '';
      app.scrollTop = 0;
      return { calls, page: window.page, canLoad: window.can_load };
    }, [list, canLoad]);
    assert.deepEqual(outcome, expected, `${list} with can_load ${canLoad}`);
  }
  await page.evaluate(() => { switchPage('main'); window.can_load = 1; });
});

test('the language menu opens below its button, closes outside, and switches the language', async () => {
  await page.locator('#langBtn').click();
  const menu = page.locator('#langDropdown');
  assert.equal(await menu.isVisible(), true);
  const [button, box] = await Promise.all([
    page.locator('#langBtn').boundingBox(), menu.boundingBox()]);
  assert.equal(Math.round(box.y), Math.round(button.y + button.height + 5));
  assert.equal(Math.round(box.x), Math.round(button.x + button.width - 140));
  assert.ok(box.width >= 180);
  const ids = await page.locator('#langDropdown .lang-item').evaluateAll((items) => items.map((i) => i.dataset.id));
  assert.deepEqual(ids, await page.evaluate(() => langs.map((l) => l.id)));

  await page.mouse.click(600, 400);
  assert.equal(await menu.isVisible(), false);

  await page.locator('#langBtn').click();
  const active = await page.evaluate(() => currentLang);
  const target = ids.find((id) => id !== active);
  await Promise.all([page.waitForEvent('load'), page.locator(`#langDropdown .lang-item[data-id="${target}"]`).click()]);
  await page.evaluate(() => appReady);
  assert.equal(await page.evaluate(() => currentLang), target);
  assert.equal(await page.evaluate(() => localStorage.getItem('lang')), target);
});

test('the logo opens the about window, translated once in place', async () => {
  await page.evaluate(() => { i18nData = { componentsabout: { title: 'Melodane v5.5', version: 'Version' } }; });
  await page.locator('.home-logo').click();
  assert.equal(await page.evaluate(() => winReady('myInfo')), true);
  assert.equal(await page.locator('#myInfo .sm-win-title').textContent(), '我的信息');
  assert.equal(await page.locator('#myInfo .about-title').textContent(), 'Melodane v5.5');
  assert.match(await page.locator('#myInfo .about-box').textContent(), /Version/);
});
