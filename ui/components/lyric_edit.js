// The lyric editor: one lyric's title and numbered lines, saving (by hand, after a pause in
// typing, on close), export to a text file, deletion and the favourite mark; then the tag list,
// the style, the lyric's songs and generation.
//
// Every opening runs this script again and makes a new page object. Whatever one opening
// started (timers, saves, answers) acts only for that opening: an editor that is gone writes
// nothing on its own, and the lyric it holds is closed only through `closeEditor`, which saves
// unsaved edits first.
(function () {
  'use strict';

  const kAutoSaveDelay = 30000;
  const kExportName = /[\\/:*?"<>|]/g;
  const { call, prefixed } = window.lyricTextHelpers;

  const callIfDefined = (name, ...args) => {
    if (typeof window[name] !== 'function') return undefined;
    try {
      return Promise.resolve(window[name](...args)).catch((error) => console.warn(name + ' failed:', error));
    } catch (error) {
      console.warn(name + ' failed:', error);
      return undefined;
    }
  };

  // ----- Pure helpers (no DOM) ------------------------------------------------------------------

  const lyricText = {
    // Characters of a line without white space and without one leading bracket group.
    lineCount(line) {
      return textOf(line).replace(/\s/g, '').replace(/^\[[^\]]*\]/, '').length;
    },

    // A text column read with the prefix, back to what is stored; NULL reads as empty.
    storedText: window.lyricTextHelpers.storedText,

    // Stored content is the lyric itself, or an object whose `text` member holds it.
    contentOf(stored) {
      if (/^\s*\{/.test(stored)) {
        try {
          const parsed = JSON.parse(stored);
          if (parsed && typeof parsed === 'object' && Object.prototype.hasOwnProperty.call(parsed, 'text')) {
            return textOf(parsed.text);
          }
        } catch (error) {
          // Not JSON after all: the text is the lyric.
        }
      }
      return stored;
    },

    pastedLines: window.lyricTextHelpers.pastedLines,

    exportText(title, style, content) {
      return '标题: ' + title + '\n风格: ' + (style || '无') + '\n\n--- 歌词内容 ---\n\n' + content;
    },

    // A cut through a surrogate pair drops its lone first half; a title with nothing left
    // would give a hidden file, so it is named as untitled.
    exportFileName(title) {
      let stem = textOf(title).replace(kExportName, '').replace(/\s+/g, '_')
        .replace(/[\x00-\x1f\x7f]/g, '').slice(0, 50);
      if (/[\ud800-\udbff]$/.test(stem)) stem = stem.slice(0, -1);
      return (stem || '未命名') + '.lyric';
    },
  };

  const page = {
    root: null,
    $root: null,
    $lines: null,
    $title: null,

    lyricId: 0,
    storedAtOpen: false,
    opened: false,
    destroyed: false,
    // Lines in order, as { key, text }.
    lyricItems: [],
    currentLineKey: null,
    needSave: 0,
    // Counts edits, so that a save finishing after more typing leaves the lyric unsaved.
    edits: 0,
    // One save runs at a time; the next waits for it, so a new lyric is inserted once.
    saveQueue: Promise.resolve(true),
    favQueue: Promise.resolve(null),
    autoSave: null,
    closing: null,
    styleText: '',

    lyricText,

    // ----- Lifetime -----------------------------------------------------------------------------

    init(root) {
      this.root = root;
      this.$root = $(root);
      this.$lines = this.$root.find('.le-lines');
      this.$title = this.$root.find('#lyricTitle');
      this.bindEvents();
    },

    isCurrent() {
      return !this.destroyed && window.lyricEditPage === this && document.contains(this.root);
    },

    // The globals the lyric list shares follow the editor on screen only.
    setLyricId(id) {
      this.lyricId = id;
      if (this.isCurrent()) window.lyric_id = id;
    },

    setNeedSave(value) {
      this.needSave = value;
      if (this.isCurrent()) window.lyric_need_save = value;
      this.$root.find('.le-save').toggleClass('unsaved', value === 1);
    },

    bindEvents() {
      const keyOf = (event) => $(event.currentTarget).closest('.le-line').attr('data-key');
      this.$root.off('.lyricEdit')
        .on('focusin.lyricEdit', '.le-line-input', (event) => this.setAnchor(keyOf(event)))
        .on('input.lyricEdit', '.le-line-input', (event) => {
          this.showCount($(event.currentTarget).closest('.le-line'));
          this.markNeedSave();
        })
        .on('focusout.lyricEdit', '.le-line-input', (event) => this.updateLine(keyOf(event)))
        .on('keydown.lyricEdit', '.le-line-input', (event) => this.handleLineKeydown(event))
        .on('paste.lyricEdit', '.le-line-input', (event) => this.handlePaste(event))
        .on('input.lyricEdit', '#lyricTitle', () => this.markNeedSave())
        .on('click.lyricEdit', '.le-save', () => this.saveLyricManual())
        .on('click.lyricEdit', '.le-fav', () => this.toggleFavourite())
        .on('click.lyricEdit', '.le-export', () => this.exportLyric())
        .on('click.lyricEdit', '.le-delete', () => this.deleteLyricConfirm())
        .on('click.lyricEdit', '.le-close', () => this.closeEditor());
      this.$lines.sortable({
        axis: 'y',
        items: '> .le-line',
        handle: '.le-line-count',
        placeholder: 'le-line-placeholder',
        tolerance: 'pointer',
        update: () => this.onReorder(),
      });
    },

    // Opens once the shared start-up has run: the stored row, or one empty line for a new lyric.
    async open() {
      if (!this.isCurrent()) return;
      const id = Number(window.lyric_id);
      this.setLyricId(isRowId(id) ? id : 0);
      this.setNeedSave(0);
      this.storedAtOpen = this.lyricId > 0;
      this.loadMyTags();
      let lines = [''];
      if (this.storedAtOpen) {
        this.$root.find('.le-fav, .le-export, .le-delete').prop('hidden', false);
        const row = await this.readRow(this.lyricId);
        if (!this.isCurrent()) return;
        if (!row) {
          this.closeNow();
          return;
        }
        this.$title.val(row.title);
        this.styleText = row.style;
        this.markFav(row.fav);
        lines = row.content.split('\n');
      }
      this.lyricItems = lines.map((text, i) => ({ key: 'item_' + (i + 1), text }));
      this.renderLyricLines();
      this.renderStyle();
      this.loadLyricMusic();
      lan_init(this.root);
      this.$root.removeClass('le-opening');
      this.opened = true;
    },

    async readRow(id) {
      const answer = await call('list', 'SELECT id, ' + ['title', 'content', 'style'].map(prefixed).join(', ') +
                                ', fav FROM lyrics WHERE id = ' + id);
      let problem = failureOf(answer);
      const row = problem ? null : Object.values(answer.list || {})[0];
      if (!problem && !row) problem = '歌词不存在';
      if (problem) {
        err(t('action-load_lyric_false') + ': ' + problem);
        return null;
      }
      return {
        title: lyricText.storedText(row.title),
        content: lyricText.contentOf(lyricText.storedText(row.content)),
        style: lyricText.storedText(row.style),
        fav: Number(row.fav) === 1 ? 1 : 0,
      };
    },

    destroy() {
      if (this.destroyed) return;
      // Edits of an editor removed without its close are still saved, from what it showed.
      const leftUnsaved = this.opened && this.needSave === 1 && document.contains(this.root)
        ? this.readFields() : null;
      this.destroyed = true;
      this.cancelAutoSave();
      this.destroySide();
      if (this.$lines.sortable('instance')) this.$lines.sortable('destroy');
      this.$root.off('.lyricEdit');
      if (leftUnsaved) this.save(leftUnsaved);
    },

    // ----- Lines ------------------------------------------------------------------------------

    renderLyricLines() {
      const placeholder = t('action.input_lyric');
      const rows = this.lyricItems.map((item, i) => {
        const row = $('<div class="le-line">').attr('data-key', item.key).append(
          $('<span class="le-line-num">').text(i + 1),
          $('<input type="text" class="le-line-input" dir="auto">').attr('placeholder', placeholder).val(item.text),
          $('<span class="le-line-count">'));
        row.toggleClass('active', item.key === this.currentLineKey);
        this.showCount(row);
        return row;
      });
      this.$lines.empty().append(rows);
    },

    showCount(row) {
      const count = lyricText.lineCount(row.find('.le-line-input').val());
      row.find('.le-line-count').text(count ? String(count) : '');
    },

    rowOf(key) {
      return this.$lines.children('.le-line').filter((_, element) => element.getAttribute('data-key') === key);
    },

    indexOf(key) {
      return this.lyricItems.findIndex((item) => item.key === key);
    },

    // The inputs hold the texts; the map follows them (and their order) before it changes.
    syncFromInputs() {
      const rows = this.$lines.children('.le-line');
      if (!rows.length) return;
      this.lyricItems = rows.map((_, element) => ({
        key: element.getAttribute('data-key'),
        text: $(element).find('.le-line-input').val(),
      })).get();
    },

    // Keys from the current time; two lines made in the same millisecond still get their own.
    newKeys(count, together) {
      const taken = new Set(this.lyricItems.map((item) => item.key));
      for (let now = Date.now(); ; now++) {
        const keys = Array.from({ length: count },
                                (_, i) => 'item_' + now + (together ? '_' + i : ''));
        if (keys.every((key) => !taken.has(key))) return keys;
      }
    },

    setAnchor(key) {
      this.currentLineKey = key;
      this.$lines.children('.le-line').removeClass('active');
      this.rowOf(key).addClass('active');
    },

    // A line that a key made or moved to takes the focus at once, so that the keys typed right
    // after go into it.
    focusLine(key, caret) {
      const input = this.rowOf(key).find('.le-line-input')[0];
      if (!input) return;
      input.focus();
      const at = caret === 'end' ? input.value.length : 0;
      input.setSelectionRange(at, at);
    },

    // Leaving a line keeps its text and starts the pause before the auto-save.
    updateLine(key) {
      const row = this.rowOf(key);
      const index = this.indexOf(key);
      if (!row.length || index < 0) return;
      this.lyricItems[index].text = row.find('.le-line-input').val();
      this.showCount(row);
      this.startAutoSaveTimer();
    },

    // Lines made after `afterKey` (at the end when there is no such line); one line gets a key
    // of the time, several made together the time and their index. Answers the new keys.
    insertLines(texts, afterKey) {
      this.syncFromInputs();
      const anchor = afterKey ? this.indexOf(afterKey) : -1;
      const position = anchor >= 0 ? anchor + 1 : this.lyricItems.length;
      const keys = this.newKeys(texts.length, texts.length > 1);
      this.lyricItems.splice(position, 0, ...texts.map((text, i) => ({ key: keys[i], text })));
      this.renderLyricLines();
      this.markNeedSave();
      return keys;
    },

    removeLine(index) {
      this.syncFromInputs();
      this.lyricItems.splice(index, 1);
      this.renderLyricLines();
      this.markNeedSave();
    },

    handleLineKeydown(event) {
      const original = event.originalEvent || event;
      // Keys that confirm or move inside an input method's composition are its own.
      if (original.isComposing || event.keyCode === 229) return;
      const input = event.target;
      const key = $(input).closest('.le-line').attr('data-key');
      const index = this.indexOf(key);
      if (index < 0) return;
      const neighbour = (step) => this.lyricItems[index + step];
      switch (event.key) {
        case 'Enter': {
          event.preventDefault();
          const before = input.value.slice(0, input.selectionStart);
          const after = input.value.slice(input.selectionEnd);
          input.value = before;
          const [made] = this.insertLines([after], key);
          this.focusLine(made, 0);
          break;
        }
        case 'Backspace':
          if (input.value !== '' || this.lyricItems.length < 2) return;
          event.preventDefault();
          this.removeLine(index);
          if (index > 0) this.focusLine(this.lyricItems[index - 1].key, 'end');
          break;
        case 'Delete':
          event.preventDefault();
          if (this.lyricItems.length < 2) {
            if (input.value === '') return;
            input.value = '';
            this.lyricItems[0].text = '';
            this.showCount($(input).closest('.le-line'));
            this.markNeedSave();
            return;
          }
          this.removeLine(index);
          this.focusLine(this.lyricItems[Math.min(index, this.lyricItems.length - 1)].key, 'end');
          break;
        case 'ArrowUp':
        case 'ArrowDown': {
          const next = neighbour(event.key === 'ArrowUp' ? -1 : 1);
          if (!next) return;
          event.preventDefault();
          this.focusLine(next.key, 'end');
          break;
        }
        default:
      }
    },

    // Several lines become lines of their own after this one, which stays as it was; one line
    // goes in at the cursor.
    handlePaste(event) {
      const clipboard = (event.originalEvent || event).clipboardData;
      if (!clipboard) return;
      const pieces = lyricText.pastedLines(clipboard.getData('text/plain'));
      const input = event.currentTarget;
      event.preventDefault();
      if (pieces.length > 1) {
        const keys = this.insertLines(pieces, $(input).closest('.le-line').attr('data-key'));
        this.focusLine(keys[keys.length - 1], 'end');
        return;
      }
      input.setRangeText(pieces[0], input.selectionStart, input.selectionEnd, 'end');
      this.showCount($(input).closest('.le-line'));
      this.markNeedSave();
    },

    onReorder() {
      this.syncFromInputs();
      this.renderLyricLines();
      this.markNeedSave();
    },

    getLyricContent() {
      return this.$lines.find('.le-line-input').map((_, input) => input.value).get().join('\n');
    },

    // ----- Saving -----------------------------------------------------------------------------

    markNeedSave() {
      this.edits += 1;
      this.setNeedSave(1);
      this.cancelAutoSave();
    },

    // What a save writes, read from the editor as it stands; null once it is gone.
    readFields() {
      if (!this.root || !document.contains(this.root)) return null;
      return {
        title: this.$title.val().trim() || t('action.no_name'),
        content: this.getLyricContent(),
        style: this.getStyleText().trim(),
      };
    },

    saveLyricManual() {
      return this.save();
    },

    // Resolves with true when nothing is left unsaved by this save, false when it failed.
    save(fields) {
      const run = () => this.runSave(fields);
      const done = this.saveQueue.then(run, run);
      this.saveQueue = done.catch(() => false);
      return done;
    },

    async runSave(given) {
      if (this.needSave !== 1) return true;
      const fields = given || (this.destroyed ? null : this.readFields());
      if (!fields) return false;
      const edits = this.edits;
      const now = Math.floor(Date.now() / 1000);
      const id = this.lyricId;
      let problem;
      let insertedId = 0;
      if (isRowId(id)) {
        const answer = await call('update', 'lyrics', { ...fields, updated_at: now }, 'WHERE id = ' + id);
        problem = failureOf(answer);
        // Nothing changed means the row is gone: the words are not kept anywhere.
        if (!problem && answer.data && answer.data.affected === 0) problem = '歌词不存在';
      } else {
        const answer = await call('insert', 'lyrics',
                                  { ...fields, state: 1, fav: 0, created_at: now, updated_at: now });
        problem = failureOf(answer);
        insertedId = problem ? 0 : Number(answer.id);
        if (!problem && !isRowId(insertedId)) problem = 'no row id';
      }
      if (problem) {
        err(t('index-save_failed') + ': ' + problem);
        return false;
      }
      if (insertedId) {
        this.setLyricId(insertedId);
        this.$root.find('.le-fav, .le-delete').prop('hidden', false);
      }
      if (this.edits === edits) this.setNeedSave(0);
      msg(t('componentsllm_model_set-save_success'));
      this.refreshList(insertedId || id, insertedId > 0);
      return true;
    },

    // The list keeps its cards current from here; a list that is not shown ignores the calls.
    refreshList(id, inserted) {
      if (!inserted) {
        callIfDefined('updateLyricCard', id);
      } else if ($('#lyricList .lyric-welcome').length) {
        callIfDefined('main_init');
      } else {
        callIfDefined('addNewLyricCard', id);
      }
    },

    // The timer belongs to this editor and the lyric it holds now; it writes nothing for
    // another editor, another lyric, or an editor that is closing or gone.
    startAutoSaveTimer() {
      if (!this.isCurrent() || this.closing || this.needSave !== 1) return;
      this.cancelAutoSave();
      const lyricId = this.lyricId;
      const timer = setTimeout(() => {
        if (this.autoSave !== timer) return;
        this.autoSave = null;
        if (this.isCurrent() && !this.closing && this.lyricId === lyricId) this.save();
      }, kAutoSaveDelay);
      this.autoSave = timer;
    },

    cancelAutoSave() {
      clearTimeout(this.autoSave);
      this.autoSave = null;
    },

    // ----- Export, favourite, deletion --------------------------------------------------------

    async exportLyric() {
      const fields = this.readFields();
      if (!this.storedAtOpen || !fields) return false;
      const name = lyricText.exportFileName(fields.title);
      const answer = await call('text_save', lyricText.exportText(fields.title, fields.style, fields.content), '', name);
      const problem = failureOf(answer);
      if (problem) {
        err('导出失败: ' + problem);
        return false;
      }
      msg('导出成功: ' + isolate(name));
      return true;
    },

    markFav(value) {
      this.$root.find('.le-fav').toggleClass('on', value === 1);
    },

    // Flips what is stored, whatever a card shows; two quick clicks flip twice.
    toggleFavourite() {
      const run = () => this.flipFav(this.lyricId);
      this.favQueue = this.favQueue.then(run, run);
      return this.favQueue;
    },

    async flipFav(id) {
      if (!isRowId(id)) return null;
      const stored = await call('list', 'SELECT fav FROM lyrics WHERE id = ' + id);
      let problem = failureOf(stored);
      const row = problem ? null : Object.values(stored.list || {})[0];
      if (!problem && !row) problem = '歌词不存在';
      let next = null;
      if (!problem) {
        next = Number(row.fav) === 1 ? 0 : 1;
        const answer = await call('update', 'lyrics', { fav: next }, 'WHERE id = ' + id);
        problem = failureOf(answer);
        if (!problem && answer.data && answer.data.affected === 0) problem = '歌词不存在';
      }
      if (problem) {
        err('操作失败: ' + problem);
        return null;
      }
      if (!this.destroyed) this.markFav(next);
      callIfDefined('updateLyricCard', id);
      return next;
    },

    deleteLyricConfirm() {
      if (!isRowId(this.lyricId)) return null;
      const winId = win(t('action.confirm_del'), '', 'deleteConfirm', 320);
      const remove = $('<button type="button" class="confirm-del-ok">').text('删除');
      remove.on('click', async () => {
        remove.prop('disabled', true);
        if (!(await this.deleteLyricNow())) remove.prop('disabled', false);
      });
      $(document.getElementById(winId)).find('.sm-win-body').append(
        $('<div class="confirm-del">').append(
          $('<div class="confirm-del-icon">').text('🗑️'),
          $('<div class="confirm-del-question">').text(t('action.are_share_del')),
          $('<div class="confirm-del-title" dir="auto">').text(this.$title.val().trim() || t('action.no_name')),
          $('<div class="confirm-del-buttons">').append(
            $('<button type="button" class="confirm-del-cancel">').text('取消')
              .on('click', () => closeWin(winId)),
            remove)));
      return winId;
    },

    async deleteLyricNow() {
      const id = this.lyricId;
      if (!isRowId(id)) return false;
      this.cancelAutoSave();
      await this.saveQueue;
      const problem = failureOf(await call('del', 'DELETE FROM lyrics WHERE id = ' + id));
      if (problem) {
        err(t('action.del_false') + ': ' + problem);
        return false;
      }
      closeWin('deleteConfirm');
      msg(t('action.del_success'));
      callIfDefined('removeLyricCard', id);
      // The lyric is gone on purpose: nothing of it is saved again.
      this.setNeedSave(0);
      await this.closeEditor();
      return true;
    },

    // ----- Closing ----------------------------------------------------------------------------

    // Saves unsaved edits first; when that fails the editor stays open with them. Callers that
    // arrive while a close runs share it.
    closeEditor() {
      if (!this.closing) {
        this.closing = this.runClose();
        this.closing.finally(() => { this.closing = null; });
      }
      return this.closing;
    },

    async runClose() {
      this.cancelAutoSave();
      await this.saveQueue;
      while (this.needSave === 1 && !this.destroyed) {
        if (!(await this.save())) return false;
      }
      this.closeNow();
      return true;
    },

    closeNow() {
      if (this.isCurrent()) {
        window.lyric_id = 0;
        window.lyric_need_save = 0;
      }
      const layer = $('#lyric');
      const shown = $.contains(layer[0], this.root);
      // Through the loader while this editor is the one it knows by name, so it ends once.
      if (window.lyricEditPage === this) window.destroyPages(this.root);
      else this.destroy();
      if (!shown) return;
      // The lyric list empties the layer itself; without it, the editor does.
      callIfDefined('closeLyricEditor');
      if ($.contains(layer[0], this.root)) layer.empty();
      if (!layer.children().length) layer.hide();
    },

    // The tags, the style, the songs and generation are added by the scripts that follow this
    // one in the fragment.
  };

  window.lyricEditPage = page;
  page.init(document.getElementById('lyricEditor'));

  const current = () => window.lyricEditPage;
  Object.assign(window, {
    renderLyricLines: () => current().renderLyricLines(),
    updateLine: (key) => current().updateLine(key),
    handleLineKeydown: (event) => current().handleLineKeydown(event),
    markNeedSave: () => current().markNeedSave(),
    getLyricContent: () => current().getLyricContent(),
    saveLyricManual: () => current().saveLyricManual(),
    startAutoSaveTimer: () => current().startAutoSaveTimer(),
    exportLyric: () => current().exportLyric(),
    deleteLyricConfirm: () => current().deleteLyricConfirm(),
    deleteLyricNow: () => current().deleteLyricNow(),
    closeEditor: () => current().closeEditor(),
  });

  $(() => window.appReady.then(() => page.open()));
})();
