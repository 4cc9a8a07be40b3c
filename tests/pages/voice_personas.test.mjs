// Singers and the two pickers of the creation panels, on the features page against the
// stand-in music service with a real keyring: the singer window and its key window, the singer
// list with edit and import, and the singer and song pickers handing their choice to stand-in
// panel functions.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { invokeOnHost, openPage, recordToasts } from './harness.mjs';

let opened;
let page;
let services;

before(async () => {
  opened = await openPage('vip.html', {
    keyring: true, credentials: { zuvo_apikey: 'K-1' }, storage: { lang: 'zh-CN' },
  });
  ({ page, services } = opened);
  services.music.key = 'K-1';
  await recordToasts(page);
});

after(async () => {
  // Song covers that the fixture rows name but never wrote answer 404; anything else counts.
  const errors = (opened?.consoleErrors ?? []).filter((text) => !text.startsWith('Failed to load resource'));
  await opened?.close();
  assert.deepEqual(errors, []);
});

beforeEach(async () => {
  await call('del', { sql: 'DELETE FROM music' });
  await page.evaluate(async () => {
    window.shownToasts.length = 0;
    for (const id of ['personaWin', 'importPersonaWin', 'zuvoApiKeyDialog']) closeWin(id, true);
    for (const id of ['personaList', 'audioSelectPanel', 'personaSelectPanel']) closeRight(id, true);
    await setZuvoApiKey('K-1');
    // The creation panels' functions, recorded.
    window.panelCalls = [];
    window.edit_data = { persona_id: '', audio_id: '' };
    for (const name of ['updateAudioIdBtn', 'updatePersonaIdBtn', 'updateMashupAudioBtn', 'play_music', 'playerClose']) {
      window[name] = (...args) => window.panelCalls.push([name, ...args]);
    }
  });
  services.clear();
  services.routes.clear();
});

const call = (command, args) => invokeOnHost(opened, command, args);
const toasts = () => page.evaluate(() => window.shownToasts.slice());
const panelCalls = () => page.evaluate(() => window.panelCalls.slice());

async function waitFor(condition, what) {
  for (let i = 0; i < 400; i++) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail('never happened: ' + what);
}

const waitForToast = (text) => waitFor(async () => (await toasts()).includes(text), text);

let clock = 1775440800;
async function insert(data) {
  clock += 60;
  const answer = await call('insert', { table: 'music', data: { created_at: clock, updated_at: clock, ...data } });
  assert.equal(answer.err, 'ok');
  return answer.id;
}

async function rows(kind) {
  const answer = await call('list', { sql: `SELECT *, '~' || persona_id AS pid FROM music WHERE c = '${kind}'` });
  return Object.values(answer.list).sort((a, b) => a.id - b.id);
}

async function open(kind, id, fragment, globals = {}) {
  const inPlace = await page.evaluate(([asDrawer, panelId, content, values]) => {
    Object.assign(window, values);
    (asDrawer ? right : win)('', content, panelId, 450);
    return winReady(panelId);
  }, [kind === 'drawer', id, fragment, globals]);
  assert.ok(inPlace, fragment);
  return page.locator('#' + id);
}

// ----- The singer window ------------------------------------------------------------------------

async function openPersona(config) {
  const personaWin = await open('win', 'personaWin', './vip/persona.html', { personaConfig: config });
  await waitFor(async () => (await personaWin.locator('.persona-song').textContent()).startsWith('🎵 '), 'the song');
  return personaWin;
}

test('the singer window: a song is needed, both fields are required and bounded', async () => {
  const without = await open('win', 'personaWin', './vip/persona.html', { personaConfig: { song_title: 'x' } });
  await waitForToast('msg 音频 ID 不存在');
  await without.waitFor({ state: 'detached' });
  const untitled = await openPersona({ audio_id: 's0' });
  assert.equal(await untitled.locator('.persona-song').textContent(), '🎵 未命名');

  const personaWin = await openPersona({ audio_id: 's1', music_id: 42, song_title: '<i>Song</i>' });
  assert.equal(await personaWin.locator('.persona-song').textContent(), '🎵 <i>Song</i>');
  const name = personaWin.locator('.persona-name');
  const description = personaWin.locator('.persona-description');
  await name.fill('n'.repeat(60));
  await description.fill('d'.repeat(250));
  assert.deepEqual([(await name.inputValue()).length, (await description.inputValue()).length], [50, 200]);

  const cases = [
    { name: ' ', description: 'x', toast: 'err 请输入歌手名称', focused: 'persona-name' },
    { name: 'Singer', description: '  ', toast: 'err 请输入歌手描述', focused: 'persona-description' },
  ];
  for (const c of cases) {
    await name.fill(c.name);
    await description.fill(c.description);
    await page.evaluate(() => { window.shownToasts.length = 0; document.activeElement.blur(); });
    await personaWin.locator('.persona-submit').click();
    await waitForToast(c.toast);
    assert.equal(await page.evaluate(() => document.activeElement.className), c.focused);
  }
  assert.equal(services.requests.length, 0);
});

