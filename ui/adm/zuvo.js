// The music-service editor: the two addresses and the model list of zuvo.json, and the service
// key in the credential store. This script runs again at every opening of the page.
(function () {
  'use strict';

  const ed = window.admEditors;
  const DEFAULT_MODELS = ['vimbo-v5-5', 'vimbo-v5', 'vimbo-v4-5-plus', 'vimbo-v4-5'];
  const tr = (key, fallback, params) => ed.tr('admzuvo.' + key, fallback, params);

  // The page shows three keys; the others the file holds (more addresses, folders, links) are
  // written back as they were read.
  function workingCopy(stored) {
    const text = (value) => (typeof value === 'string' ? value : '');
    return {
      url: text(stored && stored.url),
      task_url: text(stored && stored.task_url),
      model: stored && Array.isArray(stored.model) ? stored.model.slice() : DEFAULT_MODELS.slice(),
    };
  }

  const page = {
    root: null,
    stored: {},
    working: workingCopy(null),
    saved: workingCopy(null),
    changed: false,
    error: null,
    ended: false,
    saving: false,
    keyNumber: 0,

    DEFAULT_MODELS,
    workingCopy,

    init(root) {
      this.root = $(root);
      this.bindEvents();
      this.ready = this.load();
      this.checkApiKey();
    },

    async load() {
      const read = await ed.readFile('zuvo', 'object');
      if (this.ended) return;
      this.error = read.error ? ed.unreadable('zuvo', read.error) : null;
      if (this.error) err(this.error);
      this.stored = read.value || {};
      this.working = workingCopy(read.value);
      this.saved = ed.copy(this.working);
      this.changed = false;
      this.render();
    },

    bindEvents() {
      this.root.on('click', '[data-action]', (event) => {
        const action = $(event.currentTarget).attr('data-action');
        if (action === 'save') this.save();
        else if (action === 'reset') this.reset();
        else if (action === 'add') this.addModel();
        else if (action === 'key') this.openApiKeyDialog();
        else if (action === 'delete') this.deleteModel($(event.currentTarget).closest('[data-model]').data('model'));
      });
      this.root.on('input', '#zuvoUrl, #zuvoTaskUrl', () => this.onInput());
      this.root.on('keydown', '#zuvoNewModel', (event) => this.handleKeydown(event));
    },

    destroy() {
      this.ended = true;
      if (this.root) this.root.off();
      this.root = null;
    },

    setChanged(changed) {
      this.changed = changed;
      if (this.root) this.root.find('#zuvoSave').toggleClass('need-save', changed);
    },

    render() {
      if (!this.root) return;
      this.root.find('#zuvoError').prop('hidden', !this.error).text(this.error || '');
      this.root.find('#zuvoUrl').val(this.working.url);
      this.root.find('#zuvoTaskUrl').val(this.working.task_url);
      this.renderModels();
      this.setChanged(this.changed);
    },

    renderModels() {
      const list = this.root.find('#zuvoModels').empty();
      for (const model of this.working.model) {
        const builtIn = DEFAULT_MODELS.includes(model);
        const row = $('<div class="ed-row ed-model">').data('model', model).attr('data-model', ed.textOf(model)).append(
          $('<span class="ed-grow">').text(ed.textOf(model)),
          $('<span class="ed-badge">').text(builtIn ? tr('default', '默认') : tr('custom', '自定义')));
        if (!builtIn) row.append($('<button type="button" class="ed-del" data-action="delete">').text('✕'));
        list.append(row);
      }
    },

    onInput() {
      this.working.url = String(this.root.find('#zuvoUrl').val()).trim();
      this.working.task_url = String(this.root.find('#zuvoTaskUrl').val()).trim();
      this.setChanged(true);
    },

    handleKeydown(event) {
      if (!ed.isPlainEnter(event)) return;
      event.preventDefault();
      this.addModel();
    },

    addModel() {
      const field = this.root.find('#zuvoNewModel');
      const model = String(field.val()).trim();
      if (!model) {
        warn(tr('model_empty', '请输入模型名称'));
        return;
      }
      if (this.working.model.includes(model)) {
        warn(tr('model_exists', '模型已存在'));
        return;
      }
      this.working.model.push(model);
      field.val('');
      this.setChanged(true);
      this.renderModels();
      msg(tr('model_added', '已添加模型: ') + model);
    },

    deleteModel(model) {
      if (DEFAULT_MODELS.includes(model)) {
        warn(tr('default_no_delete', '默认模型不能删除'));
        return;
      }
      const at = this.working.model.indexOf(model);
      if (at < 0) return;
      this.working.model.splice(at, 1);
      this.setChanged(true);
      this.renderModels();
    },

    reset() {
      if (!this.changed) return;
      this.working = ed.copy(this.saved);
      this.changed = false;
      this.render();
      msg(ed.tr('admmodels.reset_done', '已重置'));
    },

    async save() {
      if (this.error) {
        err(this.error);
        return;
      }
      if (!this.changed) {
        msg(tr('no_changes', '没有需要保存的更改'));
        return;
      }
      if (this.saving) return;
      this.saving = true;
      const shown = ed.copy(this.working);
      const whole = Object.assign({}, this.stored, shown);
      const ok = await config_save('zuvo', whole);
      this.saving = false;
      if (!ok) {
        err(tr('save_failed', '保存失败'));
        return;
      }
      this.stored = whole;
      this.saved = shown;
      this.setChanged(!ed.same(shown, this.working));
      msg(tr('save_success', '保存成功'));
    },

    async checkApiKey() {
      const number = ++this.keyNumber;
      const key = await getZuvoApiKey();
      if (number !== this.keyNumber || !this.root) return;
      this.root.find('#zuvoKeyBtn').toggleClass('ed-set', Boolean(key))
        .text(key ? tr('key_set', '🔑 已设置') : tr('set_key', '🔑 设置 Key'));
    },

    async openApiKeyDialog() {
      const body = '<div class="ed-keybox"><div class="ed-muted">' + escapeHtml(tr('apikey_label', 'Zuvo API Key')) +
        '</div><input type="password" class="ed-field ed-key-input" style="width:100%">' +
        '<div class="ed-muted ed-key-hint"></div>' +
        '<div class="ed-row"><button type="button" class="adm-btn ed-key-cancel"></button>' +
        '<button type="button" class="adm-btn adm-btn-primary ed-key-save"></button></div></div>';
      const stored = await getZuvoApiKey();
      win(tr('apikey_title', '设置 Zuvo API Key'), body, 'zuvoApiKeyDialog', 400);
      if (!await winReady('zuvoApiKeyDialog')) return;
      const box = $('#zuvoApiKeyDialog');
      box.find('.ed-key-input').attr('placeholder', tr('apikey_placeholder', '请输入 Zuvo API Key')).val(stored);
      box.find('.ed-key-hint').text(tr('apikey_hint', 'API Key 将保存在本地，用于 Zuvo 音乐生成'));
      box.find('.ed-key-cancel').text(tr('cancel', '取消')).on('click', () => closeWin('zuvoApiKeyDialog'));
      box.find('.ed-key-save').text(tr('confirm', '保存')).on('click', () => this.saveApiKey());
    },

    async saveApiKey() {
      const key = String($('#zuvoApiKeyDialog .ed-key-input').val() || '').trim();
      if (!await setZuvoApiKey(key)) {
        err('API Key 保存失败：凭据存储拒绝了此操作');
        return;
      }
      closeWin('zuvoApiKeyDialog');
      this.checkApiKey();
      msg(tr('apikey_saved', 'API Key 已保存'));
    },
  };

  window.zuvoPage = page;
  $(() => page.init($('#admZuvo')));
})();
