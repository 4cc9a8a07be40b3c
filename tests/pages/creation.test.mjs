// The advanced creation document against the stand-in music service and a real library
// database: start-up, modes and models, the exact generation and mashup requests, every form of
// answer, the rows written, the submit lock, the style editor, the sliders and the mashup slots.
// The lyric editor's window functions are stood in for here; the creation end to end test uses
// the real one.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, invokeOnHost } from './harness.mjs';
import { gate as gateOf } from '../stand_ins/stand_ins.mjs';

let opened;
let page;
let services;

before(async () => {
  opened = await openPage('vip/creat.html', {
    keyring: true, credentials: { zuvo_apikey: 'zk' }, storage: { lang: 'zh-CN' },
  });
  ({ page, services } = opened);
  await page.locator('.gen-root .sty-root').waitFor();
  await page.locator('.gen-root .oth-root').waitFor();
});

after(() => opened?.close());

// A lyric as the editor would give it, the songs the engine was asked to start, and the calls
// of the editor's save.
async function standIns({ lyric = { title: 'Night drive', content: '[Verse]\nfirst line' }, needSave = 0, save = 'ok' } = {}) {
  await page.evaluate(([data, need, outcome]) => {
    window.started = [];
    window.saves = 0;
    window.getLyricData = () => ({ ...data });
    window.lyric_need_save = need;
    window.saveLyric = async () => {
      window.saves += 1;
      if (outcome === 'throw') throw new Error('disk full');
      return outcome === 'ok';
    };
    window.startZuvoTask = (id) => window.started.push(id);
  }, [lyric, needSave, save]);
}

beforeEach(async () => {
  services.music.submits = null;
  services.music.key = null;
  services.clear();
  await page.evaluate(async () => {
    $('.sm-msg, .sm-overlay, .sm-right-overlay').remove();
    await api.query('DROP TRIGGER IF EXISTS refuse');
    await api.query('DELETE FROM lyrics');
    await api.query('DELETE FROM music');
    window.lyric_id = 0;
  });
  await standIns();
});

const sql = (text) => page.evaluate((s) => api.query(s), text);
const errors = () => page.locator('.sm-msg-error .sm-msg-text').allTextContents();
const successes = () => page.locator('.sm-msg-success .sm-msg-text').allTextContents();
const submissions = () => services.requestsTo('/zuvo/audios');
const editData = () => page.evaluate(() => ({ ...edit_data }));

// Columns read as text whatever they look like.
async function rows(table, columns) {
  const answer = await sql(`SELECT ${columns.map((c) => `'~' || ifnull(${c}, 'NULL') AS ${c}`).join(', ')} FROM ${table} ORDER BY id`);
  return answer.list.map((row) => Object.fromEntries(columns.map((c) => [c, row[c].slice(1)])));
}

async function lyricRow(title) {
  const answer = await page.evaluate((t) => api.insert('lyrics', {
    title: t, content: 'x', style: '', fav: 0, state: 1, created_at: 0, updated_at: 0,
  }), title);
  assert.equal(answer.err, 'ok');
  return answer.id;
}

async function settled() {
  await page.waitForFunction(() => !creatPage.sending && is_submit === 0);
}

// The create button, then the confirmation's confirm; resolves once the outcome is told.
async function create(confirmId = 'generateConfirm') {
  await page.locator('#creatCreateBtn').click();
  await page.locator(`#${confirmId} .creat-confirm-go`).click();
  await settled();
}

// Choosing the mode already shown loads its panel afresh, so the wait is for a panel that was not
// there before the click, with its sliders in.
async function chooseMode(key) {
  await page.evaluate(() => $('#creatModeContent').children().attr('data-before', ''));
  await page.locator('#creatModeHandle').click();
  await page.locator(`#creatModeList .creat-list-item[data-key="${key}"]`).click();
  const root = key === 'mashup' ? '.mash-root' : '.gen-root';
  await page.locator(`#creatModeContent > ${root}:not([data-before]) .oth-root`).waitFor();
}

async function resetRecord() {
  await page.evaluate(() => {
    window.mashup_data = { item_1: '', item_2: '' };
    window.edit_data = {
      action: 'generate', model: zuvo_model, style: '', audio_id: '', persona_id: '', vocal_gender: '',
      audio_weight: '', weirdness: '', style_influence: '', style_negative: '',
    };
  });
  await chooseMode('generate');
}

