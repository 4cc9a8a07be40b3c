// The advanced creation document: its columns, the creation record `edit_data` that the
// fragments share, the mode and model choices, the navigation bar, the create button with its
// submit lock, and the submission road both mode panels take.
(function () {
  'use strict';

  const L = window.creatLogic;
  const kLockMs = 60000;
  const kModes = [
    { key: 'generate', action: 'generate', title: 'vipcreat-mode_generate',
      info: 'vipcreat-mode_generate_info', panel: '/vip/generate.html' },
    { key: 'mashup', action: 'mashup', title: 'vipcreat-mode_mashup',
      info: 'vipcreat-mode_mashup_info', panel: '/vip/mashup.html' },
  ];

  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const messageOf = (error) => (error instanceof Error ? error.message : L.textOf(error));
  const nowSeconds = () => Math.floor(Date.now() / 1000);

  function freshRecord(model) {
    return {
      action: 'generate', model, style: '', audio_id: '', persona_id: '', vocal_gender: '',
      audio_weight: '', weirdness: '', style_influence: '', style_negative: '',
    };
  }

  // A native call: { answer } on success, else { problem } with its failure, thrown or answered.
  async function callApi(command, ...args) {
    let answer;
    try {
      answer = await api[command](...args);
    } catch (error) {
      return { problem: messageOf(error) || 'unknown error' };
    }
    const problem = window.failureOf(answer);
    return problem === null ? { answer } : { problem };
  }

  // The creation record: a replacement as a whole frees the create button, as the fragments
  // expect. What is not a record becomes a fresh one, so that no reader meets a bare value.
  let record = freshRecord(null);
  Object.defineProperty(window, 'edit_data', {
    configurable: true,
    enumerable: true,
    get: () => record,
    set: (value) => {
      record = isObject(value) ? value : freshRecord(window.zuvo_model || null);
      window.enableCreateBtn();
    },
  });

  Object.assign(window, {
    is_submit: 0,
    submit_timer: null,
    mashup_data: { item_1: '', item_2: '' },
    createMusic: () => {},
  });

  const $btn = $('#creatCreateBtn');
  const $handle = $('#creatModeHandle');
  const $modeList = $('#creatModeList');
  const $modelBtn = $('#creatModelBtn');
  const $modelList = $('#creatModelList');
  const $content = $('#creatModeContent');

  const creat = {
    mode: null,
    // True from a confirmed submission until its outcome is told: the lock then holds whatever
    // else asks to free the button, so that one confirmation pays for one task.
    sending: false,
    // Counts the panel loads asked for; only the latest one may change the panel's state.
    panelLoads: 0,
    // The mode, action and handle of the panel in place, which a choice that cannot be had
    // returns to.
    shown: null,

    init() {
      this.bindEvents();
      loadFragment('#player-container', '/components/player.html');
      appReady.then(() => this.render());
    },

    bindEvents() {
      $('.creat-nav').on('click', '[data-action]', (event) => {
        const action = $(event.currentTarget).attr('data-action');
        if (action === 'features') location.href = '/vip.html';
        else if (action === 'settings') location.href = '/adm.html';
        else if (action === 'songs') {
          right(t('vipcreat-my_songs'), '/components/my_music.html', 'my_music_panel', 400);
        }
      });
      $btn.on('click', () => {
        if (Number(window.is_submit) === 1 || this.sending) return;
        window.createMusic();
      });
      $handle.on('click', () => $modeList.toggleClass('open'));
      $modeList.on('click', '.creat-list-item', (event) => {
        this.chooseMode($(event.currentTarget).attr('data-key'));
      });
      $modelBtn.on('click', () => $modelList.toggleClass('open'));
      $modelList.on('click', '.creat-list-item', (event) => {
        this.chooseModel($(event.currentTarget).attr('data-model'));
      });
      $(document).off('click.creatModel').on('click.creatModel', (event) => {
        if (!$(event.target).closest('#creatModelBtn, #creatModelList').length) {
          $modelList.removeClass('open');
        }
      });
    },

    async render() {
      for (const mode of kModes) {
        mode.titleText = t(mode.title);
        mode.infoText = t(mode.info);
      }
      lan_init('body');
      window.edit_data.model = window.zuvo_model || null;
      // The lyric columns translate themselves once loaded.
      loadFragment('#creatLyricColumn', '/vip/lyric_edit.html');
      loadFragment('#creatTagColumn', '/vip/tag_edit.html');
      this.mode = kModes[0];
      this.shown = this.showing();
      this.drawModes();
      this.drawModels();
      await this.loadPanel(this.mode);
    },

    showing() {
      return { mode: this.mode, action: window.edit_data.action, handle: $handle.html() };
    },

    drawModes() {
      $modeList.empty().append(kModes.map((mode) => $('<div class="creat-list-item">')
        .attr('data-key', mode.key).toggleClass('active', mode === this.mode)
        .append($('<div class="creat-list-title">').text(mode.titleText || mode.key),
                $('<div class="creat-list-info">').text(mode.infoText || ''))));
    },

    async chooseMode(key) {
      const mode = kModes.find((entry) => entry.key === key);
      if (!mode) return false;
      this.mode = mode;
      window.edit_data.action = mode.action;
      $handle.text(mode.titleText || mode.key);
      this.drawModes();
      $modeList.removeClass('open');
      const loaded = await this.loadPanel(mode);
      // A later choice owns the panel, the mode and the handle now; this one leaves them alone.
      if (loaded === null) return false;
      if (loaded) {
        this.shown = this.showing();
        return true;
      }
      // The panel shown is still the one of the last choice that arrived, which need not be the
      // one before this choice; so are the mode, the action and the handle.
      this.mode = this.shown.mode;
      window.edit_data.action = this.shown.action;
      $handle.html(this.shown.handle);
      this.drawModes();
      return false;
    },

    // Answers true once the panel is in place, false when it could not be had, and null when a
    // later load took the region over before it arrived: that one tells its own outcome.
    async loadPanel(mode) {
      const number = ++this.panelLoads;
      const loaded = await loadFragment($content, mode.panel);
      if (number !== this.panelLoads) return null;
      if (loaded) lan_init($content);
      else this.showDevNotice();
      return loaded;
    },

    showDevNotice() {
      return win(t('vipcreat-dev_title'),
                 '<div class="creat-dev"><div class="creat-dev-icon">🚧</div>' +
                 '<div class="creat-dev-desc" lan="vipcreat-dev_desc">该功能正在开发中</div>' +
                 '<div class="creat-dev-hint" lan="vipcreat-dev_hint">敬请期待</div></div>',
                 'dev_notice', 350);
    },

    currentModel() {
      return window.zuvo_model || 'vimbo-v5-5';
    },

    drawModels() {
      const models = Array.isArray(window.zuvo_models) ? window.zuvo_models : [];
      $modelList.empty().append(models.map((model) => $('<div class="creat-list-item">')
        .attr('data-model', L.textOf(model)).toggleClass('active', model === window.zuvo_model)
        .text(L.textOf(model))));
      $modelBtn.text('🎵 ' + this.currentModel());
    },

    chooseModel(model) {
      if (!window.zuvo_models.some((entry) => L.textOf(entry) === model)) return;
      window.zuvo_model = model;
      window.edit_data.model = model;
      localStorage.setItem('zuvo_model', model);
      this.drawModels();
      $modelList.removeClass('open');
    },

    // ----- The submit lock ----------------------------------------------------------------------

    disableCreateBtn() {
      window.is_submit = 1;
      $btn.addClass('disabled');
      clearTimeout(window.submit_timer);
      window.submit_timer = setTimeout(() => window.enableCreateBtn(), kLockMs);
    },

    enableCreateBtn() {
      if (this.sending) return;
      window.is_submit = 0;
      clearTimeout(window.submit_timer);
      window.submit_timer = null;
      $btn.removeClass('disabled');
    },

    // ----- Submissions --------------------------------------------------------------------------

    // The road of a mode panel's submit flow. `flow` holds the panel's own parts: `prefix` (its
    // translation page), `check`, `askKey`, `confirm` ({ id, width, title, extra }), `saveFirst`,
    // `body(lyric)` and `rowTitle(lyric)`. Answers whether the confirmation was offered.
    async submit(flow) {
      if (flow.check && !flow.check()) return false;
      if (!await window.getZuvoApiKey()) {
        flow.askKey(() => this.submit(flow));
        return false;
      }
      this.confirm(flow);
      return true;
    },

    confirm(flow) {
      const say = (key) => flow.prefix + '-' + key;
      const id = win(t(flow.confirm.title),
                     '<div class="creat-confirm"><div class="creat-confirm-icon">🎵</div>' +
                     '<div class="creat-confirm-title" lan="' + say('confirm_title') + '"></div>' +
                     '<div class="creat-confirm-desc" lan="' + say('confirm_desc') + '"></div>' +
                     '<div class="creat-confirm-extra"></div>' +
                     '<div class="creat-confirm-buttons">' +
                     '<button type="button" class="creat-confirm-cancel" lan="' + say('cancel') + '"></button>' +
                     '<button type="button" class="creat-confirm-go" lan="' + say('confirm') + '"></button>' +
                     '</div></div>', flow.confirm.id, flow.confirm.width);
      const $win = $('#' + id);
      if (flow.confirm.extra) $win.find('.creat-confirm-extra').append(flow.confirm.extra());
      $win.on('click', '.creat-confirm-cancel', () => closeWin(id))
        .on('click', '.creat-confirm-go', () => {
          closeWin(id);
          this.send(flow);
        });
      return id;
    },

    // One confirmed submission. Skipped while another holds the lock; the lock is freed on every
    // outcome.
    async send(flow) {
      if (Number(window.is_submit) === 1 || this.sending) return false;
      this.disableCreateBtn();
      this.sending = true;
      try {
        await this.sendLocked(flow);
      } catch (error) {
        err(t(flow.prefix + '-create_failed') + ': ' + messageOf(error));
      } finally {
        this.sending = false;
        this.enableCreateBtn();
      }
      return true;
    },

    async sendLocked(flow) {
      const say = (key) => t(flow.prefix + '-' + key);
      if (flow.saveFirst && Number(window.lyric_need_save) === 1 && typeof window.saveLyric === 'function') {
        // The editor tells its own outcome; the song is sent either way.
        try {
          await window.saveLyric();
        } catch (error) {
          console.warn('saving the lyric before sending failed:', error);
        }
      }
      const lyric = typeof window.getLyricData === 'function' ? window.getLyricData() : null;
      const body = flow.body(isObject(lyric) ? lyric : { title: '', content: '' });
      const answer = await window.zuvoSend('url', body);
      if (!answer.ok) {
        if (answer.noKey) flow.askKey(null);
        else err(say('submit_failed') + ': ' + (answer.error || say('unknown_error')));
        return;
      }
      const read = L.submission(answer.body);
      if (read.error !== undefined) {
        err(say('submit_failed') + ': ' + read.error);
        return;
      }
      if (read.noTaskId) {
        err(say('no_task_id'));
        return;
      }
      await this.record(flow, read.taskId, body, lyric);
    },

    // The service has taken the task: from here every failure names its task id, so that the
    // paid task can still be imported.
    async record(flow, taskId, body, lyric) {
      const lyricId = L.rowId(window.lyric_id);
      if (lyricId > 0) {
        const fav = await callApi('update', 'lyrics', { fav: 1 }, 'WHERE id = ' + lyricId);
        if (fav.problem) warn(t('viplyricedit-update_failed') + ': ' + fav.problem);
      }
      const now = nowSeconds();
      const row = L.musicRow({ taskId, title: flow.rowTitle(isObject(lyric) ? lyric : {}), body, lyricId, now });
      const inserted = await callApi('insert', 'music', row);
      if (inserted.problem) {
        err(t(flow.prefix + '-save_failed') + ': ' + inserted.problem + ' (task_id: ' + taskId + ')');
        return;
      }
      msg(t(flow.prefix + '-submitted'));
      if (typeof window.startZuvoTask === 'function') window.startZuvoTask(inserted.answer.id);
    },
  };

  Object.assign(window, {
    creatPage: creat,
    enableCreateBtn: () => creat.enableCreateBtn(),
    disableCreateBtn: () => creat.disableCreateBtn(),
  });
  $(() => creat.init());
})();
