// The language-model editor: one card per entry of llm.json, the keys in the credential store.
// This script runs again at every opening of the page.
(function () {
  'use strict';

  const ed = window.admEditors;
  const kIcons = ['🤖', '🧠', '⚡', '🎭', '🎵', '💎', '🌟', '🔥', '💡', '🎯', '🚀', '🔮', '⭐', '🌈', '🎪', '🎨',
                  '🦾', '🧬', '👾', '🤴', '👸', '🧙', '🧚', '🦸'];
  const kApiKinds = [['openai', 'OpenAI'], ['anthropic', 'Anthropic'], ['google', 'Google'], ['custom', '自定义']];
  const kTextFields = [
    ['id', 'apikey_id', 'placeholder_id', 'unique_hint'],
    ['model', 'model_api_value', 'placeholder_model', 'model_api_hint'],
    ['name', 'model_display_name', 'placeholder_name'],
    ['api_url', 'api_url', 'placeholder_api_url'],
    ['url', 'official_url', 'placeholder_official_url'],
    ['thinking', 'thinking_param', 'placeholder_thinking'],
    ['icon', 'icon', 'placeholder_icon'],
  ];
  const kOpenAiPlatform = 'https://platform.openai.com/api-keys';
  const tr = (key, fallback, params) => ed.tr('admmodels.' + key, fallback, params);
  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

  const page = {
    root: null,
    models: [],
    saved: [],
    changed: false,
    error: null,
    ended: false,
    renderNumber: 0,
    saving: false,

    init(root) {
      this.root = $(root);
      this.bindEvents();
      this.ready = this.load();
    },

    async load() {
      const read = await ed.readFile('llm', 'array');
      if (this.ended) return;
      this.error = read.error ? ed.unreadable('llm', read.error) : null;
      if (this.error) err(this.error);
      this.models = read.value || [];
      this.saved = ed.copy(this.models);
      this.changed = false;
      this.render();
    },

    bindEvents() {
      const root = this.root;
      root.on('click', '[data-action]', (event) => {
        const action = $(event.currentTarget).attr('data-action');
        const index = Number($(event.currentTarget).closest('[data-index]').attr('data-index'));
        if (action === 'save') this.saveAll();
        else if (action === 'reset') this.resetAll();
        else if (action === 'add') this.addModel();
        else if (action === 'delete') this.deleteModel(index);
        else if (action === 'key') this.openApiKeyDialog(index);
        else if (action === 'icon') this.openIconPicker(index, event.currentTarget);
      });
      root.on('input change', '[data-field]', (event) => {
        const index = Number($(event.target).closest('[data-index]').attr('data-index'));
        const field = $(event.target).attr('data-field');
        if (field === 'parameters') {
          if (event.type === 'change') this.onParametersChange(index, $(event.target).val());
        } else if (event.type === 'input' || field === 'api') {
          this.onFieldChange(index, field, $(event.target).val());
        }
      });
      $(document).off('click.modelsPage').on('click.modelsPage', (event) => {
        if (!$(event.target).closest('.ed-picker, .ed-icon').length) this.closeIconPicker();
      });
    },

    destroy() {
      this.ended = true;
      $(document).off('click.modelsPage');
      this.closeIconPicker();
      if (this.root) this.root.off();
      this.root = null;
    },

    setChanged(changed) {
      this.changed = changed;
      if (this.root) this.root.find('#modelsSave').toggleClass('need-save', changed);
    },

    render() {
      if (!this.root) return;
      const number = ++this.renderNumber;
      this.root.find('#modelsError').prop('hidden', !this.error).text(this.error || '');
      this.root.find('#modelsCount').text(tr('model_count', '{count} 个模型', { count: this.models.length }));
      const list = this.root.find('#modelsList').empty();
      this.models.forEach((entry, index) => list.append(this.card(entry, index)));
      this.setChanged(this.changed);
      this.models.forEach((entry, index) => {
        if (!isObject(entry)) return;
        getApiKey(ed.textOf(entry.id)).then((key) => {
          if (number !== this.renderNumber || !this.root) return;
          this.root.find('[data-index="' + index + '"] [data-action="key"]')
            .toggleClass('ed-set', Boolean(key)).text(key ? tr('key_set', '🔑 已设置') : tr('set_key', '🔑 设置 Key'));
        });
      });
    },

    card(entry, index) {
      const model = isObject(entry) ? entry : {};
      const head = $('<div class="ed-card-head">').append(
        $('<span class="ed-icon" data-action="icon">').text(ed.textOf(model.icon) || '🧠'),
        $('<div class="ed-grow">').append(
          $('<div class="ed-name" dir="auto">').text(ed.textOf(model.name) || tr('unnamed', '未命名模型')),
          $('<div class="ed-muted ed-id">').text('ID: ' + (ed.textOf(model.id) || '-'))),
        $('<button type="button" class="adm-btn" data-action="key">').text(tr('set_key', '🔑 设置 Key')),
        $('<button type="button" class="adm-btn adm-btn-danger" data-action="delete">').text(tr('delete', '🗑️ 删除')));
      const grid = $('<div class="ed-grid">');
      for (const [field, label, placeholder, hint] of kTextFields) {
        const value = field === 'icon' ? ed.textOf(model.icon) || '🤖' : ed.textOf(model[field]);
        const input = $('<input type="text">').attr({ 'data-field': field, placeholder: tr(placeholder, '') }).val(value);
        const caption = $('<span>').text(tr(label, label));
        if (hint) caption.append(' ', $('<span class="ed-muted">').text(tr(hint, '')));
        grid.append($('<label>').append(caption, input));
        if (field === 'name') {
          const select = $('<select data-field="api">');
          for (const [value, text] of kApiKinds) select.append($('<option>').attr('value', value).text(text));
          select.val(kApiKinds.some(([value]) => value === model.api) ? model.api : 'openai');
          grid.append($('<label>').append($('<span>').text(tr('api_type', 'API 类型')), select));
        }
      }
      const parameters = model.parameters === undefined ? '{}' : JSON.stringify(model.parameters, null, 2);
      grid.append($('<label class="ed-wide">').append(
        $('<span>').text(tr('extra_params', '额外参数 (parameters)')),
        $('<textarea rows="4" data-field="parameters">').attr('placeholder', tr('placeholder_params', '')).val(parameters)));
      return $('<div class="ed-card">').attr('data-index', index).append(head, grid);
    },

    onFieldChange(index, field, value) {
      const entry = this.models[index];
      if (!isObject(entry)) return;
      entry[field] = value;
      this.setChanged(true);
      const card = this.root.find('[data-index="' + index + '"]');
      if (field === 'name') card.find('.ed-name').text(value || tr('unnamed', '未命名模型'));
      if (field === 'id') card.find('.ed-id').text('ID: ' + (value || '-'));
      if (field === 'icon') card.find('.ed-icon').text(value || '🤖');
    },

    // Only a JSON object is a set of request parameters; anything else leaves them as they were.
    onParametersChange(index, text) {
      const entry = this.models[index];
      if (!isObject(entry)) return;
      let value = {};
      if (String(text).trim() !== '') {
        try {
          value = JSON.parse(text);
        } catch (error) {
          value = undefined;
        }
      }
      if (!isObject(value)) {
        warn(tr('json_error', '参数 JSON 格式错误'));
        return;
      }
      entry.parameters = value;
      this.setChanged(true);
    },

    openIconPicker(index, icon) {
      this.closeIconPicker();
      const place = $(icon).offset();
      // The picker hangs below the icon and opens towards the card's inside: rightwards in a
      // left-to-right page, leftwards in a mirrored one, where the icon sits at the right edge.
      const side = document.documentElement.dir === 'rtl'
        ? { right: document.documentElement.clientWidth - place.left - $(icon).outerWidth() }
        : { left: place.left };
      const picker = $('<div class="ed-picker" id="modelsIconPicker">')
        .css({ ...side, top: place.top + $(icon).outerHeight() + 8 });
      for (const choice of kIcons) {
        picker.append($('<span>').text(choice).on('click', () => this.selectIcon(index, choice)));
      }
      $(document.body).append(picker);
    },

    closeIconPicker() {
      $('#modelsIconPicker').remove();
    },

    selectIcon(index, icon) {
      this.closeIconPicker();
      if (!isObject(this.models[index])) return;
      this.models[index].icon = icon;
      this.setChanged(true);
      this.render();
    },

    addModel() {
      this.models.push({
        id: 'new-model-' + Date.now(), name: tr('new_model', '新模型'), icon: '🧠', api: 'openai', model: '',
        url: kOpenAiPlatform, thinking: '', parameters: {},
      });
      this.setChanged(true);
      this.render();
      const region = this.root.closest('.adm-page');
      region.stop().animate({ scrollTop: region.prop('scrollHeight') }, 300);
    },

    deleteModel(index) {
      if (index < 0 || index >= this.models.length) return;
      if (!window.confirm(tr('confirm_delete', '确定要删除这个模型吗？'))) return;
      this.models.splice(index, 1);
      this.setChanged(true);
      this.render();
    },

    // Ids are compared as the rest of the program reads them, without their outer blanks.
    checkIds() {
      const seen = new Set();
      for (let i = 0; i < this.models.length; i++) {
        const id = isObject(this.models[i]) ? ed.textOf(this.models[i].id).trim() : '';
        if (!id) return tr('id_empty', '第 {index} 个模型的 ID 不能为空', { index: i + 1 });
        if (seen.has(id)) return tr('id_duplicate', 'ID "{id}" 重复，请检查', { id: isolate(id) });
        seen.add(id);
      }
      return null;
    },

    async saveAll() {
      if (this.error) {
        err(this.error);
        return;
      }
      const problem = this.checkIds();
      if (problem) {
        err(problem);
        return;
      }
      if (this.saving) return;
      this.saving = true;
      const saving = ed.copy(this.models);
      const ok = await config_save('llm', saving);
      this.saving = false;
      if (!ok) {
        err(tr('save_failed', '保存失败'));
        return;
      }
      this.saved = saving;
      this.setChanged(!ed.same(saving, this.models));
      msg(tr('save_success', '保存成功'));
    },

    resetAll() {
      if (!this.changed) return;
      this.models = ed.copy(this.saved);
      this.changed = false;
      this.render();
      msg(tr('reset_done', '已重置'));
    },

    async openApiKeyDialog(index) {
      const entry = this.models[index];
      if (!isObject(entry)) return;
      const id = ed.textOf(entry.id);
      const body = '<div class="ed-keybox"><div class="ed-muted">' + escapeHtml(tr('model_name', '模型名称')) +
        '</div><div class="ed-key-name"></div><div class="ed-muted">API Key</div>' +
        '<input type="password" class="ed-field ed-key-input" style="width:100%">' +
        '<div class="ed-key-link" hidden>' + escapeHtml(tr('official_url', '官方地址')) + '：<a href="#"></a></div>' +
        '<div class="ed-row"><button type="button" class="adm-btn ed-key-cancel"></button>' +
        '<button type="button" class="adm-btn adm-btn-primary ed-key-save"></button></div></div>';
      // The stored key is in the field before the user can type.
      const stored = await getApiKey(id);
      win(tr('set_apikey', '设置 API Key'), body, 'apiKeyDialog', 400);
      if (!await winReady('apiKeyDialog')) return;
      const box = $('#apiKeyDialog');
      box.find('.ed-key-name').text(ed.textOf(entry.name) || '未命名');
      box.find('.ed-key-input').attr('placeholder', tr('apikey_placeholder', '请输入 API Key')).val(stored);
      box.find('.ed-key-cancel').text(tr('cancel', '取消')).on('click', () => closeWin('apiKeyDialog'));
      box.find('.ed-key-save').text(tr('confirm', '保存')).on('click', () => this.saveApiKey(id));
      if (ed.isWebLink(entry.url)) {
        box.find('.ed-key-link').prop('hidden', false).find('a').text(tr('get_apikey', '获取 API Key →'))
          .on('click', (event) => { event.preventDefault(); ed.openLink(entry.url); });
      }
    },

    async saveApiKey(id) {
      const box = $('#apiKeyDialog');
      const key = String(box.find('.ed-key-input').val() || '').trim();
      if (!await setApiKey(id, key)) {
        err('API Key 保存失败：凭据存储拒绝了此操作');
        return;
      }
      closeWin('apiKeyDialog');
      this.render();
      msg(tr('apikey_saved', 'API Key 已保存'));
    },
  };

  window.modelsPage = page;
  $(() => page.init($('#admModels')));
})();