test('without a key the shared key window opens; cancel restores, a saved key creates the singer', async () => {
  await page.evaluate(() => setZuvoApiKey(''));
  const list = await open('drawer', 'personaList', './vip/persona_list.html');
  await list.locator('.asset-list-notice-text', { hasText: '暂无歌手' }).waitFor();
  const personaWin = await openPersona({ audio_id: 's1', music_id: 42, song_title: 'Song' });
  await personaWin.locator('.persona-name').fill('Anna');
  await personaWin.locator('.persona-description').fill('Warm voice');
  const submit = personaWin.locator('.persona-submit');
  await submit.click();
  const keyWin = page.locator('#zuvoApiKeyDialog');
  await keyWin.locator('.key-dialog-input').waitFor();
  assert.equal(await page.locator('[id="zuvoApiKeyDialog"]').count(), 1);
  assert.equal(await keyWin.locator('.sm-win-title').textContent(), '设置 API Key');
  assert.deepEqual([await submit.isEnabled(), await submit.textContent()], [false, '创建中...']);
  await keyWin.locator('.key-dialog-cancel').click();
  await waitFor(() => submit.isEnabled(), 'the button back after a cancel');
  assert.equal(await submit.textContent(), '创建歌手');
  assert.equal(services.requests.length, 0);

  await submit.click();
  await keyWin.locator('.key-dialog-input').fill('K-1');
  await page.evaluate(() => savePersonaApiKey());
  await personaWin.waitFor({ state: 'detached' });
  const [request] = services.requestsTo('/zuvo/persona');
  assert.equal(request.headers.authorization, 'Bearer K-1');
  assert.deepEqual(request.json, { name: 'Anna', audio_id: 's1', description: 'Warm voice' });
  await waitForToast('msg 歌手创建成功');
  const [row] = await rows('persona');
  assert.deepEqual([row.state, row.title, row.info, row.persona_id, row.task_id, row.audio_id, row.music_id],
                   [10, 'Anna', 'Warm voice', 'persona-s1', 'persona-task', 's1', 42]);
  assert.equal(row.created_at, row.updated_at);
  // The open singer list took the new singer.
  await list.locator('.asset-list-title', { hasText: 'Anna' }).waitFor();
});

test('a singer the service does not make keeps the window, the fields and no row', async () => {
  const personaWin = await openPersona({ audio_id: 's2', music_id: 7, song_title: 'Song' });
  await personaWin.locator('.persona-name').fill('Bo');
  await personaWin.locator('.persona-description').fill('Low voice');
  const cases = [
    { answer: { success: false, message: 'no voice found' }, toast: 'err 创建失败：no voice found' },
    { answer: { success: true, data: {} }, toast: 'err 创建失败：未知错误' },
    { answer: { drop: true }, toast: /^err 请求失败：请求失败: / },
  ];
  for (const c of cases) {
    services.routes.clear();
    services.on('POST', '/zuvo/persona', [c.answer]);
    await page.evaluate(() => { window.shownToasts.length = 0; });
    await personaWin.locator('.persona-submit').click();
    await waitFor(async () => (await toasts()).length > 0, String(c.toast));
    const [shown] = await toasts();
    if (c.toast instanceof RegExp) assert.match(shown, c.toast);
    else assert.equal(shown, c.toast);
    await waitFor(() => personaWin.locator('.persona-submit').isEnabled(), 'enabled again');
    assert.equal(await personaWin.locator('.persona-name').inputValue(), 'Bo');
  }
  assert.deepEqual(await rows('persona'), []);
});

// ----- The singer list, edit and import ---------------------------------------------------------

