// Fragments and their page objects: the loader ends a page whenever its window, drawer or
// region lets it go, so that reopening never piles up timers or handlers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openWindow } from './harness.mjs';

let opened;
let page;

before(async () => {
  opened = await openWindow('myInfo', './components/about.html', {
    title: '我的信息', width: 400, storage: { lang: 'en' }, clock: true,
  });
  ({ page } = opened);
});

after(() => opened?.close());

test('the about window is translated once in place', async () => {
  assert.equal(await opened.window.locator('.about-title').textContent(), 'Melodane v5.5');
  assert.equal(await opened.window.locator('.about-subtitle').textContent(),
               'Unleash your inspiration to create endless phenomenal hits');
  await opened.reopen();
  assert.equal(await page.locator('#about-container').count(), 1);
});

// A fragment in the page-object form whose page tells which openings still have a live timer
// or handler: one interval, one handler on the document, each given up in `destroy`.
const kCounter = `
<div class="counter" data-page="counterPage"></div>
<script>
window.counterPage = {
  init(root) {
    this.root = root;
    const opening = ++window.counterOpenings;
    this.timer = setInterval(() => window.counterTicks.add(opening), 100);
    this.bindEvents(opening);
  },
  bindEvents(opening) {
    $(document).on('click.counter', () => window.counterClicks.push(opening));
  },
  render() {},
  destroy() {
    clearInterval(this.timer);
    $(document).off('.counter');
    window.counterDestroyed += 1;
  },
};
$(() => counterPage.init($('.counter')));
</script>`;

// Reopens the counter three times by `open`, then lets 1000 ms pass and clicks once: only the
// third opening's timer and handler are alive. Then `close` ends them.
async function reopenAndClose(open, close) {
  await page.evaluate(() => Object.assign(window, { counterOpenings: 0, counterDestroyed: 0 }));
  for (let i = 0; i < 3; i++) await page.evaluate(open, kCounter);
  const counted = async () => {
    await page.evaluate(() => { window.counterTicks = new Set(); window.counterClicks = []; });
    await page.clock.runFor(1000);
    await page.evaluate(() => document.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    return page.evaluate(() => [[...window.counterTicks], window.counterClicks, window.counterDestroyed]);
  };
  const whileOpen = await counted();
  await page.evaluate(close);
  const afterClose = await counted();
  return { whileOpen, afterClose };
}

test('a reopened fragment keeps one set of timers and handlers, and closing ends them', async () => {
  const cases = [
    { name: 'window', open: (html) => { win('c', html, 'counterWin'); return winReady('counterWin'); },
      close: () => closeWin('counterWin') },
    { name: 'drawer', open: (html) => { right('c', html, 'counterDrawer'); return winReady('counterDrawer'); },
      close: () => closeRight('counterDrawer') },
    { name: 'window replaced while closing', open: (html) => { win('c', html, 'counterSwept'); return winReady('counterSwept'); },
      close: () => { closeWin('counterSwept'); win('c', 'plain', 'counterSwept'); } },
    { name: 'window closed at once', open: (html) => { win('c', html, 'counterNow'); return winReady('counterNow'); },
      close: () => closeWin('counterNow', true) },
  ];
  for (const { name, open, close } of cases) {
    const { whileOpen, afterClose } = await reopenAndClose(open, close);
    assert.deepEqual(whileOpen, [[3], [3], 2], name + ' while open');
    assert.deepEqual(afterClose, [[], [], 3], name + ' after closing');
  }
  await page.clock.runFor(300);
});

test('a region whose fragment is replaced ends the page it held', async () => {
  await page.evaluate((html) => {
    window.counterDestroyed = 0;
    $('<div id="region">').html(html).appendTo(document.body);
  }, kCounter);
  assert.equal(await page.evaluate(() => loadFragment('#region', './components/welcome.html')), true);
  assert.equal(await page.evaluate(() => window.counterDestroyed), 1);
  assert.equal(await page.locator('#region #welcome-container').count(), 1);
});

test('the region shows the fragment asked for last, however late the first one answers', async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/components/about.html', async (route) => {
    await held;
    await route.continue();
  });
  await page.evaluate(() => {
    $('<div id="raced">').appendTo(document.body);
    window.firstLoad = loadFragment('#raced', './components/about.html');
  });
  assert.equal(await page.evaluate(() => loadFragment('#raced', './components/welcome.html')), true);
  release();
  assert.equal(await page.evaluate(() => window.firstLoad), false);
  assert.equal(await page.locator('#raced #welcome-container').count(), 1);
  assert.equal(await page.locator('#raced #about-container').count(), 0);
  await page.unroute('**/components/about.html');
});