test('start-up: the record, the columns, the generate panel, the mode and model lists', async () => {
  assert.equal(await page.locator('#creatModeHandle').textContent(), '选择创作模式');
  assert.equal(await page.locator('#creatModelBtn').textContent(), '🎵 vimbo-v5-5');
  assert.deepEqual(await editData(), {
    action: 'generate', model: 'vimbo-v5-5', style: '', audio_id: '', persona_id: '', vocal_gender: '',
    audio_weight: '', weirdness: '', style_influence: '', style_negative: '',
  });
  // The lyric columns are there; what they hold comes with the lyric editor.
  assert.equal(await page.locator('#creatLyricColumn').count(), 1);
  assert.equal(await page.locator('#creatTagColumn').count(), 1);
  assert.deepEqual(await page.locator('#creatModeList .creat-list-item').evaluateAll((items) =>
    items.map((item) => [item.dataset.key, item.classList.contains('active'), item.textContent])), [
    ['generate', true, '音乐生成根据歌词和风格创作歌曲'], ['mashup', false, '混曲生成将两首歌曲融合成新歌曲']]);
  assert.equal(await page.locator('.gen-gender.active').getAttribute('data-gender'), '');
  assert.equal(await page.locator('.gen-vocal').textContent(), '选择参考人声');

  // The model list: a choice is the request's model and survives in web storage.
  await page.locator('#creatModelBtn').click();
  const models = page.locator('#creatModelList .creat-list-item');
  assert.deepEqual(await models.allTextContents(), ['vimbo-v5-5', 'vimbo-v5', 'vimbo-v4-5-plus', 'vimbo-v4-5']);
  await page.locator('#creatModelList .creat-list-item[data-model="vimbo-v4-5"]').click();
  assert.equal(await page.locator('#creatModelList').isVisible(), false);
  assert.equal(await page.locator('#creatModelBtn').textContent(), '🎵 vimbo-v4-5');
  assert.deepEqual(await page.evaluate(() => [zuvo_model, edit_data.model, localStorage.getItem('zuvo_model')]),
                   ['vimbo-v4-5', 'vimbo-v4-5', 'vimbo-v4-5']);
  await create();
  assert.equal(submissions()[0].json.model, 'vimbo-v4-5');
  // A click outside closes the list.
  await page.locator('#creatModelBtn').click();
  assert.equal(await page.locator('#creatModelList').isVisible(), true);
  await page.locator('#creatTagColumn').click();
  assert.equal(await page.locator('#creatModelList').isVisible(), false);
  await page.locator('#creatModelBtn').click();
  await page.locator('#creatModelList .creat-list-item[data-model="vimbo-v5-5"]').click();
  assert.deepEqual(opened.consoleErrors, []);
});

