// The advanced-features page over the real library database: its cards (built in and from the
// `vip` configuration file), the song picker and each pick's road, and the music-video window
// against the stand-in music service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, invokeOnHost } from './harness.mjs';

let opened;
let page;
let root;
let base;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'melodane-vip-'));
  base = join(root, 'songs');
  opened = await openPage('vip.html', { keyring: true, storage: { lang: 'zh-CN' } });
  ({ page } = opened);
});

after(async () => {
  await opened?.close();
  rmSync(root, { recursive: true, force: true });
});

const toasts = (kind = 'success') => page.locator(`.sm-msg-${kind} .sm-msg-text`).allTextContents();
const clearToasts = () => page.evaluate(() => $('.sm-msg').remove());
const cards = () => page.locator('#vipGrid .vip-card').evaluateAll((all) => all.map((card) => ({
  id: card.dataset.id,
  title: card.querySelector('.vip-card-title').textContent,
  list: card.querySelector('.vip-card-list')?.textContent ?? null,
  disabled: card.classList.contains('disabled'),
  badge: card.querySelector('.vip-card-badge')?.textContent ?? null,
})));

async function reloadWith(vipConfig) {
  await invokeOnHost(opened, 'json_save', { data: vipConfig, path: 'config', filename: 'vip' });
  await page.reload();
  await page.evaluate(() => appReady);
  await page.waitForSelector('#vipGrid .vip-card');
}

test('without a configuration the ten built-in cards show in order, with their list buttons', async () => {
  await page.waitForSelector('#vipGrid .vip-card');
  const shown = await cards();
  assert.deepEqual(shown.map((card) => card.id), [
    'advanced_create', 'voice_clone', 'reference_audio', 'persona', 'lyric_creation',
    'vocal_separation', 'all_stems', 'wav_download', 'mp4_download', 'creat_mp4']);
  assert.equal(shown[0].title, '高级创作');
  assert.deepEqual(shown.filter((card) => card.list).map((card) => [card.id, card.list]), [
    ['voice_clone', '📋 克隆列表'], ['reference_audio', '📋 参考音频列表'],
    ['persona', '📋 歌手列表'], ['wav_download', '📋 无损任务']]);
  assert.ok(shown.every((card) => !card.disabled && card.badge === null));
  assert.equal(await page.locator('#langName').textContent(), '中');
});

test('the card list from the configuration file: replaced, sorted, hidden, bad entries skipped', async () => {
  const ids = (config) => page.evaluate((c) => vipCardList(c).map((card) => card.id), config);
  const cases = [
    [null, 10],
    [{ features: [] }, 10],
    [{ features: 'x' }, 10],
    [{ features: [null, 3, { title: 'no id' }] }, 10],
    [{ features: [{ id: 'b', sort: 2 }, { id: 'a' }, { id: 'c', sort: -1 }, { id: 'd', sort: 0 }] }, ['c', 'a', 'd', 'b']],
    [{ features: [{ id: 'x', sort: 1 }, 'bad', [1], { id: { nested: 1 } }, { id: 'y' }] }, ['y', 'x']],
  ];
  for (const [config, expected] of cases) {
    const got = await ids(config);
    if (typeof expected === 'number') assert.equal(got.length, expected, JSON.stringify(config));
    else assert.deepEqual(got, expected, JSON.stringify(config));
  }
});

