// Shared pieces of the voice-asset windows, lists and pickers (cloned voices, singers and
// reference audio): reading their music rows, the recording's checks, and the two controllers
// that the clone and reference-audio windows and lists have in common. Every fragment of the
// family loads this file; it only (re)defines `window.voiceAssets` and two dispatchers.
(function () {
  'use strict';

  const asText = (value) => (value === undefined || value === null ? ''
    : typeof value === 'object' ? JSON.stringify(value) : String(value));
  const errorText = (error) => asText(error && error.message !== undefined ? error.message : error);
  const succeeded = (answer) => Boolean(answer) && answer.err === 'ok';
  const failureOf = (answer) => asText(answer && answer.err);
  const now = () => Math.floor(Date.now() / 1000);
  const kUnknown = '未知错误';

  // ----- Reading rows ---------------------------------------------------------------------------

  // The database hands stored text that parses as JSON back parsed, so a title "1e3" or a long
  // digit-only id would come back as a changed number. A copy behind a character that no JSON
  // value starts with cannot parse and keeps every character.
  const kTextColumns = ['title', 'info', 'persona_id', 'audio_id', 'task_id', 'filename', 'style',
                        'audio_url', 'image_url'];
  const kCopyMark = '~';

  function selectSql(where) {
    const copies = kTextColumns.map((name) => "'" + kCopyMark + "' || IFNULL(" + name + ", '') AS text_" + name);
    return 'SELECT *, ' + copies.join(', ') + ' FROM music WHERE ' + where;
  }

  function column(row, name) {
    const copy = row ? row['text_' + name] : undefined;
    if (typeof copy === 'string' && copy.startsWith(kCopyMark)) return copy.slice(1);
    return asText(row ? row[name] : undefined);
  }

  // A search text as a LIKE pattern that matches the text itself anywhere.
  function likeContains(name, keyword) {
    const escaped = String(keyword).replace(/[\\%_]/g, (c) => '\\' + c).replace(/'/g, "''");
    return name + " LIKE '%" + escaped + "%' ESCAPE '\\'";
  }

  function rowId(value) {
    const id = typeof value === 'string' && value.trim() === '' ? NaN : Number(value);
    return Number.isSafeInteger(id) && id > 0 ? id : null;
  }

  // The text of a search field, or the text itself when a caller hands over a text.
  function inputText(input) {
    return typeof input === 'string' ? input : asText($(input).val());
  }

  function rowsOf(answer) {
    return Object.values(window.o(answer && answer.list ? answer.list : {}));
  }

  // ----- Recordings -----------------------------------------------------------------------------

  const kMinSeconds = 10;
  const kMaxSeconds = 240;

  function fileNameOf(path) {
    const parts = asText(path).split(/[\\/]/);
    return parts[parts.length - 1];
  }

  function extensionOf(name) {
    const dot = name.lastIndexOf('.');
    return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  }

  const isAudioName = (name) => ['mp3', 'wav'].includes(extensionOf(asText(name)));

  function stemOf(name) {
    const text = asText(name);
    const dot = text.lastIndexOf('.');
    return dot > 0 ? text.slice(0, dot) : text;
  }

  function mmss(seconds) {
    const whole = Math.floor(Number(seconds));
    if (!Number.isFinite(whole) || whole < 0) return '';
    const pad = (value) => String(value).padStart(2, '0');
    return pad(Math.floor(whole / 60)) + ':' + pad(whole % 60);
  }

  // The translation key of what is wrong with a recording's length, or '' when it may be used.
  function lengthProblem(seconds) {
    if (!Number.isFinite(seconds) || seconds <= 0) return 'duration_failed';
    if (seconds < kMinSeconds) return 'duration_min';
    if (seconds > kMaxSeconds) return 'duration_max';
    return '';
  }

  // Loads the file into the audio element and resolves with its length in seconds. A file whose
  // length never arrives (a broken file, a stream of unknown length) rejects rather than leaving
  // the window waiting.
  function measureLength(audio, url, timeoutMs = 20000) {
    return new Promise((resolve, reject) => {
      let timer = null;
      const finish = (settle, value) => {
        clearTimeout(timer);
        audio.removeEventListener('loadedmetadata', onMetadata);
        audio.removeEventListener('error', onError);
        settle(value);
      };
      const onMetadata = () => {
        const seconds = audio.duration;
        if (Number.isFinite(seconds) && seconds > 0) finish(resolve, seconds);
        else finish(reject, new Error('no length'));
      };
      const onError = () => finish(reject, new Error(audio.error && audio.error.message ? audio.error.message : 'not loaded'));
      audio.addEventListener('loadedmetadata', onMetadata);
      audio.addEventListener('error', onError);
      timer = setTimeout(() => finish(reject, new Error('timed out')), timeoutMs);
      audio.preload = 'metadata';
      audio.src = url;
      audio.load();
    });
  }

  // ----- Rows written ---------------------------------------------------------------------------

  function field(value, name) {
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value[name] : undefined;
  }

  function filledText(value) {
    return value === undefined || value === null || value === '' ? '' : asText(value);
  }

  // voice: the reading of the voices answer ({ taskId, personaId }); file: { path, name }.
  function cloneRow({ name, description, voice, file }, time = now()) {
    return {
      c: 'clone', state: 1, title: name, task_id: voice.taskId, audio_id: voice.personaId || '',
      info: description || '', filename: file.name, path: file.path,
      created_at: time, updated_at: time,
    };
  }

  // reference: the reading of the upload answer ({ data, taskId }); uploadedUrl: the file store's
  // address; file: { path, name, duration }.
  function referenceRow({ name, reference, uploadedUrl, file }, time = now()) {
    const data = reference.data;
    const given = (key) => filledText(field(data, key));
    const duration = Number(field(data, 'duration'));
    return {
      c: 'reference', state: 10,
      title: name || given('title') || stemOf(file.name),
      task_id: reference.taskId || '',
      audio_id: given('audio_id'), lyric: given('lyric'), style: given('style'),
      image_url: given('image_url'), image_large_url: given('image_large_url'),
      audio_url: given('audio_url') || uploadedUrl,
      duration: filledText(field(data, 'duration')) !== '' && Number.isFinite(duration) ? duration : file.duration,
      filename: file.name, path: file.path, created_at: time, updated_at: time,
    };
  }

  function personaRow({ name, description, personaId, taskId = '', songId, musicId }, time = now()) {
    const row = { c: 'persona', state: 10, title: name, info: description, persona_id: personaId,
                  created_at: time, updated_at: time };
    if (songId !== undefined) Object.assign(row, { task_id: taskId || '', audio_id: songId, music_id: musicId });
    return row;
  }

  // ----- Dates ----------------------------------------------------------------------------------

  function dateOf(seconds) {
    const value = Number(seconds);
    return Number.isFinite(value) && value > 0 ? new Date(value * 1000) : null;
  }

  const dateTime = (seconds) => { const date = dateOf(seconds); return date ? date.toLocaleString('zh-CN') : ''; };
  const dateOnly = (seconds) => { const date = dateOf(seconds); return date ? date.toLocaleDateString('zh-CN') : ''; };

  // ----- Windows and drawers --------------------------------------------------------------------

  // The id of the window or drawer that holds the element.
  function panelOf(element) {
    const overlay = $(element).closest('.sm-overlay, .sm-right-overlay');
    return { id: overlay.attr('id') || '', drawer: overlay.hasClass('sm-right-overlay') };
  }

  function closePanel(element, fallbackId, drawer) {
    const panel = panelOf(element);
    const id = panel.id || fallbackId;
    if (panel.drawer || (!panel.id && drawer)) closeRight(id);
    else closeWin(id);
  }

  // A list reloads only while its drawer is shown; its page functions outlive a closed drawer.
  function reloadList(functionName, drawerId) {
    if (document.getElementById(drawerId) && typeof window[functionName] === 'function') {
      window[functionName]();
    }
  }

  // ----- The clone and reference-audio windows --------------------------------------------------

  // options: { root, texts (translation page), windowId, listFunction, listDrawer,
  // unknownReason (a missing reason reads "未知错误"), nameRequired, description (the window has
  // a description filled from the file name), send (async (win, { url, key, fields, file })),
  // exceptionText (message → toast text) }.
  function recordingWindow(options) {
    const $root = $(options.root);
    const say = (key) => t(options.texts + '-' + key);
    const withReason = (key, reason) =>
      say(key) + ': ' + (asText(reason) || (options.unknownReason ? kUnknown : ''));

    const page = {
      root: $root,
      file: null,
      busy: false,
      ended: false,
      audio: $root.find('audio')[0],
      $submit: $root.find('.recording-submit'),

      init() {
        $root.data('recordingPage', page);
        page.bindEvents();
        page.render();
      },

      bindEvents() {
        $root.on('click', '.recording-choose, .recording-choose-again', () => page.choose());
        $root.on('click', '.recording-cancel', () => closePanel($root, options.windowId));
        page.$submit.on('click', () => page.submit());
      },

      render() {
        const chosen = Boolean(page.file);
        $root.find('.recording-choose').toggle(!chosen);
        $root.find('.recording-preview').toggle(chosen);
        if (chosen) {
          $root.find('.recording-file-name').text(page.file.name);
          $root.find('.recording-length').text(page.file.duration === null ? '--:--' : mmss(page.file.duration));
        }
        page.$submit.prop('disabled', page.busy || !(page.file && page.file.valid));
        page.$submit.attr('lan', options.texts + '-' + (page.busy ? 'uploading' : 'submit'));
        page.$submit.text(say(page.busy ? 'uploading' : 'submit'));
      },

      fields() {
        return {
          name: asText($root.find('.recording-name').val()).trim(),
          description: asText($root.find('.recording-description').val()).trim(),
        };
      },

      async choose() {
        let answer;
        try {
          answer = await window.invoke('pick_audio_file', {});
        } catch (error) {
          err(withReason('select_failed', errorText(error)));
          return;
        }
        if (page.ended) return;
        if (!succeeded(answer) || !answer.data) {
          if (answer && answer.err === 'cancelled') return;
          err(withReason('select_failed', failureOf(answer)));
          return;
        }
        const path = asText(answer.data.path);
        const name = asText(answer.data.name) || fileNameOf(path);
        if (!isAudioName(name)) {
          err(say('format_error'));
          return;
        }
        page.take(path, name);
      },

      // A later choice replaces an earlier one, whose length may still be loading.
      async take(path, name) {
        const file = { path, name, duration: null, valid: false };
        page.file = file;
        const stem = stemOf(name);
        $root.find('.recording-name').val(stem);
        if (options.description) $root.find('.recording-description').val('歌曲：' + stem);
        page.render();
        let seconds;
        try {
          seconds = await measureLength(page.audio, window.assetUrl(path));
        } catch (error) {
          if (page.file === file && !page.ended) err(say('duration_failed'));
          return;
        }
        if (page.file !== file || page.ended) return;
        file.duration = seconds;
        const problem = lengthProblem(seconds);
        if (problem) err(say(problem));
        file.valid = !problem;
        page.render();
      },

      async submit() {
        if (page.busy || page.ended) return;
        if (!page.file || !page.file.valid) {
          err(say('select_first'));
          return;
        }
        const fields = page.fields();
        if (options.nameRequired && !fields.name) {
          err(say('input_name'));
          return;
        }
        page.busy = true;
        page.render();
        try {
          await page.run(fields, page.file);
        } catch (error) {
          err(options.exceptionText(errorText(error)));
        } finally {
          page.busy = false;
          if (!page.ended) page.render();
        }
      },

      // Both credentials are asked for before the upload, so that no file is uploaded that the
      // service request could not use.
      async run(fields, file) {
        if (!(await window.getPlatformToken())) {
          page.askToken();
          return;
        }
        const key = await window.getZuvoApiKey();
        if (!key) {
          page.askKey();
          return;
        }
        msg(say('uploading_audio'));
        const upload = await window.zuvoUpload(file.path);
        if (!upload.ok) {
          if (upload.noToken) page.askToken();
          else if (upload.noUrl) err(say('no_audio_url') + (upload.error ? ': ' + upload.error : ''));
          else err(withReason('upload_failed', upload.error));
          return;
        }
        await options.send(page, { url: upload.url, key, fields, file });
      },

      // A token or key saved in its window starts the submission again.
      askToken() {
        window._platformTokenCallback = (saved) => { if (saved && !page.ended) page.submit(); };
        win(say('set_platform_token'), '/components/platform_token.html', 'platformTokenDialog', 400);
      },

      askKey() {
        window._zuvoApiKeyCallback = (saved) => { if (saved && !page.ended) page.submit(); };
        win(say('set_api_key'), '/components/zuvo_apikey_dialog.html', 'zuvoApiKeyDialog', 400);
      },

      // The row is written once the service has made the asset; a failed write keeps the window.
      async save(row, successKey) {
        const inserted = await api.insert('music', row);
        if (!succeeded(inserted)) {
          err(withReason('save_failed', failureOf(inserted)));
          return false;
        }
        msg(say(successKey));
        if (!page.ended) closePanel($root, options.windowId);
        reloadList(options.listFunction, options.listDrawer);
        return true;
      },

      say,
      withReason,

      destroy() {
        page.ended = true;
        page.file = null;
        if (page.audio) {
          page.audio.pause();
          page.audio.removeAttribute('src');
          page.audio.load();
        }
      },
    };
    return page;
  }

  // ----- The clone and reference-audio lists ----------------------------------------------------

  // options: { root, texts, kind, entry (row → element), loaded (rows, isCurrent) }.
  function assetList(options) {
    const $root = $(options.root);
    const $items = $root.find('.asset-list-items');
    const say = (key) => t(options.texts + '-' + key);

    const notice = (icon, text, lanKey) => {
      const body = $('<div class="asset-list-notice-text">');
      if (lanKey) body.attr('lan', lanKey);
      else body.text(text);
      $items.empty().append($('<div class="asset-list-notice">').append(
        $('<div class="asset-list-notice-icon">').text(icon), body));
      if (lanKey) lan_init($items);
    };

    const page = {
      root: $root,
      loadNumber: 0,
      ended: false,

      init() {
        $items.on('click', '.asset-list-delete', (event) => {
          page.remove($(event.currentTarget).closest('.asset-list-item').attr('data-id'));
        });
        return page.load();
      },

      async load() {
        const number = ++page.loadNumber;
        const isCurrent = () => number === page.loadNumber && !page.ended;
        let answer;
        try {
          answer = await api.list(selectSql("c = '" + options.kind + "' ORDER BY id DESC LIMIT 50"));
        } catch (error) {
          if (isCurrent()) notice('❌', say('load_failed') + ': ' + errorText(error));
          return;
        }
        if (!isCurrent()) return;
        if (!succeeded(answer)) {
          notice('❌', say('load_failed') + ': ' + failureOf(answer));
          return;
        }
        const rows = rowsOf(answer);
        if (!rows.length) {
          notice('🎵', '', options.texts + '-no_data_hint');
          return;
        }
        $items.empty().append(rows.map((row) => options.entry(row)
          .addClass('asset-list-item').attr('data-id', row.id)
          .append($('<button type="button" class="asset-list-delete">×</button>')
            .attr('title', t('action-delete')))));
        if (options.loaded) await options.loaded(rows, isCurrent);
      },

      async remove(id) {
        const rowNumber = rowId(id);
        if (rowNumber === null || page.ended) return;
        if (!window.confirm(say('confirm_delete'))) return;
        try {
          const answer = await api.query('DELETE FROM music WHERE id = ' + rowNumber);
          if (!succeeded(answer)) {
            err(say('delete_failed') + ': ' + failureOf(answer));
            return;
          }
          msg(say('deleted'));
        } catch (error) {
          err(say('delete_failed') + ': ' + errorText(error));
          return;
        }
        await page.load();
      },

      destroy() {
        page.ended = true;
        page.loadNumber++;
      },
    };
    return page;
  }

  // ----- Names that two fragments share ---------------------------------------------------------

  // Both pickers name `handleSearch`, and the singer list and the singer picker both name
  // `selectPersona`; whichever fragment loaded last, a call reaches the page it belongs to.
  function pageOfElement(element, names) {
    const name = $(element).closest('[data-page]').attr('data-page');
    if (names.includes(name) && window[name]) return window[name];
    return null;
  }

  function lastShown(names) {
    for (const name of names) {
      const page = window[name];
      if (page && !page.ended && page.root && $.contains(document.body, page.root[0])) return page;
    }
    return null;
  }

  // A text stands for the search text itself; it is never handed to jQuery, which would read
  // one starting with "<" as markup.
  const kPickers = ['selectVoicePage', 'selectPersonaPage'];
  function handleSearch(input) {
    const text = typeof input === 'string';
    const page = (text ? null : pageOfElement(input, kPickers)) || lastShown(kPickers);
    if (page) page.search(input);
  }

  // The picker's form is (row id, index, persona id, title); the list's is (persona id, name).
  function selectPersona(...args) {
    if (args.length >= 3) {
      const picker = window.selectPersonaPage;
      if (picker) picker.pickById(args[2], args[3]);
      return;
    }
    const list = window.personaListPage;
    if (list) list.pick(args[0], args[1]);
  }

  window.voiceAssets = {
    asText, errorText, succeeded, failureOf, now, unknown: kUnknown,
    selectSql, column, likeContains, rowId, rowsOf, inputText,
    fileNameOf, isAudioName, stemOf, mmss, lengthProblem, measureLength,
    cloneRow, referenceRow, personaRow, dateTime, dateOnly,
    panelOf, closePanel, reloadList, recordingWindow, assetList,
    handleSearch, selectPersona,
  };
})();