test('a generation with every option sends them all, 0 included, in the documented order, and records it', async () => {
  await resetRecord();
  const lyricId = await lyricRow('Night drive');
  await page.evaluate((id) => { window.lyric_id = id; }, lyricId);
  // The style: typed with a comma and Enter, one quick-list option, and the styles to avoid.
  const input = page.locator('.gen-root .sty-input');
  await input.pressSequentially('Synthwave,Dark');
  await input.press('Enter');
  await page.locator('.gen-root .sty-quick-btn[data-list="mood"]').click();
  await page.locator('.gen-root .sty-option[data-value="Happy"]').click();
  await page.locator('.gen-root .sty-exclude-input').fill('  country, folk ');
  await page.locator('.gen-gender[data-gender="f"]').click();
  const slider = (field) => page.locator(`.gen-root .oth-slider[data-field="${field}"] input`);
  await slider('audio_weight').fill('0');
  await slider('weirdness').fill('0.37');
  await slider('style_influence').fill('1');
  // The pickers write the record and show their choice on the buttons.
  await page.evaluate(() => {
    edit_data.persona_id = 'persona-7';
    updateAudioIdBtn('persona-7', 'Alto');
    edit_data.audio_id = 'song-9';
    updatePersonaIdBtn('song-9', '');
  });
  assert.equal(await page.locator('.gen-vocal .creat-pick-text').textContent(), 'Alto');
  assert.equal(await page.locator('.gen-audio .creat-pick-text').textContent(), 'song-9');
  assert.deepEqual(await page.locator('.gen-root .oth-value').allTextContents(), ['0', '37', '100']);

  await create();
  const [request] = submissions();
  assert.equal(submissions().length, 1);
  assert.equal(request.method, 'POST');
  assert.equal(request.headers.authorization, 'Bearer zk');
  assert.equal(request.headers.accept, 'application/json');
  assert.equal(request.headers['content-type'], 'application/json');
  const sent = '{"action":"generate","model":"vimbo-v5-5","lyric":"[Verse]\\nfirst line","custom":true,' +
    '"title":"Night drive","callback_url":"brenn","style":"Synthwave, Dark, Happy",' +
    '"style_negative":"country, folk","audio_weight":0,"audio_id":"song-9","persona_id":"persona-7",' +
    '"vocal_gender":"f","weirdness":0.37,"style_influence":1}';
  assert.equal(request.text, sent);

  const [music] = await rows('music', ['c', 'state', 'task_id', 'title', 'audio_id', 'path', 'lyric_id', 'post_data']);
  assert.deepEqual(music, { c: 'generate', state: '1', task_id: 'task-' + services.music.taskCount, title: 'Night drive', audio_id: '',
                            path: '', lyric_id: String(lyricId), post_data: sent });
  const [times] = await rows('music', ['id', 'created_at', 'updated_at']);
  assert.equal(times.created_at, times.updated_at);
  assert.ok(Math.abs(Number(times.created_at) - Date.now() / 1000) < 60);
  assert.deepEqual(await rows('lyrics', ['fav']), [{ fav: '1' }]);
  assert.deepEqual(await successes(), ['任务已提交，正在为您创作音乐...']);
  assert.deepEqual(await page.evaluate(() => started), [Number(times.id)]);
  // Everything stays for another submission.
  assert.equal((await editData()).style, 'Synthwave, Dark, Happy');
  assert.equal(await page.locator('.gen-root .sty-tag').count(), 3);
});

test('untouched sliders and empty fields are not sent, also after the panel was reloaded', async () => {
  await resetRecord();
  await chooseMode('mashup');
  await chooseMode('generate');
  assert.deepEqual(await page.locator('.gen-root .oth-value').allTextContents(), ['', '', '']);
  await create();
  assert.equal(submissions()[0].text, '{"action":"generate","model":"vimbo-v5-5","lyric":"[Verse]\\nfirst line",' +
    '"custom":true,"title":"Night drive","callback_url":"brenn"}');
  // Without a lyric row the music row has no lyric id, and no lyric becomes a favourite.
  assert.deepEqual(await rows('music', ['lyric_id', 'title']), [{ lyric_id: '0', title: 'Night drive' }]);
});

test('values survive a mode switch; the reference buttons start empty while the record keeps their ids', async () => {
  await resetRecord();
  await page.locator('.gen-gender[data-gender="m"]').click();
  await page.locator('.gen-root .oth-slider[data-field="weirdness"] input').fill('0');
  await page.evaluate(() => {
    edit_data.persona_id = 'p-1';
    updateAudioIdBtn('p-1', 'Voice');
    edit_data.audio_id = 'a-1';
    updatePersonaIdBtn('a-1', 'Ref');
  });
  // The reference-audio ✕ leaves the vocal alone.
  await page.locator('.gen-audio .creat-pick-clear').click();
  assert.equal((await editData()).audio_id, '');
  assert.equal((await editData()).persona_id, 'p-1');
  assert.equal(await page.locator('.gen-audio').textContent(), '选择参考音频');
  assert.equal(await page.locator('.gen-vocal .creat-pick-text').textContent(), 'Voice');

  await chooseMode('mashup');
  assert.equal((await editData()).action, 'mashup');
  assert.equal(await page.locator('#creatModeHandle').textContent(), '混曲生成');
  await chooseMode('generate');
  assert.equal(await page.locator('.gen-gender.active').getAttribute('data-gender'), 'm');
  assert.equal(await page.locator('.gen-root .oth-slider[data-field="weirdness"] .oth-value').textContent(), '0');
  assert.equal(await page.locator('.gen-root .oth-slider[data-field="weirdness"] input').inputValue(), '0');
  assert.equal(await page.locator('.gen-vocal').textContent(), '选择参考人声');
  await create();
  const sent = submissions()[0].json;
  assert.deepEqual([sent.persona_id, sent.vocal_gender, sent.weirdness, 'audio_id' in sent], ['p-1', 'm', 0, false]);

  await page.locator('.gen-vocal').click();
  await page.locator('#audioSelectPanel').waitFor();
  assert.equal(await page.locator('#audioSelectPanel .sm-right-title').textContent(), '选择参考人声');
  await page.evaluate(() => closeRight('audioSelectPanel', true));
  await page.locator('.gen-audio').click();
  await page.locator('#personaSelectPanel').waitFor();
  assert.equal(await page.locator('#personaSelectPanel .sm-right-title').textContent(), '选择参考音频');
  await page.evaluate(() => closeRight('personaSelectPanel', true));
});