test('configured cards: markup is text, the list button goes by id, disabled and unknown actions', async () => {
  await reloadWith({ features: [
    { id: 'persona', icon: '🎤', title: 'P', action: 'openMp4Download', status: 'new', sort: 3 },
    { id: 'own', icon: '<b>x</b>', title: '<img src=x onerror=alert(1)>', desc: 'd', action: 'openWavDownload', status: 'beta', sort: 1 },
    { id: 'off', title: 'Off', action: 'openWavDownload', enabled: false, sort: 2 },
    { id: 'evil', title: 'Evil', action: 'close', sort: 4 },
    { id: 'music_cover', title: 'x', action: '', status: 'coming', sort: 5 },
  ] });
  const shown = await cards();
  assert.deepEqual(shown.map((card) => [card.id, card.disabled, card.badge]), [
    ['own', false, 'BETA'], ['off', true, null], ['persona', false, 'NEW'], ['evil', false, null],
    ['music_cover', false, 'COMING']]);
  assert.equal(shown[1].title, 'Off');
  assert.equal(shown[0].title, '<img src=x onerror=alert(1)>');
  assert.equal(await page.locator('.vip-card[data-id="own"] .vip-card-icon').textContent(), '<b>x</b>');
  // A translated id shows its translation; an own id keeps the configured text.
  assert.equal(shown[2].title, '歌手形象');
  assert.equal(shown[4].title, '音乐翻唱');
  assert.equal(shown[2].list, '📋 歌手列表');

  // The list button runs only its own function.
  await page.locator('.vip-card[data-id="persona"] .vip-card-list').click();
  await page.waitForSelector('#personaList');
  assert.equal(await page.locator('#selectMusic').count(), 0);
  await page.evaluate(() => closeRight('personaList', true));

  await page.locator('.vip-card[data-id="off"]').click();
  assert.equal(await page.locator('#selectMusic').count(), 0);

  for (const id of ['evil', 'music_cover']) {
    await clearToasts();
    await page.locator(`.vip-card[data-id="${id}"]`).click();
    assert.deepEqual(await toasts(), ['即将上线，敬请期待']);
  }
  assert.equal(await page.evaluate(() => document.readyState), 'complete');

  await page.locator('.vip-card[data-id="own"]').click();
  await page.waitForSelector('#selectMusic');
  assert.deepEqual(await page.evaluate(() => selectMusicConfig), { action: 'wav', types: ['generate'] });
  await page.evaluate(() => closeRight('selectMusic', true));
  await reloadWith({ features: [] });
});

// ----- The song picker --------------------------------------------------------------------------

const rowIds = {};

async function insertRow(row) {
  const answer = await page.evaluate((r) => api.insert('music', r), row);
  assert.equal(answer.err, 'ok');
  return answer.id;
}

async function openPicker(action, types) {
  await page.evaluate(([a, ty]) => {
    closeRight('selectMusic', true);
    selectMusicConfig = { action: a, types: ty };
    right('选择歌曲', './vip/select_music.html', 'selectMusic', 500);
  }, [action, types]);
  await page.waitForSelector('#selectMusicList .select-music-item, #selectMusicList .select-music-empty');
}

const entries = () => page.locator('#selectMusicList .select-music-item').evaluateAll((all) => all.map((e) => e.id));
const endLines = () => page.locator('#selectMusicList .select-music-end').count();

async function scrollToEnd() {
  await page.locator('#selectMusicList').evaluate((list) => { list.scrollTop = list.scrollHeight; list.dispatchEvent(new Event('scroll')); });
}

test('the picker pages 30 rows: 31 rows give a second page with the closing line', async () => {
  for (let i = 1; i <= 31; i++) {
    rowIds[i] = await insertRow({ title: `Song ${i}`, c: 'generate', state: 10, audio_id: `s${i}`,
                                  filename: `Song_${i}`, path: base, created_at: 1700000000 });
  }
  await openPicker('lyric', ['generate']);
  let shown = await entries();
  assert.equal(shown.length, 30);
  assert.equal(shown[0], `select-music-${rowIds[31]}-0`);
  assert.equal(await endLines(), 0);
  await scrollToEnd();
  await page.waitForSelector('#selectMusicList .select-music-end');
  shown = await entries();
  assert.equal(shown.length, 31);
  assert.equal(shown[30], `select-music-${rowIds[1]}-0`);
  assert.equal(await page.locator('#selectMusicList .select-music-end').textContent(), '没有更多了');
});

