// The music-video maker's page tests: the home document on a fresh host, and the maker window
// opened on a library row.
import { startHost, openBrowser, newHostPage } from './harness.mjs';

// Answers { host, browser, context, page, errors }. The page's uncaught errors (and, with
// `consoleErrors`, its console errors) collect in `errors`; every success toast is kept in
// `window.shownToasts` as it is shown, since a toast closes itself after a while, and every error
// toast in `window.shownErrors`.
export async function openMakerHost({ consoleErrors = false, ...pageOptions } = {}) {
  const host = await startHost();
  const { browser } = await openBrowser(host);
  const { context, page } = await newHostPage(browser, host, { viewport: { width: 1280, height: 900 }, ...pageOptions });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  if (consoleErrors) page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  await page.goto(host.url);
  await page.evaluate(() => appReady);
  await page.evaluate(() => {
    window.shownToasts = [];
    window.shownErrors = [];
    const show = window.msg;
    window.msg = (text) => {
      window.shownToasts.push(text);
      return show(text);
    };
    const showError = window.err;
    window.err = (text) => {
      window.shownErrors.push(text);
      return showError(text);
    };
  });
  return { host, browser, context, page, errors };
}

// Opens the maker on the row `musicId` with the export road chosen ('record' or 'frames'), or
// with the road the maker's own trial picks when `road` is null.
export async function openMaker(page, musicId, road) {
  await page.evaluate(async ([id, chosen]) => {
    localStorage.setItem('videoTestMode', 'true');
    if (chosen) window.creatMp4Road = chosen;
    else delete window.creatMp4Road;
    window.creatMp4MusicId = id;
    window.creatMp4ItemIndex = 0;
    win('Create Video', './vip/creat_mp4.html', 'creatMp4Win', 1000);
    await winReady('creatMp4Win');
    await window.creatMp4Ready;
  }, [musicId, road]);
}
