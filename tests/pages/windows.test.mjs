// Windows, drawers, the confirmation window and toasts on the home document.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, openBrowser } from './harness.mjs';

let host;
let browser;
let page;

before(async () => {
  host = await startHost();
  ({ browser, page } = await openBrowser(host));
  await page.clock.install();
  await page.goto(host.url);
  await page.evaluate(() => appReady);
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// Time moves only when a test moves it, so that closing animations and toast lives are counted
// from the moment the test acts; a test that waits on fragments lets it follow real time.
beforeEach(async () => {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.evaluate(() => {
    $('.sm-overlay, .sm-right-overlay, .sm-msg, .sm-popup, #musicPopupContainer').remove();
    window.currentRightId = null;
  });
});

const count = (selector) => page.locator(selector).count();
// A click can reach the page after Playwright's call has returned; the closing timers start only
// from the page's own handler, so the clock moves on once the element has begun to leave.
const closing = (selector) => page.locator(selector).waitFor({ state: 'attached' });
// A window's content is shown once its ready handlers ran, which jQuery calls from a timer.
const contentShown = () => page.clock.runFor(1);

test('a second window with the same id replaces the first at once', async () => {
  await page.evaluate(() => {
    win('first', '<p class="w">one</p>', 'confirmDelete', 320);
    win('second', '<p class="w">two</p>', 'confirmDelete', 320);
  });
  assert.equal(await count('#confirmDelete'), 1);
  assert.equal(await page.locator('#confirmDelete .sm-win-title').textContent(), 'second');
  assert.equal(await count('.sm-win-closing'), 0);
});

test('windows and drawers take their widths, with 400 and 500 px by default', async () => {
  const cases = [
    { open: () => win('w', 'x', 'w1'), box: '#w1 .sm-win', width: 400 },
    { open: () => win('w', 'x', 'w2', 320), box: '#w2 .sm-win', width: 320 },
    { open: () => right('d', 'x', 'd1'), box: '#d1 .sm-right', width: 500 },
    { open: () => right('d', 'x', 'd2', 400), box: '#d2 .sm-right', width: 400 },
  ];
  for (const { open, box, width } of cases) {
    await page.evaluate(open);
    // The layout width: the bounding box would also carry the opening animation's transform.
    const measured = await page.locator(box).evaluate((element) => element.offsetWidth);
    assert.equal(measured, width, box);
  }
});

test('a click beside a window closes it only when the window has a background', async () => {
  await page.evaluate(() => {
    win('plain', 'x', 'plainWin');
    win('dimmed', 'x', 'dimmedWin', 300, 'rgba(0, 0, 0, 0.6)');
  });
  await contentShown();
  // Through the overlay's locator, so that Playwright checks the click lands on it.
  await page.locator('#dimmedWin').click({ position: { x: 5, y: 5 } });
  await closing('#dimmedWin.sm-win-closing');
  await page.clock.runFor(350);
  assert.equal(await count('#dimmedWin'), 0);
  assert.equal(await count('#plainWin'), 1);
  await page.locator('#plainWin .sm-win-body').click();
  await page.locator('#plainWin .sm-win-close').click();
  await closing('#plainWin.sm-win-closing');
  await page.clock.runFor(350);
  assert.equal(await count('#plainWin'), 0);
});

test('closeWin animates and removes, immediate removes at once, an unknown id does nothing', async () => {
  await page.evaluate(() => { win('a', 'x', 'animated'); win('b', 'x', 'immediate'); });
  await page.evaluate(() => { closeWin('animated'); closeWin('immediate', true); closeWin('nothing'); });
  assert.equal(await count('#immediate'), 0);
  assert.equal(await count('#animated.sm-win-closing'), 1);
  await page.clock.runFor(300);
  assert.equal(await count('#animated'), 0);
});

test('drawers: closeRight without an id closes the last drawer, once', async () => {
  const id = await page.evaluate(() => right('drawer', '<p>d</p>'));
  assert.match(id, /^right_\d+$/);
  assert.equal(await page.evaluate(() => currentRightId), id);
  await page.evaluate(() => closeRight());
  await page.clock.runFor(300);
  assert.equal(await count('.sm-right-overlay'), 0);
  assert.equal(await page.evaluate(() => currentRightId), null);
  await page.evaluate(() => { win('stays', 'x', 'stays'); closeRight(); });
  assert.equal(await count('#stays'), 1);
});

test('a click on the overlay beside a drawer closes it and keeps currentRightId', async () => {
  await page.evaluate(() => right('drawer', 'x', 'side', 300));
  await page.locator('#side').click({ position: { x: 5, y: 5 } });
  await closing('#side.sm-right-closing');
  await page.clock.runFor(300);
  assert.equal(await count('#side'), 0);
  assert.equal(await page.evaluate(() => currentRightId), 'side');
});

test('content: markup, a fragment whose script runs and which gets translated, a frame, a failure', async () => {
  await page.clock.resume();
  await page.evaluate(() => {
    i18nData = { componentsabout: { title: 'About <i>it</i>' } };
    win('html', '<span class="given">given</span>', 'htmlWin');
    win('frag', './components/about.html', 'fragWin');
    win('frame', 'https://example.invalid/page', 'frameWin');
    win('broken', './components/no_such_fragment.html', 'brokenWin');
  });
  assert.equal(await page.locator('#htmlWin .given').textContent(), 'given');
  assert.equal(await page.evaluate(() => winReady('fragWin')), true);
  assert.equal(await page.locator('#fragWin .about-title').innerHTML(), 'About <i>it</i>');
  assert.equal(await page.locator('#frameWin iframe').getAttribute('src'), 'https://example.invalid/page');
  assert.equal(await page.evaluate(() => winReady('brokenWin')), false);
  const failure = await page.locator('#brokenWin .sm-win-body').textContent();
  assert.match(failure, /页面加载失败/);
  assert.match(failure, /\.\/components\/no_such_fragment\.html/);
  assert.match(failure, /错误: 404/);
});

test('a window is translated and ready only after its content\'s ready handlers ran', async () => {
  await page.clock.resume();
  await page.route('**/components/builder.html', (route) => route.fulfill({
    contentType: 'text/html',
    body: '<div id="builder"></div><script>$(() => $("#builder").append(\'<b class="built" lan="componentsabout-title">x</b>\'));</script>',
  }));
  const built = await page.evaluate(async () => {
    i18nData = { componentsabout: { title: 'Built' } };
    const seen = [];
    for (const content of ['./components/builder.html',
      '<div id="inline"></div><script>$(() => $("#inline").append(\'<b class="built" lan="componentsabout-title">x</b>\'));</script>']) {
      win('b', content, 'builtWin');
      const inPlace = await winReady('builtWin');
      seen.push([inPlace, $('#builtWin .built').text()]);
    }
    return seen;
  });
  assert.deepEqual(built, [[true, 'Built'], [true, 'Built']]);
  await page.unroute('**/components/builder.html');
});

test('a closing drawer stays in the registry until it leaves the document, a window leaves at once', async () => {
  await page.evaluate(() => { right('d', 'x', 'leaving'); win('w', 'x', 'leavingWin'); });
  await page.clock.runFor(1);
  await page.evaluate(() => { closeRight('leaving'); closeWin('leavingWin'); });
  assert.deepEqual(await page.evaluate(() => Promise.all([winReady('leaving'), winReady('leavingWin')])), [true, false]);
  await page.clock.runFor(299);
  assert.equal(await count('#leaving'), 1);
  assert.equal(await page.evaluate(() => winReady('leaving')), true);
  await page.clock.runFor(1);
  assert.equal(await count('#leaving'), 0);
  assert.equal(await page.evaluate(() => winReady('leaving')), false);
});

test('a fragment that arrives after its window was closed or replaced is dropped', async () => {
  await page.clock.resume();
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/components/late_fragment.html', async (route) => {
    await held;
    await route.fulfill({ contentType: 'text/html', body: '<b class="late">late</b><script>window.lateRan = (window.lateRan || 0) + 1;</script>' });
  });
  await page.evaluate(() => {
    window.lateRan = 0;
    window.readyAnswers = [];
    win('late', './components/late_fragment.html', 'closedWin');
    winReady('closedWin').then((inPlace) => readyAnswers.push(['closed', inPlace]));
    closeWin('closedWin', true);
    win('late', './components/late_fragment.html', 'replacedWin');
    winReady('replacedWin').then((inPlace) => readyAnswers.push(['replaced', inPlace]));
    win('now', '<i>now</i>', 'replacedWin');
  });
  release();
  await page.waitForFunction(() => readyAnswers.length === 2);
  assert.equal(await page.evaluate(() => lateRan), 0);
  assert.equal(await count('.late'), 0);
  assert.equal(await page.locator('#replacedWin .sm-win-body').textContent(), 'now');
  await page.unroute('**/components/late_fragment.html');
});

