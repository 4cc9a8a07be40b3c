// The song list of the home document: one card per song of the finished and pending music
// rows, pages of 32 rows, the search of the navigation bar, and the details window of a song.
// This script runs again at every opening of the list; the previous opening's page object is
// ended first so that no handler or timer is left twice.
(function () {
  'use strict';

  const kPageSize = 32;
  const kFirstLoadDelay = 100;
  const kUntitledKey = 'action-no_name';

  const asText = (value) => (value === undefined || value === null ? '' : String(value));
  const callIfDefined = (name, ...args) =>
    typeof window[name] === 'function' ? window[name](...args) : undefined;

  // ----- Pure helpers -------------------------------------------------------------------------

  function pageSql(pageNumber, keyword) {
    let sql = "SELECT * FROM music WHERE c IN ('generate', 'stems', 'wav') AND state > 0";
    if (keyword) sql += ' AND title LIKE ' + likeContains(keyword);
    return sql + ' ORDER BY id DESC LIMIT ' + kPageSize + ' OFFSET ' + (pageNumber - 1) * kPageSize;
  }

  function shortDate(seconds) {
    const value = Number(seconds);
    if (!Number.isFinite(value) || value <= 0) return '';
    return new Date(value * 1000).toLocaleDateString('zh-CN');
  }

  function titleOf(item, row) {
    return asText(item.title) || asText(row.title) || t(kUntitledKey);
  }

  function savedRecords(row) {
    let data = row.data;
    if (typeof data === 'string') {
      try { data = JSON.parse(data); } catch (error) { data = null; }
    }
    return Array.isArray(data) ? data : [];
  }

  // A row in state 2 is saved but some of its songs are still the streamed .m4a beside the
  // .mp3 name the item carries; the engine's record of each song names the file it saved.
  function audioAddress(row, item) {
    if (Number(row.state) !== 2 || !item.path) return item.audio_path || item.audio_url || '';
    const record = savedRecords(row).find((entry) => entry && asText(entry.id) === item.id);
    const file = record && record.audio_path
      ? asText(record.audio_path) : joinPath(item.path, item.title + '.m4a');
    return hostBridge.assetUrl(file);
  }

  function modelOf(row) {
    const request = row.post_data;
    return request && typeof request === 'object' ? asText(request.model) : '';
  }

  async function readRow(musicId) {
    const id = Number(musicId);
    if (!Number.isSafeInteger(id)) return null;
    try {
      const answer = await api.list('SELECT * FROM music WHERE id = ' + id);
      return answer && answer.err === 'ok' ? Object.values(answer.list || {})[0] || null : null;
    } catch (error) {
      console.warn('reading music row ' + id + ' failed:', error);
      return null;
    }
  }

  // ----- Cards --------------------------------------------------------------------------------

  function coverOf(row, item) {
    const cover = $('<div class="music-card-cover">');
    if (Number(row.state) === 1) {
      return cover.append($('<img alt="">').attr('src', 'is_creating.jpg'),
                          $('<span class="music-card-spinner">'));
    }
    const source = item.image_url || (item.image_path ? hostBridge.assetUrl(item.image_path) : '');
    const placeholder = () => cover.find('img').replaceWith($('<span class="music-card-note">').text('🎵'));
    if (!source) return cover.append($('<span class="music-card-note">').text('🎵'));
    return cover.append($('<img alt="">').attr('src', source).on('error', placeholder));
  }

  function cardOf(row, item) {
    const id = 'music-card-' + row.id + '-' + item.index;
    const card = $('<div class="music-card">').attr({
      id, 'data-music-id': row.id, 'data-index': item.index, 'data-state': asText(row.state),
      'data-audio-id': asText(item.id), 'data-c': asText(row.c),
    });
    const cover = coverOf(row, item).append(
      $('<div class="music-card-overlay">').append($('<span class="music-card-triangle">').text('▶')));
    if (Number(row.state) === 1) cover.append($('<span class="music-card-badge">').text(t('action-is_creating')));
    if (item.lab) cover.append($('<span class="music-card-lab">').text(item.lab));
    card.append(cover, $('<div class="music-card-info">').append(
      $('<div class="music-card-title" dir="auto">').text(titleOf(item, row).replace(/_/g, '')),
      $('<div class="music-card-date">').append(ltrValue(shortDate(row.created_at)))));
    // A reloaded list keeps showing which song plays.
    const player = window.playerState;
    if (player && player.isPlaying && player.currentCardId === id) {
      const bars = $('<span class="music-card-bars">');
      for (let i = 0; i < 5; i++) bars.append('<i></i>');
      card.addClass('playing').find('.music-card-overlay').append(bars);
    }
    return card;
  }

  function cardsOf(row) {
    const items = music_init(row);
    return items ? Object.values(items).map((item) => cardOf(row, item)) : [];
  }

  // ----- The page object ----------------------------------------------------------------------

  const list = {
    root: null,
    grid: null,
    detail: null,
    timer: null,
    loadNumber: 0,
    detailNumber: 0,
    shown: null,

    init(root) {
      this.root = $(root);
      this.grid = this.root.find('#musicGrid');
      // The details window lies above the player bar, so it lives beside the other windows.
      $('body > #musicDetail').remove();
      this.detail = this.root.find('#musicDetail').appendTo(document.body);
      window.is_music = 1;
      this.bindEvents();
      this.timer = setTimeout(() => {
        this.timer = null;
        this.reinit();
        lan_init('#app');
        lan_init(this.detail);
      }, kFirstLoadDelay);
    },

    bindEvents() {
      this.grid.on('click', '.music-card', (event) => {
        const card = $(event.currentTarget);
        if ($(event.target).closest('.music-card-info').length) {
          this.showDetail(card.attr('data-music-id'), card.attr('data-index'));
        } else {
          this.playCard(card);
        }
      });
      this.detail.on('click', (event) => {
        if (event.target === this.detail[0]) this.closeDetail();
      });
      this.detail.on('click', '[data-action]', (event) => {
        this.act($(event.currentTarget).attr('data-action'));
      });
      const reinit = () => this.reinit();
      $(document).off('.musicList').on('zuvo:tasks_complete.musicList', reinit);
    },

    destroy() {
      clearTimeout(this.timer);
      this.timer = null;
      $(document).off('.musicList');
      if (this.detail) this.detail.remove();
      if (this.grid) this.grid.off();
      this.root = null;
      this.grid = null;
      this.detail = null;
      this.loadNumber++;
      this.detailNumber++;
      window.is_music = 0;
    },

    // Completion events and late callers reach this list after the user moved on; it acts only
    // while it is the list on screen.
    isShown() {
      return Boolean(this.root) && document.contains(this.root[0]) && window.main_page === 'music';
    },

    reinit() {
      if (!this.isShown()) return;
      callIfDefined('closeLyricEditor');
      window.page = 1;
      window.can_load = 1;
      window.keyword = asText($('#navSearchInput').val()).trim();
      this.load();
      $('#input_music').prop('hidden', false).css('display', '');
    },

    search(keyword) {
      if (!this.isShown()) return;
      window.keyword = asText(keyword).trim();
      window.page = 1;
      window.can_load = 1;
      this.clearGrid();
      this.load();
    },

    async load() {
      if (!this.isShown() || window.can_load !== 1) return;
      window.can_load = 0;
      const number = ++this.loadNumber;
      const pageNumber = Number.isSafeInteger(window.page) && window.page > 0 ? window.page : 1;
      const keyword = asText(window.keyword);
      let answer;
      try {
        answer = await api.list(pageSql(pageNumber, keyword));
      } catch (error) {
        if (number === this.loadNumber) err(asText(error));
        return;
      }
      if (number !== this.loadNumber) return;
      if (!answer || answer.err !== 'ok') {
        err(asText(answer && answer.err));
        return;
      }
      const rows = Object.values(o(answer.list || {}));
      if (!rows.length) {
        if (pageNumber === 1) this.showEmpty(keyword);
        return;
      }
      window.can_load = 1;
      if (pageNumber === 1) this.clearGrid();
      for (const row of rows) this.grid.append(cardsOf(row));
    },

    // The welcome block is a page of its own and ends with the content it leaves.
    clearGrid() {
      destroyPages(this.grid.children());
      return this.grid.empty();
    },

    showEmpty(keyword) {
      if (keyword) {
        this.clearGrid().append($('<div class="music-empty">').append(
          $('<div class="music-empty-icon">').text('🔍'),
          $('<div class="music-empty-text">').text(t('action-no_find_music'))));
        return;
      }
      const grid = this.grid;
      loadFragment(grid, './components/welcome.html').then((loaded) => {
        if (loaded) lan_init(grid.find('.welcome-container'));
      });
    },

    async playCard(card) {
      const id = card.attr('id');
      const player = window.playerState;
      if (player && player.currentCardId === id && player.isPlaying) {
        playerClose();
        return;
      }
      if (typeof window.playerPrime === 'function') playerPrime();
      const row = await readRow(card.attr('data-music-id'));
      if (!row) {
        warn(t('action-get_music_false'));
        return;
      }
      const item = (music_init(row) || {})['item_' + card.attr('data-index')];
      const url = item ? audioAddress(row, item) : '';
      if (!url) {
        warn(t('action-music_is_not_find'));
        return;
      }
      if (typeof window.play_music !== 'function') {
        warn(t('mymusic-player_unavailable'));
        return;
      }
      play_music({
        url, title: card.find('.music-card-title').text(), cardId: id,
        cover: item.image_url || item.image_path || '',
      });
    },

    async showDetail(musicId, index) {
      const number = ++this.detailNumber;
      const row = await readRow(musicId);
      if (number !== this.detailNumber || !this.detail) return;
      const item = row ? (music_init(row) || {})['item_' + index] : null;
      if (!item) {
        err(t('action-get_music_false'));
        return;
      }
      Object.assign(window, {
        currentMusicData: row, audio_id: item.id, select_music_id: row.id,
        select_music_index: Number(index), select_music_item: item, music_path: item.path || '',
      });
      this.fillDetail(row, item);
      this.detail.addClass('open');
    },

    fillDetail(row, item) {
      const detail = this.detail;
      const state = Number(row.state);
      detail.find('.music-detail-cover').attr('src', item.image_url || 'is_creating.jpg')
        .off('error').one('error', (event) => $(event.target).attr('src', 'is_creating.jpg'));
      detail.find('.music-detail-title').text(titleOf(item, row));
      detail.find('.music-detail-style').text(asText(row.style) || t('action-no_style'));
      detail.find('.music-detail-model').text(modelOf(row)).closest('.music-detail-row')
        .toggle(modelOf(row) !== '');
      detail.find('.music-detail-type').text(item.lab || '').closest('.music-detail-row')
        .toggle(Boolean(item.lab));
      detail.find('.music-detail-date').empty().append(ltrValue(shortDate(row.created_at)));
      detail.find('.music-detail-actions').toggle(state === 10);
      detail.find('.music-detail-refresh-row').toggle(state === 1);
      detail.find('.music-detail-split').toggleClass('disabled', asText(row.c) === 'stems');
    },

    closeDetail() {
      if (this.detail) this.detail.removeClass('open');
    },

    act(action) {
      if (action === 'close') {
        this.closeDetail();
        return;
      }
      const row = window.currentMusicData;
      const item = window.select_music_item;
      if (!row || !item) return;
      const stems = asText(row.c) === 'stems';
      const actions = {
        lyric: () => { location.href = 'lyric_edit.html?id=' + encodeURIComponent(item.music_id) +
                                       '&index=' + encodeURIComponent(item.index); },
        folder: () => this.openFolder(),
        wav: () => this.callPage('confirmGetWav', window.select_music_id, window.select_music_index),
        vocal: () => stems || this.callPage('confirmvocalSeparation'),
        stems: () => stems || this.callPage('confirmallstems'),
        refresh: () => this.callPage('startZuvoTask', row.id),
      };
      if (actions[action]) actions[action]();
    },

    // The WAV and separation confirmations come with their own scripts; until a document has
    // them, their buttons say so instead of failing.
    callPage(name, ...args) {
      if (typeof window[name] !== 'function') {
        warn(t('admmusic-func_not_defined'));
        return;
      }
      window[name](...args);
    },

    async openFolder() {
      const folder = window.select_music_item && window.select_music_item.path;
      if (!folder) {
        warn(t('action-no_path'));
        return;
      }
      try {
        const answer = await api.open_folder(folder);
        if (!answer || answer.err !== 'ok') err(asText(answer && answer.err));
      } catch (error) {
        err(asText(error));
      }
    },
  };

  if (window.musicListPage) window.musicListPage.destroy();
  window.musicListPage = list;
  list.init($('#musicList'));

  Object.assign(window, {
    load: () => list.load(),
    searchMusic: (keyword) => list.search(keyword),
    loadMoreMusic: () => list.load(),
    playMusicItem: (card) => list.playCard($(card)),
    showMusicDetail: (musicId, index) => list.showDetail(musicId, index),
    closeMusicDetail: () => list.closeDetail(),
    openLyricEditor: () => list.act('lyric'),
    openFolder: () => list.openFolder(),
    initMusicList: () => list.reinit(),
    onAllTasksComplete: () => list.reinit(),
  });
})();