test('every form of answer: task ids taken, refusals told, the lock freed, no row before the service took the task', async () => {
  await resetRecord();
  const cases = [
    { name: 'id', answer: { id: 'alt-1' }, task: 'alt-1' },
    { name: 'numeric task id', answer: { task_id: 12345 }, task: '12345' },
    { name: 'error wins', answer: { error: 'no credit', task_id: 'paid?' }, error: '提交失败: no credit' },
    { name: 'refused key', answer: { status: 401, body: { error: 'invalid api key' } }, error: '提交失败: invalid api key' },
    { name: 'message only', answer: { message: 'busy' }, error: '未获取到任务ID' },
    { name: 'not JSON', answer: { status: 502, raw: 'Bad Gateway' }, error: '未获取到任务ID' },
    { name: 'no connection', url: 'http://127.0.0.1:9/zuvo/audios', error: /^提交失败: 请求失败: \S/ },
    { name: 'row refused', answer: { task_id: 'kept-7' }, refuse: true,
      error: /^保存任务失败: .*music refused \(task_id: kept-7\)$/ },
  ];
  for (const c of cases) {
    services.clear();
    await page.evaluate(() => $('.sm-msg').remove());
    await sql('DELETE FROM music');
    if (c.answer) services.music.submit([c.answer]);
    if (c.url) await page.evaluate((url) => config_save('zuvo', { url }), c.url);
    if (c.refuse) await sql("CREATE TRIGGER refuse BEFORE INSERT ON music BEGIN SELECT RAISE(ABORT, 'music refused'); END");
    await create();
    if (c.url) await page.evaluate((url) => config_save('zuvo', { url }), services.music.url);
    if (c.refuse) await sql('DROP TRIGGER refuse');
    assert.equal(submissions().length, c.url ? 0 : 1, c.name);
    const stored = await rows('music', ['task_id']);
    if (c.task) {
      assert.deepEqual(stored, [{ task_id: c.task }], c.name);
      assert.deepEqual(await errors(), [], c.name);
    } else {
      assert.deepEqual(stored, [], c.name);
      const shown = await errors();
      assert.equal(shown.length, 1, c.name);
      if (c.error instanceof RegExp) assert.match(shown[0], c.error, c.name);
      else assert.equal(shown[0], c.error, c.name);
      assert.deepEqual(await successes(), [], c.name);
    }
    assert.equal(await page.locator('#creatCreateBtn.disabled').count(), 0, c.name);
  }
});

test('a double confirmation, a click while sending and a record replaced meanwhile send one paid task', async () => {
  await resetRecord();
  const gate = gateOf();
  services.music.submit([{ until: gate.promise, body: { task_id: 'once' } }]);
  try {
    await page.locator('#creatCreateBtn').click();
    await page.locator('#generateConfirm .creat-confirm-go').dblclick();
    await page.waitForFunction(() => creatPage.sending);
    await page.locator('#generateConfirm').waitFor({ state: 'detached' });
    assert.equal(await page.locator('#creatCreateBtn.disabled').count(), 1);
    // The greyed button ignores clicks; a confirmation reached another way is skipped.
    await page.locator('#creatCreateBtn').click();
    assert.equal(await page.locator('#generateConfirm').count(), 0);
    await page.evaluate(() => {
      edit_data = { ...edit_data };
      return generatePage.submit();
    });
    await page.locator('#generateConfirm .creat-confirm-go').click();
    assert.equal(await page.evaluate(() => is_submit), 1);
  } finally {
    gate.open();
  }
  await settled();
  assert.equal(submissions().length, 1);
  assert.deepEqual(await rows('music', ['task_id']), [{ task_id: 'once' }]);
  assert.equal(await page.evaluate(() => submit_timer), null);
  // Freed, the next confirmation is a submission of its own.
  await create();
  assert.equal(submissions().length, 2);
});

