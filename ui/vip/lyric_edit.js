// The creation lyric editor: a title and numbered lines (text areas) edited line by line,
// saved into the lyric library, loaded from it through the lyric list drawer, and filled with
// tags by the tag column. The creation document's submit flows take the lyric from here.
//
// The lyric state lives as long as the document; `lyric_id`, `lyric_need_save`,
// `currentLyricLineIndex` and `pendingLyricData` on `window` mirror it for the other parts.
(function () {
  'use strict';

  const helpers = window.lyricTextHelpers;
  const logic = window.vipLyricLogic;
  const { call } = helpers;

  const page = {
    root: null,
    $root: null,
    $lines: null,
    $title: null,
    destroyed: false,

    lyricId: 0,
    needSave: 0,
    marked: -1,
    pendingRow: null,
    // Counts edits, so that a save finishing after more typing leaves the lyric unsaved.
    edits: 0,
    // Saves and loads run one at a time in order: a second save of a new lyric updates the row
    // the first inserted, and a load never lands under a save still writing the lyric before.
    queue: Promise.resolve(true),

    // ----- Lifetime -----------------------------------------------------------------------------

    init(root) {
      this.root = root;
      this.$root = $(root);
      this.$lines = this.$root.find('.vle-lines');
      this.$title = this.$root.find('.vle-title');
      this.setLyricId(0);
      this.setNeedSave(0);
      this.setPending(null);
      this.unmark();
      this.render([''], null);
      this.bindEvents();
    },

    isCurrent() {
      return !this.destroyed && window.vipLyricEditPage === this;
    },

    destroy() {
      if (this.destroyed) return;
      this.destroyed = true;
      this.$root.off('.vipLyricEdit');
      if (this.$lines.sortable && this.$lines.sortable('instance')) this.$lines.sortable('destroy');
    },

    bindEvents() {
      const indexOf = (event) => this.$lines.children('.vle-line').index(event.currentTarget);
      this.$root.off('.vipLyricEdit')
        .on('input.vipLyricEdit', '.vle-title', () => this.markNeedSave())
        .on('input.vipLyricEdit', '.vle-line-text', (event) => {
          this.showCount($(event.currentTarget).closest('.vle-line'));
          this.markNeedSave();
        })
        .on('focusin.vipLyricEdit click.vipLyricEdit', '.vle-line', (event) => this.mark(indexOf(event)))
        .on('keydown.vipLyricEdit', '.vle-line-text', (event) => this.handleKeydown(event))
        .on('paste.vipLyricEdit', '.vle-line-text', (event) => this.handlePaste(event))
        .on('click.vipLyricEdit', '.vle-save', () => this.saveLyric())
        .on('click.vipLyricEdit', '.vle-import', () => this.importLyric());
      this.bindSortable();
    },

    // Lines move by their number. The document may come without the drag library; it is then
    // fetched once.
    bindSortable() {
      const bind = () => {
        if (this.destroyed || !$.fn.sortable) return;
        this.$lines.sortable({
          axis: 'y',
          items: '> .vle-line',
          handle: '.vle-line-num',
          placeholder: 'vle-line-placeholder',
          tolerance: 'pointer',
          update: () => this.onReorder(),
        });
      };
      if ($.fn.sortable) {
        bind();
        return;
      }
      if (!window.vipSortableLoading) {
        window.vipSortableLoading = $.ajax({ url: '/js/jquery-ui.min.js', dataType: 'script', cache: true });
      }
      window.vipSortableLoading.then(bind, () => console.warn('the drag library could not be loaded'));
    },

    // ----- State mirrored on window ---------------------------------------------------------------

    setLyricId(id) {
      this.lyricId = id;
      if (this.isCurrent()) window.lyric_id = id;
    },

    setNeedSave(value) {
      this.needSave = value;
      if (this.isCurrent()) window.lyric_need_save = value;
      this.$root.find('.vle-save').toggleClass('unsaved', value === 1);
    },

    setPending(row) {
      this.pendingRow = row;
      if (this.isCurrent()) window.pendingLyricData = row;
    },

    mark(index) {
      const rows = this.$lines.children('.vle-line');
      if (index < 0 || index >= rows.length) return;
      this.marked = index;
      window.currentLyricLineIndex = index;
      rows.removeClass('active').eq(index).addClass('active');
    },

    unmark() {
      this.marked = -1;
      window.currentLyricLineIndex = -1;
      this.$lines.children('.vle-line').removeClass('active');
    },

    markNeedSave() {
      this.edits += 1;
      this.setNeedSave(1);
    },

    // ----- Lines ----------------------------------------------------------------------------------

    lineTexts() {
      return this.$lines.find('.vle-line-text').map((_, area) => area.value).get();
    },

    // Draws the lines anew; `caret` ({ index, at: 'start' | 'end' }) names the line that gets
    // the caret and becomes the marked line.
    render(texts, caret) {
      const lines = texts.length ? texts : [''];
      const placeholder = window.i18nData ? t('viplyricedit-input_placeholder') : '在此输入或粘贴歌词...';
      this.$lines.empty().append(lines.map((text, i) => {
        const row = $('<div class="vle-line">').append(
          $('<span class="vle-line-num">').text(i + 1),
          $('<textarea class="vle-line-text" dir="auto" rows="1">').val(text),
          $('<span class="vle-line-count">'));
        if (i === 0) row.find('.vle-line-text').attr('placeholder', placeholder);
        return row;
      }));
      // Heights are measured once the lines are in the document.
      this.$lines.children('.vle-line').each((_, row) => this.showCount($(row)));
      if (this.marked >= lines.length) this.marked = -1;
      if (caret) this.focusLine(caret.index, caret.at);
      else if (this.marked >= 0) this.mark(this.marked);
    },

    showCount(row) {
      const area = row.find('.vle-line-text')[0];
      row.find('.vle-line-count').text(logic.countLabel(area.value));
      // A line holding breaks of its own grows to show them.
      area.style.height = 'auto';
      if (area.scrollHeight > 0) area.style.height = area.scrollHeight + 'px';
    },

    focusLine(index, at) {
      const area = this.$lines.find('.vle-line-text')[index];
      if (!area) return;
      this.mark(index);
      area.focus();
      const position = at === 'end' ? area.value.length : 0;
      area.setSelectionRange(position, position);
    },

    rowIndex(area) {
      return this.$lines.children('.vle-line').index($(area).closest('.vle-line'));
    },

    handleKeydown(event) {
      const original = event.originalEvent || event;
      // Keys that confirm or move inside an input method's composition are its own.
      if (original.isComposing || event.keyCode === 229) return;
      if (event.ctrlKey || event.altKey || event.metaKey) return;
      const area = event.currentTarget;
      const index = this.rowIndex(area);
      if (index < 0) return;
      const texts = this.lineTexts();
      if (event.key === 'Enter' && !event.shiftKey) {
        event.preventDefault();
        const before = area.value.slice(0, area.selectionStart);
        const after = area.value.slice(area.selectionEnd);
        texts.splice(index, 1, before, after);
        this.render(texts, { index: index + 1, at: 'start' });
        this.markNeedSave();
      } else if (event.key === 'Backspace' && !event.shiftKey && logic.isBlank(area.value) && index > 0) {
        event.preventDefault();
        texts.splice(index, 1);
        this.render(texts, { index: index - 1, at: 'end' });
        this.markNeedSave();
      } else if (event.key === 'Delete' && !event.shiftKey && logic.isBlank(area.value) && index < texts.length - 1) {
        event.preventDefault();
        texts.splice(index, 1);
        this.render(texts, { index, at: 'start' });
        this.markNeedSave();
      }
    },

    // Several pasted lines: the first replaces this line's text, the others follow below it.
    handlePaste(event) {
      const clipboard = (event.originalEvent || event).clipboardData;
      if (!clipboard) return;
      const pieces = helpers.pastedLines(clipboard.getData('text/plain'));
      if (pieces.length < 2) return;
      event.preventDefault();
      const index = this.rowIndex(event.currentTarget);
      const texts = this.lineTexts();
      texts.splice(index, 1, ...pieces);
      this.render(texts, { index: index + pieces.length - 1, at: 'end' });
      this.markNeedSave();
    },

    onReorder() {
      const rows = this.$lines.children('.vle-line');
      const active = rows.index(rows.filter('.active'));
      rows.each((i, row) => $(row).find('.vle-line-num').text(i + 1));
      if (active >= 0) this.mark(active);
      this.markNeedSave();
    },

    insertTagToLyric(text) {
      if (this.destroyed) return false;
      const placed = logic.placeTag(this.lineTexts(), this.marked, helpers.tagLines(text));
      if (!placed) return false;
      this.render(placed.lines, { index: placed.caret, at: 'end' });
      this.markNeedSave();
      return true;
    },

    getLyricData() {
      return { title: textOf(this.$title.val()).trim(), content: logic.requestContent(this.lineTexts()) };
    },

    // ----- Saving ---------------------------------------------------------------------------------

    enqueue(work) {
      const done = this.queue.then(work, work).catch((error) => {
        console.warn('the lyric editor failed:', error);
        return false;
      });
      this.queue = done;
      return done;
    },

    // Resolves with whether the lyric was saved; it never rejects, whatever went wrong.
    saveLyric() {
      return this.enqueue(() => this.runSave());
    },

    async runSave() {
      if (this.destroyed) return false;
      const title = textOf(this.$title.val()).trim();
      if (!title) {
        this.showTitleError();
        return false;
      }
      const content = logic.savedContent(this.lineTexts());
      if (!content) {
        err(t('viplyricedit-input_content'));
        return false;
      }
      const edits = this.edits;
      const now = Math.floor(Date.now() / 1000);
      const id = this.lyricId;
      if (isRowId(id)) {
        const answer = await call('update', 'lyrics', { title, content, updated_at: now }, 'where id=' + id);
        let problem = failureOf(answer);
        // Nothing changed means the row is gone: the words would be kept nowhere.
        if (!problem && answer.data && answer.data.affected === 0) problem = '歌词不存在';
        if (problem) {
          err(t('viplyricedit-update_failed') + ': ' + problem);
          return false;
        }
        msg(t('viplyricedit-updated'));
      } else {
        const answer = await call('insert', 'lyrics', {
          title, content, style: '', tags: '', state: 1, fav: 0, created_at: now, updated_at: now,
        });
        let problem = failureOf(answer);
        const newId = problem ? 0 : Number(answer.id);
        if (!problem && !isRowId(newId)) problem = 'no row id';
        if (problem) {
          err(t('viplyricedit-save_failed') + ': ' + problem);
          return false;
        }
        this.setLyricId(newId);
        msg(t('viplyricedit-saved'));
      }
      if (this.edits === edits) this.setNeedSave(0);
      return true;
    },

    showTitleError() {
      const winId = win(t('viplyricedit-error'), '', 'lyricErrorDialog', 320);
      $(document.getElementById(winId)).find('.sm-win-body').append(
        $('<div class="vle-dialog">').append(
          $('<div class="vle-dialog-icon">').text('⚠️'),
          $('<div class="vle-dialog-text">').text(t('viplyricedit-input_title')),
          $('<div class="vle-dialog-buttons">').append(
            $('<button type="button" class="vle-dialog-ok">').text(t('viplyricedit-confirm'))
              .on('click', () => closeWin(winId)))));
      return winId;
    },

    // ----- Loading --------------------------------------------------------------------------------

    importLyric() {
      return right(t('viplyricedit-lyric_list'), '/vip/lyric_list.html', 'selectLyric', 500);
    },

    // With unsaved edits the row waits for the overwrite answer; nothing changes before it.
    loadLyricToEditor(row) {
      if (this.destroyed || !row || typeof row !== 'object') return Promise.resolve(false);
      if (this.needSave === 1) {
        this.setPending(row);
        this.askOverwrite(row);
        return Promise.resolve(false);
      }
      return this.enqueue(() => this.applyLoad(row));
    },

    confirmLoadLyric(id) {
      const row = this.pendingRow;
      if (this.destroyed || !row || Number(row.id) !== Number(id)) return Promise.resolve(false);
      this.setPending(null);
      closeWin('lyricConfirmDialog');
      return this.enqueue(() => this.applyLoad(row));
    },

    askOverwrite(row) {
      const winId = win(t('viplyricedit-notice'), '', 'lyricConfirmDialog', 320);
      const cancel = () => {
        if (this.pendingRow === row) this.setPending(null);
        closeWin(winId);
      };
      $(document.getElementById(winId)).find('.sm-win-body').append(
        $('<div class="vle-dialog">').append(
          $('<div class="vle-dialog-icon">').text('⚠️'),
          $('<div class="vle-dialog-text">').text(t('viplyricedit-confirm_overwrite')),
          $('<div class="vle-dialog-buttons">').append(
            $('<button type="button" class="vle-dialog-cancel">').text(t('viplyricedit-cancel')).on('click', cancel),
            $('<button type="button" class="vle-dialog-ok">').text(t('viplyricedit-overwrite'))
              .on('click', () => this.confirmLoadLyric(row.id)))));
      return winId;
    },

    applyLoad(row) {
      if (this.destroyed) return false;
      const id = Number(row.id);
      this.setLyricId(isRowId(id) ? id : 0);
      this.$title.val(textOf(row.title));
      this.unmark();
      this.render(logic.loadedLines(textOf(row.content)), null);
      this.edits += 1;
      this.setNeedSave(0);
      if (window.edit_data && typeof window.edit_data === 'object') window.edit_data.style = textOf(row.style);
      if (typeof window.updateStyleFromEditData === 'function') {
        try {
          window.updateStyleFromEditData();
        } catch (error) {
          console.warn('redrawing the style failed:', error);
        }
      }
      return true;
    },
  };

  window.vipLyricEditPage = page;
  page.init(document.getElementById('vipLyricEditor'));

  const current = () => window.vipLyricEditPage;
  Object.assign(window, {
    saveLyric: () => current().saveLyric(),
    importLyric: () => current().importLyric(),
    loadLyricToEditor: (row) => current().loadLyricToEditor(row),
    confirmLoadLyric: (id) => current().confirmLoadLyric(id),
    getLyricData: () => current().getLyricData(),
    insertTagToLyric: (text) => current().insertTagToLyric(text),
  });

  $(() => window.appReady.then(() => {
    if (page.isCurrent()) lan_init(page.root);
  }));
})();