test('the singer list: newest first, texts as text, search by name or description, pick', async () => {
  const older = await insert({ c: 'persona', state: 10, title: 'Anna', info: 'Warm VOICE', persona_id: 'p1' });
  const digits = await insert({ c: 'persona', state: 10, title: '2024', info: '', persona_id: '12345678901234567890' });
  const markup = await insert({ c: 'persona', state: 10, title: '<b>Bold</b>', info: 'loud', persona_id: 'p3' });
  await insert({ c: 'clone', state: 10, title: 'A clone', audio_id: 'voice-1' });
  const list = await open('drawer', 'personaList', './vip/persona_list.html');
  await list.locator('.asset-list-item').first().waitFor();
  const shown = () => list.locator('.asset-list-item').evaluateAll((items) => items.map((item) =>
    [Number(item.dataset.id), item.querySelector('.asset-list-title').textContent,
     item.querySelector('.persona-description-text').textContent]));
  assert.deepEqual(await shown(), [[markup, '<b>Bold</b>', 'loud'], [digits, '2024', '暂无描述'],
                                   [older, 'Anna', 'Warm VOICE']]);
  const date = await page.evaluate((seconds) => new Date(seconds * 1000).toLocaleDateString('zh-CN'), clock);
  assert.equal(await list.locator('.asset-list-date').first().textContent(), date);

  const search = list.locator('.persona-search');
  const searches = [[' voice ', [older]], ['BOLD', [markup]], ['20', [digits]], ['', [markup, digits, older]]];
  for (const [text, ids] of searches) {
    await search.fill(text);
    assert.deepEqual((await shown()).map(([id]) => id), ids, text);
  }
  await search.fill('nobody');
  assert.equal(await list.locator('.asset-list-notice').textContent(), '🔍未找到匹配的歌手');

  await search.fill('');
  await list.locator(`.asset-list-item[data-id="${markup}"] .asset-list-title`).click();
  await waitForToast('msg 已选择：<b>Bold</b>');
  await list.waitFor({ state: 'detached' });
});

test('edit changes name and description of the row; import adds one; fields are checked in order', async () => {
  const id = await insert({ c: 'persona', state: 10, title: 'Anna', info: 'Warm', persona_id: '12345678901234567890' });
  const list = await open('drawer', 'personaList', './vip/persona_list.html');
  await list.locator('.asset-list-edit').click();
  const importWin = page.locator('#importPersonaWin');
  await waitFor(async () => (await importWin.locator('.persona-task-name').inputValue()) === 'Anna', 'the edit fields');
  assert.equal(await importWin.locator('.sm-win-title').textContent(), '编辑歌手');
  assert.equal(await importWin.locator('.persona-task-id').inputValue(), '12345678901234567890');
  assert.equal(await importWin.locator('.persona-task-id').getAttribute('readonly'), '');
  assert.deepEqual([await importWin.locator('.persona-task-icon').textContent(),
                    await importWin.locator('.persona-task-submit').textContent()], ['✏️', '保存']);
  await importWin.locator('.persona-task-name').fill('Anna B');
  await importWin.locator('.persona-task-description').fill('Brighter');
  await importWin.locator('.persona-task-submit').click();
  await importWin.waitFor({ state: 'detached' });
  await waitForToast('msg 更新成功');
  const [edited] = await rows('persona');
  assert.deepEqual([edited.id, edited.title, edited.info, edited.pid], [id, 'Anna B', 'Brighter', '~12345678901234567890']);
  assert.ok(edited.updated_at > edited.created_at);
  await list.locator('.asset-list-title', { hasText: 'Anna B' }).waitFor();

  await list.locator('.persona-import').click();
  await waitFor(async () => (await importWin.locator('.persona-task-submit').textContent()) === '导入', 'the import window');
  assert.equal(await importWin.locator('.sm-win-title').textContent(), '导入歌手');
  assert.equal(await importWin.locator('.persona-task-id').getAttribute('readonly'), null);
  const steps = [
    ['', '', '', 'err 请输入歌手 ID', 'persona-task-id'],
    ['p-9', ' ', '', 'err 请输入歌手名称', 'persona-task-name'],
    ['p-9', 'Imported', '', 'err 请输入歌手描述', 'persona-task-description'],
  ];
  for (const [personaId, name, description, toast, focused] of steps) {
    await importWin.locator('.persona-task-id').fill(personaId);
    await importWin.locator('.persona-task-name').fill(name);
    await importWin.locator('.persona-task-description').fill(description);
    await page.evaluate(() => { window.shownToasts.length = 0; document.activeElement.blur(); });
    await page.evaluate(() => importPersona());
    await waitForToast(toast);
    assert.equal(await page.evaluate(() => document.activeElement.className), focused);
  }
  await importWin.locator('.persona-task-description').fill('From elsewhere');
  await importWin.locator('.persona-task-submit').click();
  await waitForToast('msg 导入成功');
  await importWin.waitFor({ state: 'detached' });
  const imported = (await rows('persona')).at(-1);
  assert.deepEqual([imported.state, imported.title, imported.info, imported.persona_id],
                   [10, 'Imported', 'From elsewhere', 'p-9']);
  await list.locator('.asset-list-title', { hasText: 'Imported' }).waitFor();
  assert.equal(services.requests.length, 0);
});