test("the editor's save runs first only for unsaved edits, and its outcome never stops the song", async () => {
  await resetRecord();
  for (const [needSave, save, saves] of [[1, 'ok', 1], [1, 'failed', 1], [1, 'throw', 1], [0, 'ok', 0]]) {
    services.clear();
    await standIns({ needSave, save });
    await create();
    assert.equal(await page.evaluate(() => saves), saves, `${needSave} ${save}`);
    assert.equal(submissions().length, 1, `${needSave} ${save}`);
  }
  assert.equal((await rows('music', ['id'])).length, 4);
});

test('lyric ids enter SQL only as integers', async () => {
  await resetRecord();
  const first = await lyricRow('one');
  const second = await lyricRow('two');
  for (const [lyricId, favs, stored] of [
    [`${first} OR 1=1`, ['0', '0'], '0'], [String(second), ['0', '1'], String(second)], [1.5, ['0', '1'], '0'],
  ]) {
    await sql('DELETE FROM music');
    await page.evaluate((id) => { window.lyric_id = id; }, lyricId);
    await create();
    assert.deepEqual((await rows('lyrics', ['fav'])).map((row) => row.fav), favs, String(lyricId));
    assert.deepEqual(await rows('music', ['lyric_id']), [{ lyric_id: stored }], String(lyricId));
  }
});

test('without a key the key window opens, nothing is sent, and a saved key offers the confirmation', async () => {
  await resetRecord();
  await invokeOnHost(opened, 'credential_delete', { key: 'zuvo_apikey' });
  try {
    await page.locator('#creatCreateBtn').click();
    await page.locator('#zuvoApiKeyDialog #zuvoApiKeyInput').waitFor();
    assert.equal(await page.locator('#zuvoApiKeyDialog .sm-win-title').textContent(), '设置 API Key');
    assert.equal(await page.locator('#generateConfirm').count(), 0);
    await page.locator('#zuvoApiKeyInput').fill('zk');
    await page.locator('#zuvoApiKeyDialog .key-dialog-save').click();
    await page.locator('#generateConfirm .creat-confirm-go').click();
    await settled();
    assert.equal(submissions().length, 1);
    assert.equal(submissions()[0].headers.authorization, 'Bearer zk');

    // The mashup's flow stops the same way once both songs are chosen.
    await invokeOnHost(opened, 'credential_delete', { key: 'zuvo_apikey' });
    await chooseMode('mashup');
    await page.evaluate(() => { updateMashupAudioBtn(1, 'a', 'A'); updateMashupAudioBtn(2, 'b', 'B'); });
    await page.locator('#creatCreateBtn').click();
    await page.locator('#zuvoApiKeyDialog #zuvoApiKeyInput').waitFor();
    assert.equal(await page.locator('#mashupConfirm').count(), 0);
    assert.equal(submissions().length, 1);
    await page.locator('#zuvoApiKeyDialog .sm-win-close').click();
  } finally {
    await invokeOnHost(opened, 'credential_set', { key: 'zuvo_apikey', value: 'zk' });
  }
});