test('exactly 30 rows: no closing line, and the empty second page adds nothing', async () => {
  await page.evaluate((id) => api.del('DELETE FROM music WHERE id = ' + id), rowIds[1]);
  await openPicker('lyric', ['generate']);
  assert.equal((await entries()).length, 30);
  assert.equal(await endLines(), 0);
  await page.evaluate(() => {
    window.listCalls = 0;
    window.realList = api.list;
    api.list = (...args) => { window.listCalls += 1; return window.realList(...args); };
  });
  await scrollToEnd();
  await page.waitForFunction(() => window.listCalls === 1);
  await scrollToEnd();
  assert.equal((await entries()).length, 30);
  assert.equal(await page.locator('#selectMusicList .select-music-empty').count(), 0);
  assert.equal(await page.evaluate(() => window.listCalls), 1);
  await page.evaluate(() => { api.list = window.realList; });
});

test('search takes its keyword literally; two songs of a row are two entries; kinds follow the opener', async () => {
  rowIds.pair = await insertRow({ title: 'Pair "quoted" 50%', c: 'generate', state: 10, audio_id: 'p1,p2',
                                  filename: 'P_one,P_two', path: base });
  rowIds.wav = await insertRow({ title: 'Lossless', c: 'wav', state: 10, audio_id: 'w1', filename: 'Lossless', path: base });
  rowIds.pending = await insertRow({ title: 'Pending 50', c: 'generate', state: 1, audio_id: '', path: '' });
  await openPicker('lyric', ['generate']);
  const search = async (keyword) => {
    await page.fill('#selectMusicSearch', keyword);
    await page.waitForSelector('#selectMusicList .select-music-end, #selectMusicList .select-music-empty');
    return entries();
  };
  assert.deepEqual(await search('"quoted"'), [`select-music-${rowIds.pair}-0`, `select-music-${rowIds.pair}-1`]);
  assert.deepEqual(await search('50%'), [`select-music-${rowIds.pair}-0`, `select-music-${rowIds.pair}-1`]);
  assert.deepEqual(await search('_'), []);
  assert.equal(await page.locator('.select-music-empty').textContent(), '未找到匹配的歌曲');
  assert.deepEqual(await search('Lossless'), []);

  await openPicker('creat_mp4', ['generate', 'wav']);
  await page.fill('#selectMusicSearch', 'Lossless');
  await page.waitForSelector(`#select-music-${rowIds.wav}-0`);
  assert.equal(await page.locator(`#select-music-${rowIds.wav}-0 .select-music-lab`).textContent(), '无损音乐');
});

test('a search typed before the picker has started is the one it starts with', async () => {
  await page.evaluate(async () => {
    closeRight('selectMusic', true);
    selectMusicConfig = { action: 'lyric', types: ['generate'] };
    right('选择歌曲', './vip/select_music.html', 'selectMusic', 500);
    await winReady('selectMusic');
    $('#selectMusicSearch').val(' quoted ').trigger('input');
  });
  await page.waitForSelector('#selectMusicList .select-music-item, #selectMusicList .select-music-empty');
  assert.deepEqual(await entries(), [`select-music-${rowIds.pair}-0`, `select-music-${rowIds.pair}-1`]);
});

test('play marks one entry at a time and clears when the player closes', async () => {
  await openPicker('lyric', ['generate']);
  await page.evaluate(() => {
    window.played = [];
    window.play_music = async (song) => { window.played.push(song); return true; };
  });
  const first = `#select-music-${rowIds.pair}-0`;
  const second = `#select-music-${rowIds.pair}-1`;
  const marks = () => page.evaluate(() => $('.select-music-item.playing').map((_, e) => e.id).get());
  await page.click(`${first} .select-music-play`);
  assert.deepEqual(await marks(), [first.slice(1)]);
  assert.ok(await page.locator(`${first} .icon-zanting`).count());
  const played = await page.evaluate(() => window.played[0]);
  assert.equal(played.cardId, first.slice(1));
  assert.equal(played.cover, '');
  assert.match(played.url, /P_one\.mp3$/);
  await page.click(`${second} .select-music-play`);
  assert.deepEqual(await marks(), [second.slice(1)]);
  await page.click(`${second} .select-music-play`);
  assert.deepEqual(await marks(), []);
  assert.equal(await page.evaluate(() => window.played.length), 2);
  await page.click(`${first} .select-music-play`);
  await page.evaluate(() => playerClose());
  assert.deepEqual(await marks(), []);
  assert.ok(await page.locator(`${first} .icon-bofang`).count());
});