// ----- The singer picker ------------------------------------------------------------------------

async function pickerItems(drawer) {
  return drawer.locator('.asset-picker-item').evaluateAll((items) => items.map((item) =>
    [item.querySelector('.asset-picker-title').textContent, item.querySelector('.asset-picker-lab').textContent,
     item.querySelector('.asset-picker-desc').textContent]));
}

test('the singer picker: clones in any state with singers, pages of 30, a literal search, the pick', async () => {
  for (let i = 1; i <= 28; i++) await insert({ c: 'persona', state: 10, title: 'Filler ' + i, persona_id: 'f' + i });
  await insert({ c: 'clone', state: 1, title: 'Clone waiting', task_id: 'V1', audio_id: '', info: 'not made yet' });
  await insert({ c: 'clone', state: 10, title: 'Clone 100%', task_id: 'V2', audio_id: 'voice-2' });
  await insert({ c: 'persona', state: 10, title: "2024's", info: 'digits', persona_id: '12345678901234567890' });
  await insert({ c: 'reference', state: 10, title: 'Not a singer' });

  const drawer = await open('drawer', 'audioSelectPanel', './vip/select_persona.html');
  await drawer.locator('.asset-picker-item').first().waitFor();
  assert.equal(await drawer.locator('.asset-picker-item').count(), 30);
  assert.deepEqual((await pickerItems(drawer)).slice(0, 3), [
    ["2024's", '歌手', 'digits'], ['Clone 100%', '克隆', ''], ['Clone waiting', '克隆', 'not made yet'],
  ]);
  await drawer.locator('.asset-picker-list').evaluate((list) => { list.scrollTop = list.scrollHeight; });
  await waitFor(async () => (await drawer.locator('.asset-picker-item').count()) === 31, 'the second page');
  assert.equal((await pickerItems(drawer)).at(-1)[0], 'Filler 1');

  const search = drawer.locator('.picker-search');
  const searches = [['%', ['Clone 100%']], ["'", ["2024's"]], ['_', []]];
  for (const [text, titles] of searches) {
    await search.fill(text);
    await waitFor(async () => JSON.stringify((await pickerItems(drawer)).map(([title]) => title)) === JSON.stringify(titles) &&
                              (titles.length || await drawer.locator('.asset-list-notice').count()), text);
  }
  assert.equal(await drawer.locator('.asset-list-notice').textContent(), '🎤暂无歌手');

  await search.fill('2024');
  await drawer.locator('.asset-picker-title', { hasText: "2024's" }).click();
  await drawer.waitFor({ state: 'detached' });
  assert.deepEqual(await page.evaluate(() => edit_data), { persona_id: '12345678901234567890', audio_id: '' });
  assert.deepEqual(await panelCalls(), [['updateAudioIdBtn', '12345678901234567890', "2024's"]]);

  // A clone not made yet leaves the reference vocal unset; a made one gives its persona id.
  for (const [title, personaId] of [['Clone waiting', ''], ['Clone 100%', 'voice-2']]) {
    await page.evaluate(() => { window.panelCalls.length = 0; });
    const again = await open('drawer', 'audioSelectPanel', './vip/select_persona.html');
    await again.locator('.asset-picker-title', { hasText: title }).click();
    await again.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => edit_data.persona_id), personaId, title);
    assert.deepEqual(await panelCalls(), [['updateAudioIdBtn', personaId, title]], title);
  }
});

// ----- The song picker --------------------------------------------------------------------------