test('mashup: one song is refused, slots come back from their own data, and the request is exact', async () => {
  await resetRecord();
  await chooseMode('mashup');
  assert.deepEqual(await page.locator('.mash-pick').allTextContents(), ['点击选择', '点击选择']);
  await page.locator('.mash-pick[data-slot="2"]').click();
  await page.locator('#personaSelectPanel').waitFor();
  // The song picker takes the slot over as it starts, so that a later opening has none.
  await page.waitForFunction(() => window.selectVoicePage && window.selectVoicePage.slot === 2);
  assert.equal(await page.evaluate(() => mashup_select_index), null);
  assert.equal(await page.locator('#personaSelectPanel .sm-right-title').textContent(), '选择参考音频');
  await page.evaluate(() => closeRight('personaSelectPanel', true));
  await page.evaluate(() => updateMashupAudioBtn(2, 'song-b', 'Second'));
  assert.deepEqual((await editData()).mashup_audio_ids, ['song-b']);

  // A reload of the panel brings the lone second song back to its own slot only.
  await chooseMode('generate');
  await chooseMode('mashup');
  assert.deepEqual(await page.locator('.mash-pick').allTextContents(), ['点击选择', 'Second✕']);
  assert.deepEqual((await editData()).mashup_audio_ids, ['song-b']);
  await page.locator('#creatCreateBtn').click();
  assert.deepEqual(await errors(), ['请选择两首歌曲']);
  assert.equal(await page.locator('#mashupConfirm').count(), 0);

  await page.evaluate(() => updateMashupAudioBtn(1, 'song-a', ''));
  assert.deepEqual(await page.locator('.mash-pick').allTextContents(), ['未命名✕', 'Second✕']);
  await page.locator('.mash-root .sty-input').fill('lofi');
  await page.locator('.mash-root .sty-input').press('Enter');
  await page.locator('.mash-root .oth-slider[data-field="audio_weight"] input').fill('0.8');
  await standIns({ lyric: { title: '', content: 'la la' }, needSave: 1 });
  await page.locator('#creatCreateBtn').click();
  await page.locator('#mashupConfirm .creat-confirm-go').waitFor();
  assert.deepEqual(await page.locator('#mashupConfirm .creat-confirm-song').allTextContents(),
                   ['歌曲 1: song-a', '歌曲 2: Second']);
  assert.equal(await page.locator('#mashupConfirm .sm-win-title').textContent(), '混曲生成');
  await page.locator('#mashupConfirm .creat-confirm-go').click();
  await settled();
  const sent = '{"action":"mashup","model":"vimbo-v5-5","lyric":"la la","custom":true,"title":"",' +
    '"callback_url":"brenn","mashup_audio_ids":["song-a","song-b"],"style":"lofi"}';
  assert.equal(submissions()[0].text, sent);
  // Unsaved edits are not saved first; the row without a lyric title has the mashup's name.
  assert.equal(await page.evaluate(() => saves), 0);
  assert.deepEqual(await rows('music', ['c', 'state', 'title', 'task_id', 'post_data']),
                   [{ c: 'generate', state: '1', title: '混曲生成', task_id: 'task-' + services.music.taskCount, post_data: sent }]);
  assert.deepEqual(await successes(), ['任务已提交，正在为您生成混曲...']);

  // Emptying a slot takes it out of the request's list.
  await page.locator('.mash-pick[data-slot="1"] .creat-pick-clear').click();
  assert.deepEqual((await editData()).mashup_audio_ids, ['song-b']);
  await page.evaluate(() => updateMashupAudioBtn(1, 'song-a', 'First'));
  await standIns({ lyric: { title: 'Blend', content: 'la' } });
  await create('mashupConfirm');
  assert.deepEqual((await rows('music', ['title'])).map((row) => row.title), ['混曲生成', 'Blend']);
  services.music.submit([{ error: 'songs too short' }]);
  await create('mashupConfirm');
  assert.deepEqual(await errors(), ['请选择两首歌曲', '提交失败: songs too short']);
});

test('the style editor: tags, text mode, quick lists, and the lyric editor replacing the style', async () => {
  await resetRecord();
  const root = page.locator('.gen-root .sty-root');
  const tags = () => root.locator('.sty-tag-text').allTextContents();
  const input = root.locator('.sty-input');
  await input.pressSequentially('Pop,Rock');
  await input.press('Enter');
  await input.pressSequentially(' Pop ');
  await input.press('Enter');
  assert.deepEqual(await tags(), ['Pop', 'Rock']);
  await input.press('Backspace');
  assert.deepEqual(await tags(), ['Pop']);
  assert.equal((await editData()).style, 'Pop');

  // Text mode keeps repeated parts; its typing counts once the editor is back in tag mode.
  await root.locator('.sty-area').dblclick();
  assert.equal(await root.locator('.sty-text').inputValue(), 'Pop');
  assert.equal(await root.locator('.sty-hint').first().textContent(), '双击切换回标签模式');
  await root.locator('.sty-text').fill('Jazz, , Jazz ,Soul');
  assert.equal((await editData()).style, 'Pop');
  await root.locator('.sty-text').dblclick();
  assert.deepEqual(await tags(), ['Jazz', 'Jazz', 'Soul']);
  assert.equal((await editData()).style, 'Jazz, Jazz, Soul');
  assert.equal(await root.locator('.sty-hint').first().textContent(), '点击添加标签，双击切换文本编辑模式');

  // A quick-list option shows its translation, adds its value and is marked; a second click
  // takes it away; its button closes the list again.
  await root.locator('.sty-quick-btn[data-list="style"]').click();
  const option = root.locator('.sty-option[data-value="Hip Hop"]');
  assert.equal(await option.textContent(), '嘻哈');
  await option.click();
  assert.equal(await option.getAttribute('class'), 'sty-option active');
  assert.equal((await editData()).style, 'Jazz, Jazz, Soul, Hip Hop');
  await option.click();
  assert.equal((await editData()).style, 'Jazz, Jazz, Soul');
  await root.locator('.sty-quick-btn[data-list="style"]').click();
  assert.equal(await root.locator('.sty-list').isVisible(), false);

  for (const [style, shown] of [['Pop, Rock', ['Pop', 'Rock']], ['', []], [null, []]]) {
    await page.evaluate((s) => { edit_data.style = s; updateStyleFromEditData(); }, style);
    assert.deepEqual(await tags(), shown, String(style));
  }
});