test('each pick takes its own road', async () => {
  const pick = async (action, index = 0, types = ['generate']) => {
    await openPicker(action, types);
    await page.fill('#selectMusicSearch', 'quoted');
    await page.waitForSelector(`#select-music-${rowIds.pair}-${index}`);
    await clearToasts();
    await page.click(`#select-music-${rowIds.pair}-${index} .select-music-cover`);
  };
  await pick('vocal', 1);
  await page.waitForSelector('#confirmvocalSeparation');
  assert.equal(await page.evaluate(() => audio_id), 'p2');
  // The drawer leaves after its closing animation.
  await page.locator('#selectMusic').waitFor({ state: 'detached' });
  await page.evaluate(() => closeWin('confirmvocalSeparation', true));

  await pick('stems');
  await page.waitForSelector('#confirmallstems');
  assert.equal(await page.evaluate(() => currentMusicData.id), rowIds.pair);
  await page.evaluate(() => closeWin('confirmallstems', true));

  await pick('wav', 1);
  await page.waitForSelector('#confirmGetWav .getwav-song');
  assert.match(await page.locator('#confirmGetWav .getwav-song').textContent(), /P_two/);
  await page.evaluate(() => closeWin('confirmGetWav', true));

  await pick('persona');
  await page.waitForSelector('#personaWin');
  assert.deepEqual(await page.evaluate(() => personaConfig), { audio_id: 'p1', music_id: rowIds.pair, song_title: 'P_one' });
  // The singer form is titled as the singer form, not as the page the picker came from.
  assert.equal(await page.locator('#personaWin .sm-win-title').textContent(),
               await page.evaluate(() => t('vip-persona_title')));
  await page.evaluate(() => closeWin('personaWin', true));

  await pick('mp4', 1);
  await page.waitForSelector('#mp4DownloadWin .get-mp4');
  assert.deepEqual(await page.evaluate(() => mp4DownloadConfig), { audioId: 'p2', title: 'P_two', musicId: rowIds.pair });
  await page.waitForFunction(() => $('#getMp4Song').text() === 'P_two');
  await page.evaluate(() => closeWin('mp4DownloadWin', true));

  await pick('creat_mp4', 1, ['generate', 'wav']);
  await page.waitForSelector('#creatMp4Win');
  assert.deepEqual(await page.evaluate(() => [creatMp4MusicId, creatMp4ItemIndex]), [rowIds.pair, '1']);
  await page.evaluate(() => closeWin('creatMp4Win', true));

  // A road whose script is not loaded, and a row gone since the list was drawn, say so.
  await page.evaluate(() => { window.savedWav = confirmGetWav; delete window.confirmGetWav; });
  await pick('wav');
  await page.waitForFunction(() => $('.sm-msg-error').length > 0);
  assert.deepEqual(await toasts('error'), ['无损音乐功能未加载']);
  await page.evaluate(() => { window.confirmGetWav = window.savedWav; });
  await openPicker('mp4', ['generate']);
  await page.fill('#selectMusicSearch', 'quoted');
  await page.waitForSelector(`#select-music-${rowIds.pair}-0`);
  await clearToasts();
  await page.evaluate((id) => api.update('music', { state: 0 }, 'WHERE id = ' + id), rowIds.pair);
  await page.evaluate((id) => api.update('music', { audio_id: '' }, 'WHERE id = ' + id), rowIds.pair);
  await page.click(`#select-music-${rowIds.pair}-0 .select-music-cover`);
  await page.waitForFunction(() => $('.sm-msg-error').length > 0);
  assert.deepEqual(await toasts('error'), ['音乐数据解析失败']);
  await page.evaluate((id) => api.update('music', { state: 10, audio_id: 'p1,p2' }, 'WHERE id = ' + id), rowIds.pair);

  // Any other action opens the timeline editor on the song.
  await pick('lyric', 1);
  await page.waitForURL(/lyric_edit\.html/);
  const url = new URL(page.url());
  assert.deepEqual([url.searchParams.get('id'), url.searchParams.get('index')], [String(rowIds.pair), '1']);
  await page.goto(opened.host.url + 'vip.html');
  await page.evaluate(() => appReady);
});

