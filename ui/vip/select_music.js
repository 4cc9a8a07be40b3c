// The song picker: the user's finished songs of the kinds its opener asks for, newest first in
// pages of 30, each playable in the document's player; picking one hands it to the opener's
// action (`selectMusicConfig`).
(function () {
  'use strict';

  const kPageSize = 30;
  const kStartDelay = 500;
  const kLoadMoreDistance = 100;
  const kKind = /^[a-z_]{1,32}$/;

  const asText = (value) => (value === undefined || value === null ? ''
    : typeof value === 'object' ? JSON.stringify(value) : String(value));
  const say = (key) => t('vipselectmusic-' + key);
  const errorText = (error) => asText(error && error.message !== undefined ? error.message : error);

  // The opener's record; kinds that could not be one are dropped.
  function configOf(record) {
    const config = record && typeof record === 'object' ? record : {};
    const types = (Array.isArray(config.types) ? config.types : []).filter((kind) => kKind.test(kind));
    return { action: asText(config.action) || 'lyric', types: types.length ? types : ['generate'] };
  }

  // The keyword is taken as itself: quotes doubled, and the pattern characters escaped.
  function pageSql(types, pageNumber, keyword) {
    let sql = 'SELECT * FROM music WHERE state = 10 AND c IN (' +
      types.map((kind) => "'" + kind + "'").join(', ') + ')';
    if (keyword) {
      sql += ' AND title LIKE ' + likeContains(keyword);
    }
    return sql + ' ORDER BY id DESC LIMIT ' + kPageSize + ' OFFSET ' + (pageNumber - 1) * kPageSize;
  }

  function untitled() {
    const shared = window.i18nData && window.i18nData.action && window.i18nData.action.no_name;
    return asText(shared) || '未命名';
  }

  function shortDate(seconds) {
    const value = Number(seconds);
    return Number.isFinite(value) && value > 0 ? new Date(value * 1000).toLocaleDateString('zh-CN') : '';
  }

  async function readRow(rowId) {
    const id = Number(rowId);
    if (!Number.isSafeInteger(id)) return null;
    const answer = await api.list('SELECT * FROM music WHERE id = ' + id);
    return answer && answer.err === 'ok' ? Object.values(answer.list || {})[0] || null : null;
  }

  function coverOf(item) {
    const cover = $('<div class="select-music-cover">');
    const note = () => cover.empty().text('🎵');
    if (!item.image_url) return note();
    return cover.append($('<img alt="">').attr('src', item.image_url).on('error', note));
  }

  function entryOf(row, item) {
    const kind = asText(row.c);
    const meta = $('<div class="select-music-meta">');
    if (item.lab) {
      meta.append($('<span class="select-music-lab">').text(asText(item.lab))
        .addClass(kKind.test(kind) ? 'select-music-lab-' + kind : ''));
    }
    meta.append($('<span class="select-music-date">').append(ltrValue(shortDate(row.created_at))));
    return $('<div class="select-music-item">')
      .attr({ id: 'select-music-' + row.id + '-' + item.index, 'data-music-id': row.id, 'data-index': item.index })
      .data('audio', asText(item.audio_path))
      .append(coverOf(item),
              $('<div class="select-music-info">').append(
                $('<div class="select-music-title" dir="auto">').text(asText(item.title) || asText(row.title) || untitled()),
                meta),
              $('<button type="button" class="select-music-play"><i class="icon icon-bofang"></i></button>'));
  }

  function mark(entry, playing) {
    entry.toggleClass('playing', playing).find('.select-music-play .icon')
      .toggleClass('icon-zanting', playing).toggleClass('icon-bofang', !playing);
  }

  // The song of a pick, read again from its row.
  async function pickedSong(rowId, index) {
    const row = await readRow(rowId);
    if (!row) return { error: say('get_info_failed') };
    const items = music_init(row);
    const item = items ? items['item_' + index] : null;
    if (!item) return { error: say('parse_failed') };
    const songId = asText(item.id);
    if (!songId || songId === '0') return { error: say('no_audio_id') };
    return { row, item, songId };
  }

  function handOver(name, notLoadedKey, ...args) {
    if (typeof window[name] !== 'function') {
      err(say(notLoadedKey));
      return;
    }
    window[name](...args);
  }

  const kPicks = {
    vocal: async (rowId, index) => {
      const song = await pickedSong(rowId, index);
      if (song.error) return err(song.error);
      window.currentMusicData = song.row;
      window.audio_id = song.songId;
      return handOver('confirmvocalSeparation', 'vocal_not_loaded');
    },
    stems: async (rowId, index) => {
      const song = await pickedSong(rowId, index);
      if (song.error) return err(song.error);
      window.currentMusicData = song.row;
      window.audio_id = song.songId;
      return handOver('confirmallstems', 'stems_not_loaded');
    },
    wav: (rowId, index) => handOver('confirmGetWav', 'wav_not_loaded', rowId, index),
    persona: async (rowId, index) => {
      const song = await pickedSong(rowId, index);
      if (song.error) return err(song.error);
      window.personaConfig = { audio_id: song.songId, music_id: song.row.id, song_title: asText(song.item.title) };
      return win(t('vip-persona_title'), './vip/persona.html', 'personaWin', 480);
    },
    mp4: async (rowId, index) => {
      const song = await pickedSong(rowId, index);
      if (song.error) return err(song.error);
      const title = asText(song.item.title) || asText(song.row.title) || say('no_name') || '未命名';
      return handOver('startMp4Download', 'mp4_not_loaded', song.songId, title, song.row.id);
    },
    creat_mp4: (rowId, index) => handOver('startCreatMp4Canvas', 'creat_mp4_not_loaded', rowId, index),
  };
  const kFailureKeys = { vocal: 'vocal_failed', stems: 'stems_failed', persona: 'persona_failed', mp4: 'mp4_failed' };

  const picker = {
    root: null,
    list: null,
    config: null,
    page: 1,
    keyword: '',
    canLoad: false,
    loadNumber: 0,
    timer: null,

    init(root) {
      this.root = $(root);
      this.list = this.root.find('#selectMusicList');
      this.bindEvents();
      this.timer = setTimeout(() => {
        this.timer = null;
        this.config = configOf(window.selectMusicConfig);
        // A search typed before the start is the one the list starts with, so that the list
        // always shows what the field holds.
        this.search(this.root.find('#selectMusicSearch'));
      }, kStartDelay);
    },

    bindEvents() {
      this.root.find('#selectMusicSearch').on('input', (event) => this.search(event.target));
      this.list.on('click', '.select-music-cover', (event) => {
        const entry = $(event.currentTarget).closest('.select-music-item');
        this.pick(entry.attr('data-music-id'), entry.attr('data-index'));
      });
      this.list.on('click', '.select-music-play', (event) => {
        this.togglePlay(event.currentTarget.closest('.select-music-item').id);
      });
      this.list.on('scroll', () => {
        const element = this.list[0];
        if (element.scrollHeight - element.scrollTop - element.clientHeight < kLoadMoreDistance) this.loadMore();
      });
      $(document).off('.selectMusic').on('player:closed.selectMusic', () => {
        if (this.list) mark(this.list.find('.select-music-item.playing'), false);
      });
    },

    destroy() {
      clearTimeout(this.timer);
      this.timer = null;
      $(document).off('.selectMusic');
      if (this.list) this.list.off();
      this.root = null;
      this.list = null;
      this.loadNumber++;
    },

    reload(keyword) {
      if (!this.list || !this.config) return;
      this.keyword = keyword;
      this.page = 1;
      this.list.empty();
      this.load();
    },

    search(input) {
      this.reload(asText($(input).val()).trim());
    },

    loadMore() {
      if (!this.canLoad || !this.list) return;
      this.page += 1;
      this.load();
    },

    async load() {
      this.canLoad = false;
      const number = ++this.loadNumber;
      const pageNumber = this.page;
      const keyword = this.keyword;
      let answer;
      try {
        answer = await api.list(pageSql(this.config.types, pageNumber, keyword));
      } catch (error) {
        console.warn('reading the songs failed:', error);
        if (number === this.loadNumber) this.canLoad = true;
        return;
      }
      if (number !== this.loadNumber || !this.list || !answer || answer.err !== 'ok') return;
      const rows = Object.values(o(answer.list || {}));
      if (!rows.length) {
        if (pageNumber === 1) {
          this.list.append($('<div class="select-music-empty">').text(say(keyword ? 'no_match' : 'no_data')));
        }
        return;
      }
      for (const row of rows) {
        this.list.append(Object.values(music_init(row) || {}).map((item) => entryOf(row, item)));
      }
      if (rows.length < kPageSize) this.list.append($('<div class="select-music-end">').text(say('no_more')));
      else this.canLoad = true;
    },

    togglePlay(entryId) {
      const entry = $(document.getElementById(entryId));
      const playing = this.list.find('.select-music-item.playing');
      if (playing.length) {
        mark(playing, false);
        if (typeof window.playerClose === 'function') playerClose();
        if (playing.is(entry)) return;
      }
      const url = entry.data('audio');
      if (!url) {
        err(say('no_audio'));
        return;
      }
      if (typeof window.play_music !== 'function') return;
      play_music({ url, title: entry.find('.select-music-title').text(), cardId: entryId, cover: '' });
      mark(entry, true);
    },

    async pick(rowId, index) {
      rowId = Number.isSafeInteger(Number(rowId)) ? Number(rowId) : rowId;
      const action = this.config ? this.config.action : 'lyric';
      closeRight('selectMusic');
      const run = kPicks[action];
      if (!run) {
        location.href = 'lyric_edit.html?id=' + encodeURIComponent(rowId) + '&index=' + encodeURIComponent(index);
        return;
      }
      try {
        await run(rowId, index);
      } catch (error) {
        const key = kFailureKeys[action];
        err((key ? say(key) : '') + ': ' + errorText(error));
      }
    },
  };

  if (window.selectMusicPage) window.selectMusicPage.destroy();
  window.selectMusicPage = picker;
  picker.init($('#selectMusicRoot').last());

  Object.assign(window, {
    handleSelectMusicSearch: (input) => picker.search(input),
    loadMoreSelectMusic: () => picker.loadMore(),
    selectMusicItem: (rowId, index) => picker.pick(rowId, index),
    togglePlayMusic: (entryId, event) => {
      if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
      picker.togglePlay(entryId);
    },
  });
})();