test('a panel that cannot be had opens the under-development window and leaves everything as it was', async () => {
  await resetRecord();
  const handle = await page.locator('#creatModeHandle').textContent();
  await page.route('**/vip/mashup.html', (route) => route.fulfill({
    status: 200, contentType: 'text/html', body: '<!DOCTYPE html><html><body>home</body></html>',
  }));
  try {
    await page.locator('#creatModeHandle').click();
    await page.locator('#creatModeList .creat-list-item[data-key="mashup"]').click();
    await page.locator('#dev_notice .creat-dev-hint').waitFor();
    assert.deepEqual(await page.locator('#dev_notice .sm-win-body').textContent(), '🚧该功能正在开发中敬请期待');
    assert.equal(await page.locator('#dev_notice .sm-win-title').textContent(), '功能开发中');
    assert.equal(await page.locator('#creatModeContent .gen-root').count(), 1);
    assert.equal((await editData()).action, 'generate');
    assert.equal(await page.locator('#creatModeHandle').textContent(), handle);
    assert.deepEqual(await page.locator('#creatModeList .creat-list-item.active').getAttribute('data-key'), 'generate');
    await page.locator('#dev_notice .sm-win-close').click();
    await page.locator('#dev_notice').waitFor({ state: 'detached' });
    await create();
    assert.equal(submissions()[0].json.action, 'generate');
  } finally {
    await page.unroute('**/vip/mashup.html');
  }
});

test('a choice that a later one overtook changes nothing once its panel arrives', async () => {
  await resetRecord();
  let asked;
  const requested = new Promise((resolve) => { asked = resolve; });
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/vip/mashup.html', async (route) => {
    asked();
    await held;
    await route.continue();
  });
  try {
    // The mashup panel arrives only after the generate panel chosen next is in place.
    const overtaken = page.evaluate(() => creatPage.chooseMode('mashup'));
    await requested;
    assert.equal(await page.evaluate(() => creatPage.chooseMode('generate')), true);
    release();
    assert.equal(await overtaken, false);
    assert.equal(await page.locator('#dev_notice').count(), 0);
    assert.equal(await page.locator('#creatModeHandle').textContent(), '音乐生成');
    assert.equal((await editData()).action, 'generate');
    assert.equal(await page.locator('#creatModeList .creat-list-item.active').getAttribute('data-key'), 'generate');
    assert.deepEqual(await page.evaluate(() => [$('#creatModeContent > .gen-root').length,
                                                $('#creatModeContent > .mash-root').length]), [1, 0]);
  } finally {
    release();
    await page.unroute('**/vip/mashup.html');
  }
});

test('the navigation bar: my songs in a drawer, the features page and the settings by absolute paths', async () => {
  await page.locator('.creat-nav [data-action="songs"]').click();
  await page.locator('#my_music_panel #myMusic').waitFor();
  assert.equal(await page.locator('#my_music_panel .sm-right-title').textContent(), '我的歌曲');
  await page.evaluate(() => closeRight('my_music_panel', true));
  assert.deepEqual(opened.consoleErrors, []);
  for (const [action, path] of [['features', '/vip.html'], ['settings', '/adm.html']]) {
    await Promise.all([page.waitForURL((url) => url.pathname === path),
                       page.locator(`.creat-nav [data-action="${action}"]`).first().click()]);
    await page.goBack();
    await page.evaluate(() => appReady);
    await page.locator('.gen-root .oth-root').waitFor();
  }
});
