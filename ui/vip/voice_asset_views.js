// The two page objects that the clone and reference-audio windows, and their lists, have in
// common. Loaded after `voice_assets.js`, whose helpers it uses and to which it adds them.
(function () {
  'use strict';

  const V = window.voiceAssets;
  const { asText, errorText, succeeded, failureOf } = V;

  // options: { root, texts (translation page), windowId, listFunction, listDrawer,
  // unknownReason (a missing reason reads "未知错误"), nameRequired, description (the window has
  // a description filled from the file name), send (async (win, { url, key, fields, file })),
  // exceptionText (message → toast text) }.
  function recordingWindow(options) {
    const $root = $(options.root);
    const say = (key) => t(options.texts + '-' + key);
    const withReason = (key, reason) =>
      say(key) + ': ' + (asText(reason) || (options.unknownReason ? V.unknown : ''));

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
        $root.on('click', '.recording-cancel', () => V.closePanel($root, options.windowId));
        page.$submit.on('click', () => page.submit());
      },

      render() {
        const chosen = Boolean(page.file);
        $root.find('.recording-choose').toggle(!chosen);
        $root.find('.recording-preview').toggle(chosen);
        if (chosen) {
          $root.find('.recording-file-name').text(page.file.name);
          $root.find('.recording-length').text(page.file.duration === null ? '--:--' : V.mmss(page.file.duration));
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
        const name = asText(answer.data.name) || V.fileNameOf(path);
        if (!V.isAudioName(name)) {
          err(say('format_error'));
          return;
        }
        page.take(path, name);
      },

      // A later choice replaces an earlier one, whose length may still be loading.
      async take(path, name) {
        const file = { path, name, duration: null, valid: false };
        page.file = file;
        const stem = V.stemOf(name);
        $root.find('.recording-name').val(stem);
        if (options.description) $root.find('.recording-description').val('歌曲：' + stem);
        page.render();
        let seconds;
        try {
          seconds = await V.measureLength(page.audio, window.assetUrl(path));
        } catch (error) {
          if (page.file === file && !page.ended) err(say('duration_failed'));
          return;
        }
        if (page.file !== file || page.ended) return;
        file.duration = seconds;
        const problem = V.lengthProblem(seconds);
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
        if (!page.ended) V.closePanel($root, options.windowId);
        V.reloadList(options.listFunction, options.listDrawer);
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
          answer = await api.list(V.selectSql("c = '" + options.kind + "' ORDER BY id DESC LIMIT 50"));
        } catch (error) {
          if (isCurrent()) notice('❌', say('load_failed') + ': ' + errorText(error));
          return;
        }
        if (!isCurrent()) return;
        if (!succeeded(answer)) {
          notice('❌', say('load_failed') + ': ' + failureOf(answer));
          return;
        }
        const rows = V.rowsOf(answer);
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
        const rowNumber = V.rowId(id);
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

  V.recordingWindow = recordingWindow;
  V.assetList = assetList;
})();