async function insertSongs() {
  const song = await insert({ c: 'generate', state: 10, title: 'Pair', audio_id: 's1,s2', filename: 'First,Second',
                              path: '/songs', style: 'rock' });
  await insert({ c: 'generate', state: 1, title: 'Pending', task_id: 'T' });
  const bare = await insert({ c: 'reference', state: 1, title: '', audio_id: 'ref-b', audio_url: '' });
  const full = await insert({ c: 'reference', state: 10, title: 'Ref A', audio_id: '0123', style: 'jazz',
                              audio_url: services.downloads.url('ref-a.mp3'), image_url: '' });
  return { song, bare, full };
}

async function voiceItems(drawer) {
  return drawer.locator('.asset-picker-item').evaluateAll((items) => items.map((item) =>
    [item.querySelector('.asset-picker-title').textContent, item.querySelector('.asset-picker-meta').textContent]));
}

test('the song picker: references then finished songs; a mashup slot applies to its own opening only', async () => {
  await insertSongs();
  let drawer = await open('drawer', 'personaSelectPanel', './vip/select_voice.html', { mashup_select_index: 2 });
  await drawer.locator('.asset-picker-item').first().waitFor();
  assert.deepEqual(await voiceItems(drawer), [
    ['Ref A', '参考jazz'], ['未命名', '参考无风格信息'], ['First', 'rock'], ['Second', 'rock'],
  ]);
  assert.equal(await page.evaluate(() => window.mashup_select_index), null);
  await drawer.locator('.asset-picker-title', { hasText: 'Ref A' }).click();
  await drawer.waitFor({ state: 'detached' });
  assert.deepEqual(await panelCalls(), [['updateMashupAudioBtn', 2, '0123', 'Ref A']]);
  assert.equal(await page.evaluate(() => edit_data.audio_id), '');

  await page.evaluate(() => { window.panelCalls.length = 0; });
  drawer = await open('drawer', 'personaSelectPanel', './vip/select_voice.html');
  await drawer.locator('.asset-picker-item').first().waitFor();
  await drawer.locator('.asset-picker-item').nth(3).locator('.asset-picker-cover').click();
  await drawer.waitFor({ state: 'detached' });
  assert.deepEqual(await panelCalls(), [['updatePersonaIdBtn', 's2', 'Second']]);
  assert.equal(await page.evaluate(() => edit_data.audio_id), 's2');

  // Search filters both groups by title; nothing found says so.
  drawer = await open('drawer', 'personaSelectPanel', './vip/select_voice.html');
  await drawer.locator('.asset-picker-item').first().waitFor();
  await drawer.locator('.picker-search').fill('pai');
  await waitFor(async () => (await voiceItems(drawer)).length === 2, 'the songs of the pair');
  await drawer.locator('.picker-search').fill('zzz');
  await drawer.locator('.asset-list-notice', { hasText: '暂无音频' }).waitFor();
});

test('the song picker plays one entry at a time; an entry without audio says so', async () => {
  await insertSongs();
  const drawer = await open('drawer', 'personaSelectPanel', './vip/select_voice.html');
  await drawer.locator('.asset-picker-item').first().waitFor();
  const items = drawer.locator('.asset-picker-item');
  await items.nth(0).locator('.asset-picker-play').click();
  const [[name, played]] = await panelCalls();
  assert.equal(name, 'play_music');
  assert.deepEqual([played.url, played.title], [services.downloads.url('ref-a.mp3'), 'Ref A']);
  assert.equal(await items.nth(0).getAttribute('class'), 'asset-picker-item playing');

  await items.nth(2).locator('.asset-picker-play').click();
  assert.deepEqual((await panelCalls()).slice(1).map(([call]) => call), ['playerClose', 'play_music']);
  assert.match((await panelCalls())[2][1].url, /First\.mp3$/);
  assert.equal(await drawer.locator('.asset-picker-item.playing').count(), 1);
  await items.nth(2).locator('.asset-picker-play').click();
  assert.equal(await drawer.locator('.asset-picker-item.playing').count(), 0);

  await items.nth(1).locator('.asset-picker-play').click();
  await waitForToast('err 无音频地址');
  await items.nth(3).locator('.asset-picker-play').click();
  await page.evaluate(() => $(document).trigger('player:closed'));
  assert.equal(await drawer.locator('.asset-picker-item.playing').count(), 0);
});

// ----- Both pickers and the singer list in one document -----------------------------------------

