// The option editor: one card per option file (maps key → label, or lists of values), each
// saved on its own. This script runs again at every opening of the page.
(function () {
  'use strict';

  const ed = window.admEditors;
  const kFiles = ['style', 'atmosphere', 'mood', 'instrument', 'gender', 'love_text', 'lyric'];
  const kLists = new Set(['love_text', 'lyric']);
  const kIcons = { style: '🎨', atmosphere: '🌅', mood: '😊', instrument: '🎸', gender: '👤', love_text: '💝', lyric: '🏷️' };
  const tr = (key, fallback, params) => ed.tr('admconfig.' + key, fallback, params);
  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

  // The entries a card lists: [key or index, value].
  function entriesOf(value) {
    return Array.isArray(value) ? value.map((item, index) => [index, item]) : Object.entries(value);
  }

  const page = {
    root: null,
    // name → { working, saved, changed, error, saving }
    files: {},
    editing: null,
    ended: false,

    filterKey: ed.filterKey,

    init(root) {
      this.root = $(root);
      this.bindEvents();
      this.ready = this.load();
    },

    async load() {
      const files = {};
      for (const name of kFiles) {
        const read = await ed.readFile(name, kLists.has(name) ? (name === 'love_text' ? 'either' : 'array') : 'object');
        if (this.ended) return;
        if (read.missing) continue;
        if (read.error) {
          files[name] = { error: ed.unreadable(name, read.error) };
          err(files[name].error);
          continue;
        }
        // An older form of the word list is an object; its words are its values.
        const value = isObject(read.value) && name === 'love_text' ? Object.values(read.value) : read.value;
        files[name] = { working: value, saved: ed.copy(value), changed: false, error: null, saving: false };
      }
      this.files = files;
      this.render();
    },

    bindEvents() {
      const card = (event) => $(event.currentTarget).closest('[data-file]').attr('data-file');
      this.root.on('click', '[data-action]', (event) => {
        event.stopPropagation();
        const name = card(event);
        const action = $(event.currentTarget).attr('data-action');
        const at = $(event.currentTarget).closest('[data-entry]').attr('data-entry');
        if (action === 'save') this.saveConfig(name);
        else if (action === 'reset') this.resetConfig(name);
        else if (action === 'add') this.addItem(name);
        else if (action === 'close') this.closeEditor();
        else if (action === 'delete') this.deleteItem(name, at);
      });
      this.root.on('click', '.ed-item[data-entry]', (event) => this.editItem(card(event), $(event.currentTarget).attr('data-entry')));
      this.root.on('input', '.ed-edit-value', (event) => this.onEditorInput($(event.target).val()));
      this.root.on('keydown', '.ed-add-key, .ed-add-value', (event) => this.handleAddKeydown(event, card(event)));
      this.root.on('input compositionend', '.ed-add-key', (event) => this.filterKeyInput(event));
    },

    destroy() {
      this.ended = true;
      if (this.root) this.root.off();
      this.root = null;
    },

    render() {
      if (!this.root) return;
      const cards = this.root.find('#configCards').empty();
      for (const name of kFiles) if (this.files[name]) cards.append(this.card(name));
    },

    card(name) {
      const file = this.files[name];
      const box = $('<div class="ed-card">').attr('data-file', name);
      const head = $('<div class="ed-card-head">').append(
        $('<span class="ed-icon">').text(kIcons[name] || '📄'),
        $('<span class="ed-grow">').text(name + '.json'));
      box.append(head);
      if (file.error) {
        box.append($('<div class="ed-error">').text(file.error));
        return box;
      }
      const entries = entriesOf(file.working);
      head.append(
        $('<span class="ed-muted ed-count">').text(entries.length + ' ' + ed.tr('action.xxx', '项')),
        $('<button type="button" class="adm-btn" data-action="reset">').toggleClass('ed-dim', !file.changed)
          .text(ed.tr('admmodels.reset', '↺ 重置')),
        $('<button type="button" class="adm-btn adm-btn-primary" data-action="save">').toggleClass('need-save', file.changed)
          .text(tr('save', '💾 保存')));
      const items = $('<div class="ed-items">');
      if (!entries.length) items.append($('<div class="ed-muted">').text(tr('no_data', '暂无数据，请添加')));
      for (const [key, value] of entries) {
        const shown = Array.isArray(file.working) ? ed.textOf(value) : key + ': ' + ed.textOf(value);
        const editing = this.editing && this.editing.name === name && String(this.editing.at) === String(key);
        items.append($('<span class="ed-item">').attr('data-entry', String(key)).toggleClass('active', Boolean(editing)).append(
          $('<span class="ed-text">').text(shown), $('<button type="button" class="ed-del" data-action="delete">').text('✕')));
      }
      box.append(items);
      if (this.editing && this.editing.name === name) box.append(this.panel(file));
      const add = $('<div class="ed-row">');
      if (!Array.isArray(file.working)) {
        add.append($('<input type="text" class="ed-field ed-key-field ed-add-key">').attr('placeholder', tr('key_placeholder', '键(key)')),
                   $('<input type="text" class="ed-field ed-grow ed-add-value">').attr('placeholder', tr('value_placeholder', '值(value)')));
      } else {
        add.append($('<input type="text" class="ed-field ed-grow ed-add-value">').attr('placeholder', tr('input_placeholder', '输入值...')));
      }
      add.append($('<button type="button" class="adm-btn" data-action="add">').text(ed.tr('index.add', '添加')));
      return box.append(add);
    },

    panel(file) {
      const at = this.editing.at;
      const panel = $('<div class="ed-panel">').append($('<div class="ed-card-head">').append(
        $('<span class="ed-grow">').text(tr('edit', '编辑')), $('<button type="button" class="ed-del" data-action="close">').text('✕')));
      if (!Array.isArray(file.working)) {
        panel.append($('<label class="ed-row">').append('Key:', $('<input type="text" class="ed-field ed-grow" disabled>').val(at)));
      }
      return panel.append($('<label class="ed-row">').append('Value:',
        $('<input type="text" class="ed-field ed-grow ed-edit-value">').val(ed.textOf(file.working[at]))));
    },


    editItem(name, at) {
      const file = this.files[name];
      if (!file || file.error) return;
      this.editing = { name, at: Array.isArray(file.working) ? Number(at) : at };
      this.render();
      this.root.find('.ed-edit-value').trigger('focus');
    },

    closeEditor() {
      this.editing = null;
      this.render();
    },

    // Typing replaces the value as it stands; only the entry's text is redrawn, never the field.
    onEditorInput(text) {
      if (!this.editing) return;
      const { name, at } = this.editing;
      const file = this.files[name];
      file.working[at] = text;
      file.changed = true;
      const card = this.root.find('[data-file="' + name + '"]');
      card.find('.ed-item').filter((_, item) => item.getAttribute('data-entry') === String(at)).find('.ed-text')
        .text(Array.isArray(file.working) ? text : at + ': ' + text);
      card.find('[data-action="save"]').addClass('need-save');
      card.find('[data-action="reset"]').removeClass('ed-dim');
    },

    deleteItem(name, at) {
      const file = this.files[name];
      if (!file || file.error) return;
      if (Array.isArray(file.working)) file.working.splice(Number(at), 1);
      else delete file.working[at];
      if (this.editing && this.editing.name === name) this.editing = null;
      file.changed = true;
      this.render();
    },

    addItem(name) {
      const file = this.files[name];
      if (!file || file.error) return;
      const card = this.root.find('[data-file="' + name + '"]');
      const valueField = card.find('.ed-add-value');
      if (Array.isArray(file.working)) {
        const value = String(valueField.val()).trim();
        if (!value) {
          warn(tr('value_empty', '请输入值'));
          return;
        }
        file.working.push(value);
      } else {
        const keyField = card.find('.ed-add-key');
        const typed = String(keyField.val()).trim();
        if (!typed) {
          warn(tr('key_empty', '请输入键'));
          return;
        }
        const key = ed.filterKey(typed);
        if (key !== typed) warn(tr('key_filtered', '键名已自动过滤特殊符号'));
        if (!key) {
          err(tr('key_empty', '键名不能为空'));
          return;
        }
        const value = String(valueField.val()).trim();
        if (!value) {
          warn(tr('value_empty', '请输入值'));
          return;
        }
        if (Object.prototype.hasOwnProperty.call(file.working, key)) warn(tr('key_exists', '键名已存在，将覆盖原值'));
        file.working[key] = value;
      }
      file.changed = true;
      this.render();
    },

    handleAddKeydown(event, name) {
      if (!ed.isPlainEnter(event)) return;
      event.preventDefault();
      this.addItem(name);
    },

    // Characters a key cannot hold go at once; while an input method composes, they wait.
    filterKeyInput(event) {
      if (event.type === 'input' && event.originalEvent && event.originalEvent.isComposing) return;
      const field = event.target;
      const kept = ed.filterKey(field.value);
      if (kept === field.value) return;
      field.value = kept;
      field.title = '特殊符号已自动删除';
    },

    resetConfig(name) {
      const file = this.files[name];
      if (!file || file.error || !file.changed) return;
      file.working = ed.copy(file.saved);
      file.changed = false;
      if (this.editing && this.editing.name === name) this.editing = null;
      this.render();
      msg('已重置为原始数据');
    },

    async saveConfig(name) {
      const file = this.files[name];
      if (!file) return;
      if (file.error) {
        err(file.error);
        return;
      }
      if (!file.changed) {
        msg(tr('no_changes', '没有需要保存的更改'));
        return;
      }
      if (file.saving) return;
      file.saving = true;
      const saving = ed.copy(file.working);
      const ok = await config_save(name, saving);
      file.saving = false;
      if (!ok) {
        err(tr('save_failed', '保存失败'));
        return;
      }
      file.saved = saving;
      file.changed = !ed.same(saving, file.working);
      if (this.root) this.render();
      msg(tr('save_success', '{file}.json 保存成功', { file: name }));
    },
  };

  window.configPage = page;
  $(() => page.init($('#admConfig')));
})();
