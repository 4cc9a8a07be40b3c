// The lyric list: a grid of cards in pages, filtered by favourites and a keyword, and the calls
// through which the lyric editor keeps the cards current.
(function () {
  'use strict';

  const kPageSize = 29;
  const kPreviewOpacity = [1, 0.75, 0.5, 0.25, 0.08];
  const kFadeOut = 300;

  async function call(command, ...args) {
    try {
      return await api[command](...args);
    } catch (error) {
      return error instanceof Error ? error.message : error;
    }
  }

  const page = {
    root: null,
    $area: null,
    loadSeq: 0,
    favQueue: Promise.resolve(),
    destroyed: false,

    // ----- Pure helpers ---------------------------------------------------------------------

    textOf,

    previewLines(content) {
      return textOf(content).replace(/\[[^\]]*\]/g, '').replace(/<[^>]*>/g, '')
        .split('\n').map((line) => line.trim()).filter((line) => line !== '').slice(0, 5);
    },

    // The keyword matches literally: LIKE's own wildcards and its escape character are escaped.
    pageQuery(pageNo, favOnly, keyword) {
      const clauses = [];
      if (favOnly) clauses.push('fav = 1');
      if (keyword !== '') {
        clauses.push('content LIKE ' + likeContains(keyword));
      }
      return 'SELECT * FROM lyrics' + (clauses.length ? ' WHERE ' + clauses.join(' AND ') : '') +
        ' ORDER BY id DESC LIMIT ' + (pageNo - 1) * kPageSize + ', ' + kPageSize;
    },

    rowsOf(list) {
      const rows = Object.values(list && typeof list === 'object' ? list : {})
        .filter((row) => row && isRowId(Number(row.id)));
      return rows.sort((a, b) => Number(b.id) - Number(a.id));
    },

    // ----- Lifetime -------------------------------------------------------------------------

    init(root) {
      this.root = root;
      this.$area = $(root).find('.lyric-list-area');
      this.bindEvents();
    },

    bindEvents() {
      const row = (event) => $(event.currentTarget).closest('.lyric-card').data('lyric');
      $(this.root).off('.lyricList')
        .on('click.lyricList', '.lyric-new-card', () => this.createNewLyric())
        .on('click.lyricList', '.lyric-card-del', (event) => {
          event.stopPropagation();
          this.confirmDelete(row(event).id, row(event).title);
        })
        .on('click.lyricList', '.lyric-card-fav', (event) => {
          event.stopPropagation();
          this.toggleFav(row(event).id);
        })
        .on('click.lyricList', '.lyric-card', (event) => this.openLyricEditor(row(event).id));
    },

    destroy() {
      this.destroyed = true;
      this.loadSeq += 1;
      $(this.root).off('.lyricList');
    },

    // Answers that arrive for a list that was replaced or reloaded meanwhile draw nothing.
    isShown() {
      return !this.destroyed && window.lyricListPage === this && document.contains(this.root);
    },

    main_init() {
      if (!this.isShown()) return Promise.resolve();
      window.page = 1;
      window.can_load = 1;
      this.markFavButton();
      $('#input_music').prop('hidden', true).css('display', '');
      return Promise.all([this.load(), this.checkPendingMusicTasks()]).then(() => undefined);
    },

    markFavButton() {
      $('#favFilterBtn').toggleClass('fav-on', Number(window.show_fav) === 1);
    },

    // ----- Loading --------------------------------------------------------------------------

    async load() {
      if (!this.isShown() || window.can_load !== 1) return;
      window.can_load = 0;
      const seq = ++this.loadSeq;
      const pageNo = Number.isInteger(window.page) && window.page > 0 ? window.page : 1;
      const sql = this.pageQuery(pageNo, Number(window.show_fav) === 1, textOf(window.keyword));
      const answer = await call('list', sql);
      if (seq !== this.loadSeq || !this.isShown()) return;
      const problem = failureOf(answer);
      if (problem) {
        err(t('action-load_lyric_false') + ': ' + problem);
        return;
      }
      const rows = this.rowsOf(answer.list);
      if (rows.length) {
        window.can_load = 1;
        this.render(rows, pageNo === 1);
      } else if (pageNo === 1) {
        this.renderEmpty();
      }
    },

    loadMoreLyric() {
      if (window.can_load !== 1) return Promise.resolve();
      window.page = (Number.isInteger(window.page) ? window.page : 1) + 1;
      return this.load();
    },

    search(field) {
      const text = field && typeof field === 'object' ? $(field).val() : field;
      window.keyword = textOf(text);
      window.page = 1;
      window.can_load = 1;
      return this.load();
    },

    toggleFavFilter() {
      window.show_fav = Number(window.show_fav) === 1 ? 0 : 1;
      this.markFavButton();
      window.page = 1;
      window.can_load = 1;
      return this.load();
    },

    // ----- Drawing --------------------------------------------------------------------------

    render(rows, firstPage) {
      let grid = this.$area.children('.lyric-grid');
      if (firstPage || !grid.length) {
        const newCard = $('<div class="lyric-new-card">').append(
          $('<div class="lyric-new-plus">').text('+'),
          $('<div class="lyric-new-text">').text(t('componentsmain.new_lyric')));
        grid = $('<div class="lyric-grid">').append(newCard);
        this.$area.empty().append(grid);
      }
      // Rows move between pages when lyrics are added meanwhile; a card already shown stays one.
      grid.append(rows.filter((row) => !this.cardOf(Number(row.id))).map((row) => this.creat_card(row)));
    },

    renderEmpty() {
      if (Number(window.show_fav) === 1) {
        this.$area.empty().append($('<div class="lyric-no-fav">').append(
          $('<div class="lyric-no-fav-title">').text(t('componentsmain.no_fav')),
          $('<div class="lyric-no-fav-hint">').text(t('componentsmain.fav_hint'))));
        return;
      }
      // The block arrives later; a list drawn meanwhile removes its slot, so it never shows.
      const slot = $('<div class="lyric-welcome">');
      this.$area.empty().append(slot);
      loadFragment(slot, './components/welcome.html').then((loaded) => {
        if (loaded && document.contains(slot[0])) lan_init('#welcome-container');
      });
    },

    creat_card(row) {
      const id = Number(row.id);
      const title = textOf(row.title) || t('action.no_name');
      const lines = this.previewLines(row.content);
      const preview = $('<div class="lyric-card-preview">');
      if (lines.length) {
        preview.append(lines.map((line, i) =>
          $('<div class="lyric-card-line" dir="auto">').css('opacity', kPreviewOpacity[i]).text(line)));
      } else {
        preview.append($('<div class="lyric-card-empty">').text(t('action.no_lyric')));
      }
      return $('<div class="lyric-card">').attr('id', 'lyric_' + id).data('lyric', { id, title })
        .append(
          $('<button type="button" class="lyric-card-del">').attr('title', t('action.delete')).text('✕'),
          $('<div class="lyric-card-title" dir="auto">').text(title),
          preview,
          $('<div class="lyric-card-footer">').append(
            $('<span class="lyric-card-style" dir="auto">').text(textOf(row.style) || t('action.no_c')),
            $('<i class="lyric-card-fav icon icon-dianzan-shixin">').toggleClass('on', Number(row.fav) === 1)));
    },

    cardOf(id) {
      if (!this.isShown()) return null;
      const card = this.$area.find('.lyric-card').filter((_, element) => element.id === 'lyric_' + id);
      return card.length ? card.first() : null;
    },

    // ----- Cards the editor keeps current ---------------------------------------------------

    async readRow(id) {
      const answer = await call('list', 'SELECT * FROM lyrics WHERE id = ' + id);
      const problem = failureOf(answer);
      if (problem) {
        err(t('action-load_lyric_false') + ': ' + problem);
        return null;
      }
      return this.rowsOf(answer.list)[0] || null;
    },

    async addNewLyricCard(id) {
      const lyricId = Number(id);
      if (!this.isShown() || !isRowId(lyricId)) return;
      const seq = this.loadSeq;
      const row = await this.readRow(lyricId);
      // A list reloaded meanwhile already holds the row if its filters let it in.
      if (!row || seq !== this.loadSeq || !this.isShown()) return;
      const grid = this.$area.children('.lyric-grid');
      if (!grid.length) {
        window.page = 1;
        window.can_load = 1;
        await this.load();
        return;
      }
      const card = this.creat_card(row);
      const shown = this.cardOf(lyricId);
      if (shown) shown.replaceWith(card);
      else grid.children('.lyric-new-card').after(card);
    },

    async updateLyricCard(id) {
      const lyricId = Number(id);
      if (!this.cardOf(lyricId)) return;
      const row = await this.readRow(lyricId);
      const shown = this.cardOf(lyricId);
      if (row && shown) shown.replaceWith(this.creat_card(row));
    },

    removeLyricCard(id) {
      const card = this.cardOf(Number(id));
      if (!card) return;
      card.removeAttr('id').addClass('lyric-card-leaving');
      setTimeout(() => card.remove(), kFadeOut);
    },

    // ----- Favourite, delete, open ----------------------------------------------------------

    // The value the user sees is the one flipped; without a card (the editor's own button) it
    // is the stored one. Clicks on one heart run one after another, so two quick clicks flip
    // twice. Resolves with the new value, or null when nothing changed.
    toggleFav(id) {
      const lyricId = Number(id);
      if (!isRowId(lyricId)) return Promise.resolve(null);
      const run = () => this.flipFav(lyricId);
      const result = this.favQueue.then(run, run);
      this.favQueue = result;
      return result;
    },

    async flipFav(id) {
      const card = this.cardOf(id);
      const current = card ? Number(card.find('.lyric-card-fav').hasClass('on')) : await this.storedFav(id);
      if (current === null) return null;
      const next = 1 - current;
      const answer = await call('update', 'lyrics', { fav: next }, 'WHERE id = ' + id);
      let problem = failureOf(answer);
      if (!problem && answer.data && answer.data.affected === 0) problem = '歌词不存在';
      if (problem) {
        err('操作失败: ' + problem);
        return null;
      }
      const shown = this.cardOf(id);
      if (shown) shown.find('.lyric-card-fav').toggleClass('on', next === 1);
      return next;
    },

    async storedFav(id) {
      const answer = await call('list', 'SELECT fav FROM lyrics WHERE id = ' + id);
      let problem = failureOf(answer);
      const row = problem ? null : (Array.isArray(answer.list) ? answer.list[0] : null);
      if (!problem && !row) problem = '歌词不存在';
      if (problem) {
        err('操作失败: ' + problem);
        return null;
      }
      return Number(row.fav) === 1 ? 1 : 0;
    },

    confirmDelete(id, title) {
      const lyricId = Number(id);
      if (!isRowId(lyricId)) return;
      const winId = win(t('action.confirm_del'), '', 'confirmDelete', 320);
      const remove = $('<button type="button" class="confirm-del-ok">').text(t('action.delete'));
      remove.on('click', async () => {
        remove.prop('disabled', true);
        if (!(await this.deleteLyric(lyricId))) remove.prop('disabled', false);
      });
      $(document.getElementById(winId)).find('.sm-win-body').append(
        $('<div class="confirm-del">').append(
          $('<div class="confirm-del-icon">').text('🗑️'),
          $('<div class="confirm-del-question">').text(t('action.are_share_del')),
          $('<div class="confirm-del-title" dir="auto">').text(textOf(title)),
          $('<div class="confirm-del-buttons">').append(
            $('<button type="button" class="confirm-del-cancel">').text(t('action.cencel'))
              .on('click', () => closeWin(winId)),
            remove)));
    },

    async deleteLyric(id) {
      const lyricId = Number(id);
      if (!isRowId(lyricId)) return false;
      const problem = failureOf(await call('del', 'DELETE FROM lyrics WHERE id = ' + lyricId));
      if (problem) {
        err(t('action.del_false') + ': ' + problem);
        return false;
      }
      closeWin('confirmDelete');
      this.removeLyricCard(lyricId);
      msg(t('action.del_success'));
      return true;
    },

    openLyricEditor(id) {
      const lyricId = Number(id);
      if (!Number.isInteger(lyricId) || lyricId < 0) return Promise.resolve(false);
      window.lyric_id = lyricId;
      window.lyric_need_save = 0;
      const layer = $('#lyric').show();
      return loadFragment(layer, './components/lyric_edit.html').then((loaded) => {
        if (!loaded) layer.hide();
        return loaded;
      });
    },

    createNewLyric() {
      return this.openLyricEditor(0);
    },

    // An open editor closes through its own close, which saves unsaved edits first and may
    // stay open when that fails. While it runs, its call back here only hands over the layer.
    closeLyricEditor() {
      const layer = $('#lyric');
      const editorOpen = layer.children().length > 0 && typeof window.closeEditor === 'function';
      if (!editorOpen || layer.data('closingEditor')) {
        layer.empty().hide();
        return Promise.resolve(true);
      }
      layer.data('closingEditor', true);
      let closing;
      try {
        closing = Promise.resolve(window.closeEditor());
      } catch (error) {
        closing = Promise.reject(error);
      }
      return closing.finally(() => layer.removeData('closingEditor'));
    },

    // ----- Pending song tasks ---------------------------------------------------------------

    async checkPendingMusicTasks() {
      const answer = await call('list', 'SELECT COUNT(*) as count FROM music WHERE state = 1');
      const problem = failureOf(answer);
      if (problem) {
        console.warn('counting pending song tasks failed: ' + problem);
        return false;
      }
      const first = Array.isArray(answer.list) ? answer.list[0] : null;
      if (!(Number(first && first.count) > 0) || typeof window.startZuvoTask !== 'function') return false;
      window.startZuvoTask();
      return true;
    },
  };

  window.lyricListPage = page;
  page.init(document.getElementById('lyricList'));

  const current = () => window.lyricListPage;
  Object.assign(window, {
    main_init: () => current().main_init(),
    load: () => current().load(),
    loadMoreLyric: () => current().loadMoreLyric(),
    search: (field) => current().search(field),
    toggleFavFilter: () => current().toggleFavFilter(),
    creat_card: (row) => current().creat_card(row),
    toggleFav: (id) => current().toggleFav(id),
    confirmDelete: (id, title) => current().confirmDelete(id, title),
    deleteLyric: (id) => current().deleteLyric(id),
    createNewLyric: () => current().createNewLyric(),
    openLyricEditor: (id) => current().openLyricEditor(id),
    closeLyricEditor: () => current().closeLyricEditor(),
    addNewLyricCard: (id) => current().addNewLyricCard(id),
    updateLyricCard: (id) => current().updateLyricCard(id),
    removeLyricCard: (id) => current().removeLyricCard(id),
    checkPendingMusicTasks: () => current().checkPendingMusicTasks(),
  });

  // `started` settles once the first page and the pending-task check have both answered.
  $(() => { page.started = window.appReady.then(() => page.main_init()); });
})();