// The desktop web view paints a scrolling panel's scrollbar above a window or drawer that lies
// over it, so a covered panel stops scrolling until nothing covers it, and then goes on from
// where it was.
test('panels under the top window or drawer scroll again, where they were, once nothing covers them', async () => {
  await page.evaluate(() => {
    const panel = $('<div id="coveredPanel">').css({ height: 100, overflowY: 'auto' })
      .append($('<div>').css('height', 1000)).appendTo(document.body)[0];
    panel.scrollTop = 300;
    right('drawer', '<div id="drawerList" style="height: 100px; overflow-y: auto"><div style="height: 1000px"></div></div>',
          'coverDrawer', 300);
  });
  const scrolling = () => page.evaluate(() => ['#coveredPanel', '#drawerList'].map((selector) => {
    const element = $(selector)[0];
    return element ? [getComputedStyle(element).overflowY, element.scrollTop] : null;
  }));
  const steps = [
    ['a drawer covers the page', () => {}, [['hidden', 300], ['auto', 0]]],
    ['a window covers the drawer too', () => win('window', 'x', 'coverWin'), [['hidden', 300], ['hidden', 0]]],
    ['the window gone, the drawer is on top', () => closeWin('coverWin', true), [['hidden', 300], ['auto', 0]]],
    ['a closing drawer still covers', () => closeRight('coverDrawer'), [['hidden', 300], ['auto', 0]]],
  ];
  for (const [name, act, expected] of steps) {
    await page.evaluate(act);
    assert.deepEqual(await scrolling(), expected, name);
  }
  await page.clock.runFor(300);
  assert.deepEqual(await scrolling(), [['auto', 300], null], 'nothing covers the page');
  await page.evaluate(() => $('#coveredPanel').remove());
});