test('the shared function names reach the fragment they belong to, whichever loaded last', async () => {
  await insertSongs();
  await insert({ c: 'persona', state: 10, title: 'Pair singer', persona_id: 'p-pair' });
  await insert({ c: 'persona', state: 10, title: 'Other singer', persona_id: 'p-other' });
  const singers = await open('drawer', 'audioSelectPanel', './vip/select_persona.html');
  await singers.locator('.asset-picker-item').first().waitFor();
  const songs = await open('drawer', 'personaSelectPanel', './vip/select_voice.html');
  await songs.locator('.asset-picker-item').first().waitFor();

  await singers.locator('.picker-search').evaluate((input) => { input.value = 'other'; handleSearch(input); });
  await waitFor(async () => (await singers.locator('.asset-picker-item').count()) === 1, 'the singers searched');
  assert.equal(await songs.locator('.asset-picker-item').count(), 4);
  await songs.locator('.picker-search').evaluate((input) => { input.value = 'ref'; handleSearch(input); });
  await waitFor(async () => (await songs.locator('.asset-picker-item').count()) === 1, 'the songs searched');
  assert.equal(await singers.locator('.asset-picker-title').textContent(), 'Other singer');
  // A text handed over instead of the field is taken as the search text, never as markup.
  await page.evaluate(() => handleSearch('<img src=x onerror="window.hit = 1">'));
  await songs.locator('.asset-list-notice', { hasText: '暂无音频' }).waitFor();
  assert.equal(await page.evaluate(() => window.hit), undefined);

  // The singer list loaded last keeps both forms of `selectPersona` working.
  const list = await open('drawer', 'personaList', './vip/persona_list.html');
  await list.locator('.asset-list-item').first().waitFor();
  await page.evaluate(() => selectPersona(9, 0, 'p-pair', 'Pair singer'));
  assert.equal(await page.evaluate(() => edit_data.persona_id), 'p-pair');
  await page.evaluate(() => selectPersona('p-other', 'Other singer'));
  await waitForToast('msg 已选择：Other singer');
  assert.deepEqual((await panelCalls()).map(([name]) => name), ['updateAudioIdBtn']);
});

// ----- Through the creation document ------------------------------------------------------------

test('a singer, a reference audio and a mashup slot picked through the creation document', async (t) => {
  const creation = await openPage('vip/creat.html', { storage: { lang: 'zh-CN' } });
  t.after(() => creation.close());
  const doc = creation.page;
  const add = async (data) => {
    const answer = await invokeOnHost(creation, 'insert', { table: 'music', data: { created_at: 1775440800, ...data } });
    assert.equal(answer.err, 'ok');
  };
  await add({ c: 'persona', state: 10, title: 'Anna', info: 'Warm', persona_id: 'p-anna' });
  await add({ c: 'reference', state: 10, title: 'Ref A', audio_id: 'ref-a', audio_url: '' });
  await add({ c: 'generate', state: 10, title: 'Pair', audio_id: 's1,s2', filename: 'First,Second', path: '/songs' });

  const pick = async (button, drawerId, title) => {
    await doc.locator(button).click();
    const drawer = doc.locator('#' + drawerId);
    await drawer.locator('.asset-picker-title', { hasText: title }).click();
    await drawer.waitFor({ state: 'detached' });
  };
  await doc.locator('.gen-vocal').waitFor();
  await pick('.gen-vocal', 'audioSelectPanel', 'Anna');
  await pick('.gen-audio', 'personaSelectPanel', 'Ref A');
  assert.equal(await doc.locator('.gen-vocal .creat-pick-text').textContent(), 'Anna');
  assert.equal(await doc.locator('.gen-audio .creat-pick-text').textContent(), 'Ref A');
  assert.deepEqual(await doc.evaluate(() => [edit_data.persona_id, edit_data.audio_id]), ['p-anna', 'ref-a']);

  await doc.locator('#creatModeHandle').click();
  await doc.locator('#creatModeList .creat-list-item[data-key="mashup"]').click();
  await pick('.mash-pick[data-slot="2"]', 'personaSelectPanel', 'Second');
  assert.match(await doc.locator('.mash-pick[data-slot="2"]').textContent(), /Second/);
  assert.deepEqual(await doc.evaluate(() => edit_data.mashup_audio_ids), ['s2']);
  // The generate panel's reference audio was not touched by the slot's pick.
  assert.equal(await doc.evaluate(() => edit_data.audio_id), 'ref-a');
});