// ----- The music-video window -------------------------------------------------------------------

async function openVideo(audioId, title, musicId) {
  await page.evaluate(([a, ti, m]) => {
    $('.sm-msg').remove();
    startMp4Download(a, ti, m);
    return winReady('mp4DownloadWin');
  }, [audioId, title, musicId]);
  await page.waitForFunction(() => $('#getMp4Song').text() !== '加载中...');
}

const mp4Window = () => page.locator('#mp4DownloadWin');

test('without a key the window asks for one, shows its buttons again on cancel and goes on once saved', async () => {
  const { services } = opened;
  services.downloads.put('s5.mp4', 'video of s5', { type: 'video/mp4' });
  await openVideo('s5', 'Song 5', rowIds[5]);
  await page.click('#mp4DownloadWin .get-mp4-confirm');
  await page.waitForSelector('#zuvoApiKeyDialog #zuvoApiKeyInput');
  assert.ok(await page.locator('#mp4DownloadWin .get-mp4-progress').isVisible());
  assert.equal(services.requestsTo('/zuvo/mp4').length, 0);
  await page.click('#zuvoApiKeyDialog .key-dialog-cancel');
  await page.waitForFunction(() => $('#mp4DownloadWin .get-mp4-buttons').is(':visible'));
  assert.ok(!(await page.locator('#mp4DownloadWin .get-mp4-progress').isVisible()));

  await page.click('#mp4DownloadWin .get-mp4-confirm');
  await page.waitForSelector('#zuvoApiKeyDialog #zuvoApiKeyInput');
  await page.fill('#zuvoApiKeyDialog #zuvoApiKeyInput', 'zk-new');
  await page.click('#zuvoApiKeyDialog .key-dialog-save');
  await page.waitForFunction(() => $('.sm-msg-success .sm-msg-text').text().includes('视频已保存: \u2068Song 5.mp4\u2069'));
  await page.waitForFunction(() => !$('#mp4DownloadWin').length);
  const [request] = services.requestsTo('/zuvo/mp4');
  assert.equal(request.headers.authorization, 'Bearer zk-new');
  assert.deepEqual(request.json, { audio_id: 's5' });
  assert.equal(readFileSync(join(base, 's5', 'Song 5.mp4'), 'utf8'), 'video of s5');
});