test('window titles and toast texts show as plain text', async () => {
  const text = '<b>bold</b> & <img src=x onerror="window.injected=1">';
  await page.evaluate((t) => {
    win(t, 'x', 'titleWin');
    msg(t);
    warn(t);
    err(t);
    popup('warn', t);
  }, text);
  assert.equal(await page.locator('#titleWin .sm-win-title').textContent(), text);
  for (const selector of ['.sm-msg-success', '.sm-msg-warn', '.sm-msg-error', '.sm-popup-warn']) {
    assert.equal(await page.locator(selector).textContent(), text, selector);
    assert.equal(await page.locator(`${selector} b, ${selector} img`).count(), 0, selector);
  }
  assert.equal(await page.evaluate(() => window.injected), undefined);
});

test('toasts close by their own rules', async () => {
  await page.evaluate(() => {
    msg('m').addClass('t-msg');
    warn('w').addClass('t-warn');
    err('e').addClass('t-err');
    popup('only text').addClass('t-popup-text');
    popup('err', 'pe').addClass('t-popup-err');
  });
  assert.equal(await count('.t-popup-text.sm-popup-success'), 1);
  assert.equal(await page.locator('.t-popup-text').textContent(), 'only text');

  await page.clock.runFor(9900);
  assert.equal(await count('.t-msg, .t-warn, .t-popup-text'), 3, 'still shown before 10 s');
  await page.clock.runFor(100 + 400);
  assert.equal(await count('.t-msg, .t-warn, .t-popup-text'), 0, 'gone after 10 s and the exit');
  assert.equal(await count('.t-err, .t-popup-err'), 2, 'errors never close by themselves');

  await page.locator('.t-err .sm-msg-text').click();
  await page.clock.runFor(1000);
  assert.equal(await count('.t-err'), 1, 'a click on an error text leaves it');
  await page.locator('.t-err .sm-msg-close').click();
  await closing('.t-err.sm-msg-leave');
  await page.clock.runFor(400);
  assert.equal(await count('.t-err'), 0);

  await page.locator('.t-popup-err').click();
  await closing('.t-popup-err.sm-popup-leave');
  await page.clock.runFor(400);
  assert.equal(await count('.t-popup-err'), 0, 'a bottom error closes on a click');

  await page.evaluate(() => msg('click me').addClass('t-click'));
  await page.locator('.t-click').click();
  await closing('.t-click.sm-msg-leave');
  await page.clock.runFor(400);
  assert.equal(await count('.t-click'), 0);
});

test('confirmdel runs its action only on the delete button', async () => {
  await page.evaluate(() => {
    window.deleted = 0;
    confirmdel(() => { window.deleted += 1; confireclose(); }, 'Delete <b>this</b>?');
  });
  await contentShown();
  assert.equal(await page.locator('#confirmDelete .confirm-del-title').textContent(), 'Delete <b>this</b>?');
  await page.locator('#confirmDelete .confirm-del-cancel').click();
  await closing('#confirmDelete.sm-win-closing');
  await page.clock.runFor(300);
  assert.equal(await count('#confirmDelete'), 0);
  assert.equal(await page.evaluate(() => deleted), 0);

  await page.evaluate(() => confirmdel(() => { window.deleted += 1; confireclose(); }, 'again'));
  await contentShown();
  await page.locator('#confirmDelete .confirm-del-ok').click();
  await page.waitForFunction(() => deleted === 1);
  await page.clock.runFor(250);
  assert.equal(await page.evaluate(() => deleted), 1);
  assert.equal(await count('#confirmDelete'), 0);
});
