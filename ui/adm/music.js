// The song table of the administration document: cards of the generated and separated songs,
// pages of 32 rows, search, play, the song folder, fetching a task again, delete and import.
// This script runs again at every opening of the page.
(function () {
  'use strict';

  const kPageSize = 32;
  const kNearEnd = 200;
  const kListedKinds = "('generate', 'stems', 'all_stems')";
  const kTextColumns = ['title', 'c', 'audio_id', 'filename', 'path'];

  const rows = window.admPage.rows;
  function messageOf(error) {
    return String(error instanceof Error ? error.message : error);
  }

  // The search text matches literally: its quotes are doubled and LIKE's own wildcards and
  // escape character are escaped.
  function pageSql(pageNumber, keyword) {
    let where = 'WHERE c IN ' + kListedKinds;
    if (keyword) {
      where += ' AND title LIKE ' + likeContains(keyword);
    }
    return rows.select('music', kTextColumns, where + ' ORDER BY id DESC LIMIT ' + kPageSize +
                       ' OFFSET ' + (pageNumber - 1) * kPageSize);
  }

  // The date as the zh-CN convention writes it, made by hand so that every web view agrees.
  function shortDate(seconds) {
    const value = Number(seconds);
    if (!Number.isFinite(value) || value <= 0) return '-';
    const date = new Date(value * 1000);
    return date.getFullYear() + '/' + (date.getMonth() + 1) + '/' + date.getDate();
  }

  // The songs of a row as the library's item rule finds them: a finished row has one per song,
  // in its own folder; any other row has one card for the row's folder.
  function songsOf(row) {
    const textRow = Object.assign({}, row);
    for (const column of kTextColumns) textRow[column] = rows.text(row, column);
    const items = Number(row.state) === 10 && textRow.audio_id
      ? Object.values(music_init(textRow) || {}) : [];
    if (items.length) return items;
    const first = textRow.audio_id && textRow.path ? Object.values(music_init(textRow) || {})[0] : null;
    return [{
      index: '0', path: textRow.path,
      image_url: first ? first.image_url : '', audio_path: first ? first.audio_path : '',
    }];
  }

  const page = {
    root: null,
    grid: null,
    scroller: null,
    loadNumber: 0,

    init(root) {
      this.root = $(root);
      this.grid = this.root.find('#admMusicGrid');
      this.scroller = this.root.find('#admMusicScroll');
      window.is_music = 1;
      window.key = '';
      this.bindEvents();
      this.reload();
    },

    bindEvents() {
      this.root.on('input', '#admMusicSearch', (event) => this.search($(event.target).val()));
      this.root.on('click', '[data-action="import"]', () => this.openImport());
      this.root.on('click', '[data-action="refresh"]', () => this.reload());
      this.scroller.on('scroll', () => this.onScroll());
      this.grid.on('click', '.adm-song', (event) => {
        const card = $(event.currentTarget);
        const act = $(event.target).closest('[data-act]').attr('data-act');
        const id = Number(card.attr('data-music-id'));
        if (act === 'folder') this.openFolder(card.attr('data-folder'));
        else if (act === 'refetch' || act === 'fetch') this.refetch(id, act === 'refetch');
        else if (act === 'delete') this.askDelete(id);
        else this.play(card);
      });
    },

    render(list, pageNumber) {
      if (pageNumber === 1) this.grid.empty();
      const ordered = list.slice().sort((a, b) => Number(b.id) - Number(a.id));
      for (const row of ordered) {
        for (const song of songsOf(row)) this.grid.append(this.cardOf(row, song));
      }
    },

    destroy() {
      this.loadNumber++;
      window.is_music = 0;
      if (this.root) this.root.off();
      if (this.scroller) this.scroller.off();
      if (this.grid) this.grid.off();
      this.root = null;
      this.grid = null;
      this.scroller = null;
    },

    reload() {
      window.page = 1;
      window.can_load = 1;
      return this.load();
    },

    search(text) {
      window.key = String(text === undefined || text === null ? '' : text);
      return this.reload();
    },

    onScroll() {
      const box = this.scroller[0];
      if (box.scrollHeight - box.scrollTop - box.clientHeight >= kNearEnd || window.can_load !== 1) return;
      window.page = (Number(window.page) || 1) + 1;
      this.load();
    },

    // A later load (a search, a refresh) makes the answer of an earlier one stale: it is dropped.
    async load() {
      if (window.can_load !== 1 || !this.grid) return;
      window.can_load = 0;
      const number = ++this.loadNumber;
      const pageNumber = Number.isSafeInteger(window.page) && window.page > 0 ? window.page : 1;
      let answer;
      try {
        answer = await api.list(pageSql(pageNumber, String(window.key || '')));
      } catch (error) {
        answer = { err: messageOf(error) };
      }
      if (number !== this.loadNumber || !this.grid) return;
      const list = rows.of(answer);
      if (!list) {
        err(String(answer && answer.err));
        return;
      }
      if (!list.length) {
        if (pageNumber === 1) this.grid.empty().append($('<div class="adm-muted">').text(t('admmusic-no_music')));
        return;
      }
      window.can_load = 1;
      this.render(list, pageNumber);
    },

    cardOf(row, song) {
      const state = Number(row.state);
      const title = rows.text(row, 'title') || t('action-no_name');
      const kind = rows.text(row, 'c') || 'generate';
      const cover = $('<div class="adm-song-cover">');
      const note = () => cover.empty().text('🎵');
      if (song.path && song.image_url) cover.append($('<img alt="">').attr('src', song.image_url).on('error', note));
      else note();
      const tags = $('<div class="adm-song-tags">');
      if (state === 1) tags.append($('<span class="adm-tag adm-tag-amber">').text(t('admmusic-processing')));
      if (state === 0) tags.append($('<span class="adm-tag adm-tag-red">').text(t('admmusic-failed')));
      if (kind === 'stems') tags.append($('<span class="adm-tag">').text(t('admmusic-vocal_separation')));
      const actions = $('<div class="adm-song-actions">');
      const action = (act, text, tip) => $('<button type="button">').attr({ 'data-act': act, title: tip || '' }).text(text);
      if (state === 10) {
        actions.append(action('folder', '📁', t('admmusic-open_folder')), action('refetch', '🔄', t('admmusic-refresh_task')));
      } else if (state === 1) {
        actions.append(action('fetch', t('admmusic-get_task')));
      }
      return $('<div class="adm-song">').attr({
        id: 'adm-song-' + row.id + '-' + song.index, 'data-music-id': row.id, 'data-state': state,
        'data-folder': song.path || '', 'data-audio': song.audio_path || '', 'data-title': title,
        'data-cover': song.image_url || '',
      }).append(cover, tags, action('delete', '🗑️').addClass('adm-song-delete'),
                $('<div class="adm-song-info">').append(
                  $('<div class="adm-song-title" dir="auto">').text(title),
                  $('<div class="adm-song-date">').append(ltrValue(shortDate(row.created_at))), actions));
    },

    play(card) {
      const url = card.attr('data-audio');
      if (!url) {
        warn(t('admmusic-audio_not_found'));
        return;
      }
      if (typeof window.play_music !== 'function') {
        warn(t('mymusic-player_unavailable'));
        return;
      }
      play_music({ url, title: card.attr('data-title'), cover: card.attr('data-cover'), cardId: card.attr('id') });
    },

    async openFolder(folder) {
      if (!folder) {
        warn(t('admmusic-path_empty'));
        return;
      }
      try {
        const answer = await api.open_folder(folder);
        if (!answer || answer.err !== 'ok') err('打开失败: ' + String(answer && answer.err));
      } catch (error) {
        err('打开失败: ' + messageOf(error));
      }
    },

    // A finished row fetched again is downloaded anew over its files, so the user is asked first.
    async refetch(id, finished) {
      if (!isRowId(id)) return;
      if (finished && !window.confirm(t('admmusic-refresh_task') + '？')) return;
      let failure;
      try {
        const answer = await api.update('music', { state: 1 }, 'where id=' + id);
        failure = answer && answer.err === 'ok' ? null : String(answer && answer.err);
      } catch (error) {
        failure = messageOf(error);
      }
      if (failure !== null) {
        err(t('admmusic-get_failed') + ': ' + failure);
        return;
      }
      if (typeof window.startZuvoTask === 'function') window.startZuvoTask();
      this.reload();
    },

    askDelete(id) {
      if (isRowId(id)) confirmdel(() => this.remove(id), t('action-are_share_del'));
    },

    async remove(id) {
      if (!window.confirm(t('admmusic-confirm_delete'))) return;
      let done = false;
      try {
        const answer = await api.del('DELETE FROM music WHERE id = ' + id);
        done = Boolean(answer) && answer.err === 'ok';
      } catch (error) {
        console.warn('deleting music row ' + id + ' failed:', error);
      }
      if (!done) {
        err(t('admmusic-delete_failed'));
        return;
      }
      msg(t('admmusic-deleted'));
      this.reload();
      confireclose();
    },

    openImport() {
      win(t('admmusic-import_title'), './adm/ImportDialog.html', 'importDialog', 400);
    },
  };

  if (window.admMusicPage && window.admMusicPage.root) window.admMusicPage.destroy();
  window.admMusicPage = page;
  page.init($('#admMusic'));

  Object.assign(window, {
    loadMusic: () => page.load(),
    load: () => page.reload(),
    filterMusic: () => page.search($('#admMusicSearch').val()),
    openImportDialog: () => page.openImport(),
    openFolder: (folder) => page.openFolder(folder),
    refreshMusic: (id) => page.refetch(Number(id), false),
    deleteMusic: (id) => page.remove(Number(id)),
    playCard: (card) => page.play($(card)),
  });
})();
