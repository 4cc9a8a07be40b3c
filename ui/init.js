// The page runtime: the native-call wrapper, configuration and credential access, translations,
// the shared start-up every document awaits, and small helpers shared by all pages.
(function () {
  'use strict';

  // ----- Native calls -------------------------------------------------------------------------

  // Every native call goes through here; the shell's bridge resolves with the command's JSON
  // answer or rejects with the shell's error text.
  function bindInvoke() {
    window.invoke = (command, args) => window.hostBridge.invoke(command, args || {});
  }
  bindInvoke();

  // Each wrapper method sends its parameters under the command's own argument keys. Arguments
  // left undefined are not sent, so an optional argument stays absent.
  const kCommands = {
    list: ['sql'], del: ['sql'], query: ['sql'],
    insert: ['table', 'data'], update: ['table', 'data', 'condition'],
    file_save: ['url', 'path', 'filename'], data_save: ['data', 'path', 'filename'],
    data_save_part: ['data', 'path', 'filename', 'offset', 'total'],
    text_save: ['data', 'path', 'filename'], json_save: ['data', 'path', 'filename'],
    file_open: ['file'], read_file_as_text: ['path'], read_file_as_url: ['path'],
    check_file_exists: ['path'], scan_dir: ['path', 'extensions'], hash: ['data'],
    check_path: ['path'], get_desktop: [], convert_file_url: ['filePath'],
    open_folder: ['path'], get_app_dir: [], reset_config: [], get_set: [], save_set: ['jsonStr'],
    close: [], credential_get: ['key'], credential_set: ['key', 'value'],
    credential_delete: ['key'],
  };
  const api = {};
  for (const [command, keys] of Object.entries(kCommands)) {
    api[command] = (...values) => {
      const args = {};
      keys.forEach((key, i) => { if (values[i] !== undefined) args[key] = values[i]; });
      return window.invoke(command, args);
    };
  }
  window.api = api;
  window.db = api;

  // ----- Configuration files ------------------------------------------------------------------

  function parseAnswerData(answer) {
    if (!answer || answer.err !== 'ok' || answer.data === undefined || answer.data === null) {
      return null;
    }
    if (typeof answer.data !== 'string') return answer.data;
    if (answer.data.trim() === '') return null;
    try {
      return JSON.parse(answer.data);
    } catch (error) {
      return null;
    }
  }

  // { answered, value }: `answered` is false when the call itself failed, so that the native
  // side said nothing about the file.
  async function readJsonAnswer(path) {
    try {
      return { answered: true, value: parseAnswerData(await api.file_open(path)) };
    } catch (error) {
      console.warn('reading ' + path + ' failed:', error);
      return { answered: false, value: null };
    }
  }

  const configPath = (name) => './config/' + name + '.json';

  window.config_get = async (name) => (await readJsonAnswer(configPath(name))).value;

  async function writeConfig(name, value) {
    try {
      const answer = await api.json_save(value, 'config', name);
      return answer.err === 'ok';
    } catch (error) {
      console.warn('saving ' + name + ' failed:', error);
      return false;
    }
  }

  function isPlainObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  window.config_save = async (name, object) => {
    try {
      const stored = await window.config_get(name);
      const merged = Object.assign({}, isPlainObject(stored) ? stored : {}, object);
      return await writeConfig(name, merged);
    } catch (error) {
      return false;
    }
  };
  window.config_save_array = (name, value) => writeConfig(name, value);

  // ----- Credentials --------------------------------------------------------------------------

  async function readCredential(key) {
    try {
      const answer = await api.credential_get(key);
      const value = answer.err === 'ok' && answer.data ? answer.data.value : null;
      return typeof value === 'string' ? value : '';
    } catch (error) {
      return '';
    }
  }

  async function writeCredential(key, value) {
    try {
      const answer = value ? await api.credential_set(key, value) : await api.credential_delete(key);
      return answer.err === 'ok';
    } catch (error) {
      return false;
    }
  }

  window.getApiKey = (modelId) => readCredential('apikey_' + modelId);
  window.setApiKey = (modelId, key) => writeCredential('apikey_' + modelId, key);
  window.getZuvoApiKey = () => readCredential('zuvo_apikey');
  window.setZuvoApiKey = (key) => writeCredential('zuvo_apikey', key);
  window.getPlatformToken = () => readCredential('platform_token');
  window.setPlatformToken = (token) => writeCredential('platform_token', token);

  function isCredentialKey(key) {
    return key === 'zuvo_apikey' || key === 'platform_token' || key.startsWith('apikey_');
  }

  // Keys were once kept in web storage; they belong in the credential store. A key leaves web
  // storage only once the store has taken it, so a refusal keeps it for the next start.
  async function moveCredentials() {
    const keys = [];
    for (let i = 0; i < localStorage.length; i++) keys.push(localStorage.key(i));
    for (const key of keys.filter(isCredentialKey)) {
      const value = localStorage.getItem(key);
      if (!value) {
        localStorage.removeItem(key);
        continue;
      }
      try {
        const answer = await api.credential_set(key, value);
        if (answer.err === 'ok') localStorage.removeItem(key);
      } catch (error) {
        console.warn('moving ' + key + ' to the credential store failed:', error);
      }
    }
  }

  window.checkModelApiKey = async (modelId) => {
    if (await window.getApiKey(modelId)) return true;
    window.showApiKeyDialog(modelId);
    return false;
  };

  window.showApiKeyDialog = (modelId) => {
    if (!window.llm.some((entry) => entry && entry.id === modelId)) return;
    const id = win(t('componentsllm_model_set-title'), './components/apikey_dialog.html',
                   'apiKeyDialog', 400);
    winReady(id).then((inPlace) => {
      if (inPlace && typeof window.setModelInfo === 'function') window.setModelInfo(modelId);
    });
  };

  // ----- Shared state -------------------------------------------------------------------------

  Object.assign(window, {
    llm: [], llm_model: null, zuvo_models: [], zuvo_model: null,
    langs: [], currentLang: 'en', i18nEn: {}, i18nData: {},
    configStyle: {}, configAtmosphere: {}, configMood: {}, configInstrument: {},
    configGender: {}, configLyricTags: [],
    editorVisible: localStorage.getItem('editorVisible') !== 'false',
    page: 1, show_fav: 0,
  });

  // ----- Translations -------------------------------------------------------------------------

  const kBuiltInLangs = [
    { id: 'zh-CN', name: '中', full: '简体中文' },
    { id: 'zh-TW', name: '繁', full: '繁體中文' },
    { id: 'en', name: 'EN', full: 'English' },
  ];
  const kUnsafeKeys = new Set(['__proto__', 'constructor', 'prototype']);
  const kLanAttributes = new Set(['placeholder', 'title', 'href', 'alt', 'value']);

  // Merges without following keys that would reach an object's prototype, since the tables
  // are files the user may edit.
  window.deepMerge = function deepMerge(base, over) {
    const result = Object.assign({}, base);
    for (const key of Object.keys(over || {})) {
      if (kUnsafeKeys.has(key)) continue;
      const value = over[key];
      result[key] = isPlainObject(value)
        ? deepMerge(isPlainObject(result[key]) ? result[key] : {}, value)
        : value;
    }
    return result;
  };

  // The language used when nothing was chosen: the stored choice as it stands, else the web
  // view's preferred language by exact id, then by its primary subtag, else English.
  window.chooseLanguage = (stored, preferred, langs) => {
    if (stored) return stored;
    if (preferred) {
      const exact = langs.find((entry) => entry.id === preferred);
      if (exact) return exact.id;
      const primary = preferred.split('-')[0];
      const near = langs.find((entry) => String(entry.id).startsWith(primary));
      if (near) return near.id;
    }
    return 'en';
  };

  // Languages written right to left, by their primary subtag. Only Uyghur is among the shipped
  // tables; the others keep a table the user adds from being laid out left to right.
  const kRightToLeft = new Set(['ar', 'ckb', 'dv', 'fa', 'he', 'ps', 'sd', 'ug', 'ur', 'yi']);

  window.languageDirection = (id) =>
    (kRightToLeft.has(String(id).split('-')[0].toLowerCase()) ? 'rtl' : 'ltr');

  // The language tag picks hyphenation, what a screen reader speaks, and the glyph forms of the
  // Han characters that Chinese, Japanese and Korean share; the direction mirrors the page.
  function markDocumentLanguage(id) {
    document.documentElement.lang = id;
    document.documentElement.dir = window.languageDirection(id);
  }

  async function readTable(path) {
    const table = (await readJsonAnswer(path)).value;
    return isPlainObject(table) ? table : null;
  }

  window.initLangs = async () => {
    const list = await window.config_get('lang');
    window.langs = Array.isArray(list) ? list : kBuiltInLangs.slice();
    window.currentLang = window.chooseLanguage(localStorage.getItem('lang'), navigator.language,
                                               window.langs);
    const english = await readTable('./config/i18n/en.json');
    if (!english) err('系统语言加载失败');
    window.i18nEn = english || {};
    const active = await readTable('config/i18n/' + window.currentLang + '.json');
    window.i18nData = window.deepMerge(window.i18nEn, active || window.i18nEn);
    // A stored id that names no table shows English texts but is no language the page can
    // claim, so the markup's own tag and direction stay.
    if (active) markDocumentLanguage(window.currentLang);
    localStorage.setItem('lang', window.currentLang);
  };

  window.switchLang = async (id) => {
    localStorage.setItem('lang', id);
    window.currentLang = id;
    const table = await readTable('config/i18n/' + id + '.json');
    window.i18nData = window.deepMerge(window.i18nEn, table || {});
  };

  function lookup(page, key) {
    const section = window.i18nData[page];
    if (!isPlainObject(section) || !Object.prototype.hasOwnProperty.call(section, key)) {
      return undefined;
    }
    return section[key];
  }

  window.t = (key, params) => {
    const name = String(key);
    const at = name.search(/[.-]/);
    const value = at < 0 ? undefined : lookup(name.slice(0, at), name.slice(at + 1));
    if (value === undefined || value === null) {
      console.warn('missing translation: ' + name);
      return name;
    }
    if (typeof value !== 'string') return value;
    let text = value;
    for (const [name, replacement] of Object.entries(params || {})) {
      text = text.split('{' + name + '}').join(String(replacement));
    }
    return text;
  };

  function applyLanItem(element, item) {
    const dash = item.indexOf('-');
    if (dash < 0) {
      console.warn('lan item without a page: ' + item);
      return;
    }
    let key = item.slice(dash + 1);
    let attribute = null;
    const last = key.lastIndexOf('-');
    if (last >= 0 && kLanAttributes.has(key.slice(last + 1))) {
      attribute = key.slice(last + 1);
      key = key.slice(0, last);
    }
    const text = lookup(item.slice(0, dash), key);
    if (text === undefined || text === null || text === '') {
      console.warn('missing translation: ' + item);
      return;
    }
    // The tables are the program's own texts and may carry line breaks as markup.
    if (attribute) element.setAttribute(attribute, text);
    else element.innerHTML = text;
  }

  window.lan_init = (selector) => {
    $(selector || document.body).find('[lan]').each((_, element) => {
      for (const item of element.getAttribute('lan').split(/\s+/)) {
        if (item) applyLanItem(element, item);
      }
    });
  };

  // The language menu of a navigation bar, shared by every document that has one: the button
  // `#langBtn` with its label `#langName` and the menu `#langDropdown`.
  window.renderLangDropdown = () => {
    const $menu = $('#langDropdown').empty();
    for (const entry of window.langs) {
      if (!isPlainObject(entry)) continue;
      $menu.append($('<div class="lang-item">')
        .attr('data-id', entry.id)
        .toggleClass('active', entry.id === window.currentLang)
        .append($('<span class="lang-name">').text(entry.name),
                $('<span class="lang-full">').text(entry.full)));
    }
    const active = window.langs.find((entry) => isPlainObject(entry) && entry.id === window.currentLang);
    if (active) $('#langName').text(active.name);
  };

  window.toggleLangDropdown = (event) => {
    if (event) event.stopPropagation();
    const $menu = $('#langDropdown');
    if ($menu.hasClass('open')) {
      $menu.removeClass('open');
      return;
    }
    const box = $('#langBtn')[0].getBoundingClientRect();
    // A mirrored bar has the button near the left edge; the menu then opens from its left edge
    // inwards instead of past the window.
    const left = document.documentElement.dir === 'rtl' ? box.left : box.right - 140;
    $menu.css({ top: box.bottom + 5 + 'px', left: left + 'px' }).addClass('open');
  };

  // A choice reloads the document, which translates everything anew.
  window.bindLangMenu = () => {
    $('#langDropdown').off('.langMenu').on('click.langMenu', '.lang-item', async (event) => {
      event.stopPropagation();
      await window.switchLang($(event.currentTarget).attr('data-id'));
      window.renderLangDropdown();
      $('#langDropdown').removeClass('open');
      location.reload();
    });
    $(document).off('click.langMenu').on('click.langMenu', (event) => {
      if (!$(event.target).closest('#langBtn, #langDropdown').length) {
        $('#langDropdown').removeClass('open');
      }
    });
  };

  window.i18n = { t: window.t, currentLang: () => window.currentLang, data: () => window.i18nData };

  // ----- Start-up globals from the configuration files ------------------------------------------

  const kBuiltInZuvoModels = ['vimbo-v5-5', 'vimbo-v5', 'vimbo-v4-5-plus', 'vimbo-v4-5'];

  // Restoring the defaults overwrites every configuration file, so it follows only an answer
  // about the file: a read cut off, as when the document is left during its start, restores
  // nothing.
  async function readModelList() {
    const read = await readJsonAnswer(configPath('llm'));
    if (!read.answered) return null;
    let list = read.value;
    if (Array.isArray(list)) return list;
    try {
      const answer = await api.reset_config();
      if (answer.err === 'ok') list = await window.config_get('llm');
    } catch (error) {
      console.warn('restoring the default configuration failed:', error);
    }
    return Array.isArray(list) ? list : null;
  }

  window.initLLM = async () => {
    const list = await readModelList();
    if (!list) {
      window.llm = [];
      window.llm_model = null;
      err('抱歉，您的系统设置中没有大模型设置，请检查安装目录是否包含 config 文件夹');
      return;
    }
    window.llm = list;
    const stored = localStorage.getItem('llm_model');
    const entry = list.find((model) => model && model.id === stored) || list[0];
    window.llm_model = entry && entry.id !== undefined ? entry.id : null;
  };

  window.initZuvoModels = async () => {
    const zuvo = await window.config_get('zuvo');
    const models = isPlainObject(zuvo) && Array.isArray(zuvo.model)
      ? zuvo.model : kBuiltInZuvoModels.slice();
    window.zuvo_models = models;
    const stored = localStorage.getItem('zuvo_model');
    window.zuvo_model = models.includes(stored) ? stored : (models.length ? models[0] : null);
  };

  window.initStyleConfig = async () => {
    const maps = [['style', 'configStyle'], ['atmosphere', 'configAtmosphere'],
                  ['mood', 'configMood'], ['instrument', 'configInstrument'],
                  ['gender', 'configGender']];
    // A file of another kind than an object (an array, a text) counts as missing.
    for (const [name, global] of maps) {
      const map = await window.config_get(name);
      window[global] = isPlainObject(map) ? map : {};
    }
    const tags = await window.config_get('lyric');
    window.configLyricTags = Array.isArray(tags) ? tags : [];
  };

  // ----- Service addresses --------------------------------------------------------------------

  const kApiBase = 'https://api.plexon.app';
  const kFileBase = 'https://files.plexon.app';
  // Endpoints that `zuvo.json` may name itself, and the fixed paths under the API base.
  const kZuvoKeys = new Set(['url', 'task_url', 'stems_url', 'wav_url']);
  const kZuvoPaths = {
    url: '/zuvo/audios', task_url: '/zuvo/tasks', stems_url: '/zuvo/audios', wav_url: '/zuvo/wav',
    timing: '/zuvo/timing', persona: '/zuvo/persona', voices: '/zuvo/voices',
    upload: '/zuvo/upload', mp4: '/zuvo/mp4',
  };

  function filledText(value) {
    return typeof value === 'string' && value.trim() !== '';
  }

  function baseOf(value, fallback) {
    return filledText(value) ? value.trim().replace(/\/+$/, '') : fallback;
  }

  // The address of a music-service or file-store endpoint by name: a key of `zuvo.json`
  // (`url`, `task_url`, `stems_url`, `wav_url`), a fixed endpoint (`timing`, `persona`,
  // `voices`, `upload`, `mp4`), `files` (the file-store upload), `file_base` or
  // `platform_token_link`. `api_base` and `file_base` in `zuvo.json` move the built-in bases, so
  // that the services can be pointed elsewhere. A caller that has read `zuvo.json` already
  // passes it as `zuvo`; otherwise it is read now.
  window.zuvoEndpoint = async (name, zuvo) => {
    const stored = zuvo === undefined ? await window.config_get('zuvo') : zuvo;
    const config = isPlainObject(stored) ? stored : {};
    const apiBase = baseOf(config.api_base, kApiBase);
    const fileBase = baseOf(config.file_base, kFileBase);
    if (name === 'files') return fileBase + '/api/v1/files/';
    if (name === 'file_base') return fileBase;
    if (name === 'platform_token_link') {
      return filledText(config.platform_token_link) ? config.platform_token_link : fileBase;
    }
    if (kZuvoKeys.has(name) && filledText(config[name])) return config[name];
    if (!Object.prototype.hasOwnProperty.call(kZuvoPaths, name)) {
      throw new Error('unknown service endpoint: ' + name);
    }
    return apiBase + kZuvoPaths[name];
  };

  // ----- Shared helpers -----------------------------------------------------------------------

  // The database hands back stored text that happens to be JSON as the parsed value (a title
  // 2024 arrives as a number); everything shown or compared is its text again.
  window.textOf = (value) => (value === undefined || value === null ? ''
    : typeof value === 'object' ? JSON.stringify(value) : String(value));

  // Only these go into SQL as row ids.
  window.isRowId = (value) => Number.isInteger(value) && value > 0;

  // The error of a native answer, or null when it succeeded. A rejected call hands over the
  // shell's error text instead of an answer.
  window.failureOf = (answer) => {
    if (answer && typeof answer === 'object' && answer.err === 'ok') return null;
    if (answer && typeof answer === 'object') return window.textOf(answer.err) || 'unknown error';
    return window.textOf(answer) || 'unknown error';
  };

  // A search text as a LIKE literal that finds it anywhere: quotes doubled, and the pattern
  // characters taken as themselves, so that "50%" finds that text and not every "50".
  window.likeContains = (text) =>
    "'%" + String(text).replace(/[\\%_]/g, '\\$&').replace(/'/g, "''") + "%' ESCAPE '\\'";

  // Orders rows keyed by id newest first; keys that are not row keys keep their order after them.
  // An array of rows has no such keys and is handed back as it is.
  window.o = (value) => {
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return value;
    const rowKeys = [];
    const others = [];
    for (const key of Object.keys(value)) {
      if (/^item_\d+$/.test(key)) rowKeys.push(key);
      else others.push(key);
    }
    rowKeys.sort((a, b) => Number(b.slice(5)) - Number(a.slice(5)));
    const ordered = {};
    for (const key of rowKeys.concat(others)) ordered[key] = value[key];
    return ordered;
  };

  window.joinPath = (...parts) => {
    const windows = /win/i.test(navigator.platform || '');
    const separator = windows ? '\\' : '/';
    return parts
      .filter((part) => part !== undefined && part !== null && part !== '')
      .map((part) => String(part).replace(windows ? /\//g : /\\/g, separator))
      .join(separator);
  };

  // Asks before a deletion. The action is a function the caller hands over; it runs only when
  // the user clicks the delete button.
  window.confirmdel = (action, title) => {
    const content =
      '<div class="confirm-del"><div class="confirm-del-icon">🗑️</div>' +
      '<div class="confirm-del-title">' + escapeHtml(title) + '</div>' +
      '<div class="confirm-del-buttons">' +
      '<button type="button" class="confirm-del-cancel" lan="action-cencel">取消</button>' +
      '<button type="button" class="confirm-del-ok" lan="action-delete">删除</button>' +
      '</div></div>';
    const id = win(t('action-confirm_del'), content, 'confirmDelete', 320);
    $('#' + id).on('click', '.confirm-del-cancel', () => closeWin(id))
      .on('click', '.confirm-del-ok', () => {
        if (typeof action === 'function') action();
      });
    return id;
  };

  window.confireclose = () => {
    const element = $('#confirmDelete');
    forgetWin('confirmDelete');
    window.destroyPages(element);
    element.fadeOut(200, () => element.remove());
  };

  window.applyEditorState = () => {
    const shown = window.editorVisible;
    $('.prompt-editor').toggleClass('show', shown);
    $('#editorBtn').toggleClass('active', shown);
    $('#app').css('padding-bottom', shown ? '220px' : '0');
  };

  window.toggleEditor = () => {
    window.editorVisible = !window.editorVisible;
    localStorage.setItem('editorVisible', String(window.editorVisible));
    window.applyEditorState();
  };

  window.showMyInfo = () => win('我的信息', './components/about.html', 'myInfo', 400);

  window.openNewLyric = () => {
    window.lyric_id = 0;
    window.lyric_need_save = 0;
    const layer = $('#lyric').show();
    loadFragment(layer, './components/lyric_edit.html').then((loaded) => {
      if (!loaded) layer.hide();
    });
  };

  window.refreshMain = () => location.reload();

  // The address under which the web view loads a local file.
  window.assetUrl = (path) => window.hostBridge.assetUrl(path);

  // ----- Song folders -------------------------------------------------------------------------

  async function existingFolder(path) {
    try {
      const answer = await api.check_path(path);
      if (answer && answer.err === 'ok' && answer.data && answer.data.path) return String(answer.data.path);
      console.warn('checking ' + path + ' failed: ' + (answer ? answer.err : 'no answer'));
    } catch (error) {
      console.warn('checking ' + path + ' failed:', error);
    }
    return '';
  }

  // The folder that holds a row's song folders: the row's own, else the configured save folder,
  // else the one chosen in the settings, else melodane on the desktop. Paths are written with "/".
  window.getBasePath = async (row) => {
    const own = window.textOf(row && row.save_path) || window.textOf(row && row.path);
    if (own) return own;
    const config = await window.config_get('config');
    const configured = config && typeof config === 'object' ? window.textOf(config.save_path).trim() : '';
    const chosen = configured ? await existingFolder(configured) : '';
    if (chosen) return chosen;
    const stored = (localStorage.getItem('zuvo_save_path') || '').trim();
    const storedFolder = stored ? await existingFolder(stored) : '';
    if (storedFolder) return storedFolder;
    try {
      const desktop = await api.get_desktop();
      if (desktop && desktop.err === 'ok' && desktop.data && desktop.data.path) {
        const folder = (String(desktop.data.path) + '/melodane').replace(/\\/g, '/').replace(/\/+/g, '/');
        await existingFolder(folder);
        return folder;
      }
      console.warn('finding the desktop failed: ' + (desktop ? desktop.err : 'no answer'));
    } catch (error) {
      console.warn('finding the desktop failed:', error);
    }
    return '';
  };

  // ----- Song items of a music row ------------------------------------------------------------

  const kFolderPerSong = new Set(['generate', 'stems', 'all_stems', 'cover', 'extend', 'wav']);

  // The name the song's files carry: the title without characters that file names refuse,
  // white space runs as one underscore, at most 50 UTF-16 code units. A comma would split the
  // row's comma-joined list of names, so it goes too; a cut through a surrogate pair drops
  // its lone first half, and a title with nothing left is named as untitled.
  window.fileStem = (title) => {
    let stem = String(title === undefined || title === null ? '' : title)
      .replace(/[\\/:*?"<>|,]/g, '').replace(/\s+/g, '_').replace(/[\x00-\x1f\x7f]/g, '')
      .slice(0, 50);
    if (/[\ud800-\udbff]$/.test(stem)) stem = stem.slice(0, -1);
    return stem || '未命名';
  };

  function songLabel(kind) {
    if (kind === 'stems' || kind === 'all_stems') return t('componentsmusic-vocal_separation');
    return kind === 'wav' ? '无损音乐' : '';
  }

  window.music_init = (row) => {
    if (!row) return null;
    if (Number(row.state) === 1) {
      return { item_0: { music_id: row.id, index: 0, id: 0, title: row.title } };
    }
    if (!row.audio_id || !row.path) return null;
    const kind = row.c || 'generate';
    const ids = String(row.audio_id).split(',');
    const names = row.filename ? String(row.filename).split(',') : [];
    const fallback = window.fileStem(row.title || '未命名') || t('action-no_name');
    const items = {};
    ids.forEach((songId, position) => {
      if (!songId) return;
      const folder = kFolderPerSong.has(kind) ? row.path + '/' + songId : String(row.path);
      const name = names[position] || fallback;
      const imagePath = window.joinPath(folder, name + '.jpeg');
      const audioFile = window.joinPath(folder, name + (kind === 'wav' ? '.wav' : '.mp3'));
      items['item_' + position] = {
        music_id: row.id, index: String(position), id: songId,
        image_path: imagePath, image_url: window.hostBridge.assetUrl(imagePath),
        audio_path: window.hostBridge.assetUrl(audioFile), title: name,
        path: folder, lab: songLabel(kind),
      };
    });
    return Object.keys(items).length ? items : null;
  };

  // ----- Shared start-up ----------------------------------------------------------------------

  // Runs once per document; every step is awaited, and a failing step never stops the later
  // ones. Page scripts wait for `appReady` instead of guessing a delay.
  let started = null;
  window.initApp = () => {
    if (started) return started;
    started = (async () => {
      const steps = [bindInvoke, moveCredentials, window.initLangs, window.initLLM,
                     window.initZuvoModels, window.initStyleConfig];
      for (const step of steps) {
        try {
          await step();
        } catch (error) {
          console.warn('a start-up step failed:', error);
        }
      }
    })();
    return started;
  };
  window.appReady = new Promise((resolve) => $(() => window.initApp().then(resolve)));
})();