test('the video window: file names, the desktop fallback, and each failure closes with its reason', async () => {
  const names = await page.evaluate(() => [
    mp4FileName('x'.repeat(120)), mp4FileName('\\/:*?"<>|'), mp4FileName(''),
    mp4FileName('a'.repeat(95) + '😀b'), mp4FileName('a/b: c'),
    // Past 96 units, and cut further so that the name fits in 255 bytes of UTF-8: three bytes
    // for each Chinese character or lone half of a pair, four for each emoji.
    mp4FileName('歌'.repeat(120)), mp4FileName('歌'.repeat(80) + '😀'.repeat(10)),
    mp4FileName('\udc00'.repeat(100))]);
  assert.deepEqual(names, ['x'.repeat(96) + '.mp4', '.mp4', 'music.mp4', 'a'.repeat(95) + '.mp4', 'ab c.mp4',
    '歌'.repeat(83) + '.mp4', '歌'.repeat(80) + '😀'.repeat(2) + '.mp4', '\udc00'.repeat(83) + '.mp4']);

  const { services } = opened;
  // A row without a folder, and no folder in the service configuration: melodane on the desktop.
  const loose = await insertRow({ title: 'Loose', c: 'generate', state: 10, audio_id: 'l1', path: '' });
  services.downloads.put('l1.mp4', 'video of l1', { type: 'video/mp4' });
  await openVideo('l1', 'Loose', loose);
  await page.click('#mp4DownloadWin .get-mp4-confirm');
  await page.waitForFunction(() => $('.sm-msg-success .sm-msg-text').text().includes('Loose.mp4'));
  const desktop = (await invokeOnHost(opened, 'get_desktop')).data.path;
  assert.ok(existsSync(join(desktop, 'melodane', 'l1', 'Loose.mp4')));

  // A long Chinese title still names a file that the system can create.
  const long = '歌'.repeat(120);
  const longRow = await insertRow({ title: long, c: 'generate', state: 10, audio_id: 'l2', path: '' });
  services.downloads.put('l2.mp4', 'video of l2', { type: 'video/mp4' });
  await openVideo('l2', long, longRow);
  await page.click('#mp4DownloadWin .get-mp4-confirm');
  await page.waitForFunction(() => $('.sm-msg-success .sm-msg-text').text().includes('歌'.repeat(83) + '.mp4'));
  assert.equal(readFileSync(join(desktop, 'melodane', 'l2', '歌'.repeat(83) + '.mp4'), 'utf8'), 'video of l2');

  const failures = [
    ['a bad song id', null, ['../x', 'T', rowIds[5]], '无效的歌曲 ID: ../x', false],
    ['a refusal', () => services.on('POST', '/zuvo/mp4', [{ success: false, error: 'no credit' }, { success: true, data: {} },
      { success: true, data: { video_url: services.downloads.url('gone.mp4') } }]),
    ['s5', 'T', rowIds[5]], '生成失败: no credit', false],
    ['no video address', null, ['s5', 'T', rowIds[5]], '生成失败: 未知错误', false],
    ['a failed download', null, ['s5', 'T', rowIds[5]], /^保存失败: ./, false],
    ['no row', null, ['s5', 'T', 999999], '歌曲目录不存在', false],
  ];
  for (const [name, prepare, args, expected, staysOpen] of failures) {
    await openVideo(...(args ?? ['s5', 'T', rowIds[5]]));
    if (prepare) await prepare();
    await page.click('#mp4DownloadWin .get-mp4-confirm');
    await page.waitForFunction(() => $('.sm-msg-error').length > 0);
    const [shown] = await toasts('error');
    if (expected instanceof RegExp) assert.match(shown, expected, name);
    else assert.equal(shown, expected, name);
    if (staysOpen) assert.ok(await mp4Window().isVisible(), name);
    else await page.waitForFunction(() => !$('#mp4DownloadWin').length, null, { timeout: 5000 }).catch((e) => { throw new Error(name + ': ' + e.message); });
    await page.evaluate(() => closeWin('mp4DownloadWin', true));
  }
});

test('the window without a record says so and cannot start', async () => {
  await page.evaluate(() => { delete window.mp4DownloadConfig; win('x', './vip/get_mp4.html', 'mp4DownloadWin', 420); });
  await page.waitForFunction(() => $('#getMp4Song').text() === '加载失败');
  assert.ok(await page.locator('#mp4DownloadWin .get-mp4-confirm').isDisabled());
});

test('the page opens from the home document and its language menu is the shared one', async () => {
  await page.goto(opened.host.url + 'index.html');
  await page.evaluate(() => appReady);
  await page.click('.home-nav [data-action="vip"]');
  await page.waitForURL(/vip\.html$/);
  await page.evaluate(() => appReady);
  await page.waitForSelector('#vipGrid .vip-card');
  await page.click('#langBtn');
  assert.ok(await page.locator('#langDropdown.open').isVisible());
  assert.equal(await page.locator('#langDropdown .lang-item.active .lang-full').textContent(), '简体中文');
  await page.click('.vip-header');
  assert.equal(await page.locator('#langDropdown.open').count(), 0);
  await page.click('#langBtn');
  await Promise.all([page.waitForNavigation(), page.click('#langDropdown .lang-item[data-id="en"]')]);
  await page.evaluate(() => appReady);
  await page.waitForSelector('#vipGrid .vip-card');
  assert.equal(await page.locator('.vip-card[data-id="advanced_create"] .vip-card-title').textContent(), 'Advanced Creation');
  assert.equal(await page.locator('#langName').textContent(), 'EN');
  assert.deepEqual(opened.consoleErrors.filter((text) => !/404|Failed to load resource|net::/.test(text)), []);
});
