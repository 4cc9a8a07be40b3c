// The lyric editor's songs: the finished songs made from the lyric, played through the player
// bar, and the action that sends the lyric to the music service as a new song task. It adds to
// the editor's page object of this opening.
(function () {
  'use strict';

  const page = window.lyricEditPage;
  const kDefaultModel = 'vimbo-v4-5-plus';
  const kPlaySign = '▶';
  const kPauseSign = '⏸';

  function messageOf(error) {
    return error instanceof Error ? error.message : textOf(error);
  }

  async function call(command, ...args) {
    try {
      return await api[command](...args);
    } catch (error) {
      return messageOf(error) || 'unknown error';
    }
  }

  const nowSeconds = () => Math.floor(Date.now() / 1000);

  // ----- Pure helpers (no DOM) ------------------------------------------------------------------

  const songText = {
    // The first model id of `zuvo.json`, else the editor's own default.
    modelOf(zuvo) {
      const list = zuvo && Array.isArray(zuvo.model) ? zuvo.model : [];
      const first = list.length ? textOf(list[0]).trim() : '';
      return first || kDefaultModel;
    },

    // The generation request, its fields in the order the service documents them.
    generateBody(model, lyric) {
      return {
        action: 'generate', model, lyric: lyric.content, custom: true,
        title: lyric.title, style: lyric.style, callback_url: 'brenn',
      };
    },

    musicRow(taskId, lyricId, title, now) {
      return {
        title, lyric_id: lyricId, path: '', filename: title, date: String(now), state: 1,
        error: '', task_id: taskId, audio_id: '', created_at: now, updated_at: now,
      };
    },

    thumbnailTitle(item, row) {
      return (textOf(item.title) || textOf(row.title) || '未命名') + ' - 点击播放';
    },
  };

  Object.assign(page, {
    songText,
    songSeq: 0,
    generating: false,

    // ----- Songs of the lyric -------------------------------------------------------------------

    async loadLyricMusic() {
      const box = this.$root.find('.le-songs');
      if (!isRowId(this.lyricId)) {
        box.empty();
        return [];
      }
      const seq = ++this.songSeq;
      const answer = await call('list', 'SELECT * FROM music WHERE lyric_id = ' + this.lyricId +
                                ' AND state = 10 ORDER BY id DESC');
      if (seq !== this.songSeq || this.destroyed) return [];
      const problem = failureOf(answer);
      if (problem) {
        console.warn("reading the lyric's songs failed: " + problem);
        return [];
      }
      const thumbnails = [];
      for (const row of Object.values(o(answer.list || {}))) {
        const items = music_init(row);
        if (!items) continue;
        for (const item of Object.values(o(items))) thumbnails.push(this.songThumbnail(row, item));
      }
      box.empty().append(thumbnails);
      $(document).off('player:closed.lyricEditSongs')
        .on('player:closed.lyricEditSongs', () => this.markPlaying(null));
      this.markPlaying(window.playerState && window.playerState.isPlaying ? window.playerState.currentPath : null);
      return thumbnails;
    },

    songThumbnail(row, item) {
      const cover = $('<span class="le-song-cover">');
      const noCover = () => cover.empty().text('🎵');
      if (item.image_path) {
        cover.append($('<img alt="">').attr('src', assetUrl(item.image_path)).on('error', noCover));
      } else {
        noCover();
      }
      const thumbnail = $('<button type="button" class="le-song">')
        .attr('title', songText.thumbnailTitle(item, row))
        .append(cover, $('<span class="le-song-sign">').text(kPlaySign));
      thumbnail.data('song', { url: textOf(item.audio_path), cover: textOf(item.image_path),
                               title: textOf(item.title) || textOf(row.title) || '未命名' });
      thumbnail.on('click', () => this.playSong(thumbnail));
      return thumbnail;
    },

    markPlaying(url) {
      this.$root.find('.le-song').each((_, element) => {
        const playing = url !== null && $(element).data('song').url === url;
        $(element).toggleClass('playing', playing).find('.le-song-sign').text(playing ? kPauseSign : kPlaySign);
      });
    },

    async playSong(thumbnail) {
      const song = thumbnail.data('song');
      if (!song.url) {
        warn('音频路径为空');
        return false;
      }
      const player = window.playerState;
      if (player && player.isPlaying && player.currentPath === song.url) {
        playerClose();
        return false;
      }
      const started = await play_music({ url: song.url, cover: song.cover, title: song.title });
      if (!this.destroyed) this.markPlaying(started ? song.url : null);
      return started;
    },

    // ----- Sending to the music service ---------------------------------------------------------

    // Without a key the user is asked to set one; nothing is sent either way.
    async hasServiceKey() {
      const key = await getZuvoApiKey();
      if (key) return key;
      if (confirm(t('action-make_show_zuvo_apikey'))) openZuvoApiKeyDialog();
      return '';
    },

    async confirmGenerateMusic() {
      if (this.generating) return null;
      if (!(await this.hasServiceKey()) || this.destroyed) return null;
      const winId = win(t('action-creat_music'), '', 'confirmGenerateMusic', 280, 'rgba(0, 0, 0, 0.7)');
      const go = $('<button type="button" class="le-confirm-go">').text(t('action-go_creat'));
      go.on('click', () => {
        closeWin(winId);
        this.generateMusic();
      });
      $(document.getElementById(winId)).find('.sm-win-body').append(
        $('<div class="le-confirm">').append(
          $('<div class="le-confirm-icon">').text('🎵'),
          $('<div class="le-confirm-text">').text(t('action-com_creat_music')),
          $('<div class="le-confirm-buttons">').append(
            $('<button type="button" class="le-confirm-cancel">').text(t('action-cencel'))
              .on('click', () => closeWin(winId)),
            go)));
      return winId;
    },

    resetGenerateBtn() {
      this.generating = false;
      this.$root.find('.le-generate').prop('disabled', false);
    },

    // One request per editor at a time; the button stays disabled until it is answered.
    async generateMusic() {
      if (this.generating || this.destroyed) return false;
      this.generating = true;
      this.$root.find('.le-generate').prop('disabled', true);
      try {
        return await this.runGeneration();
      } catch (error) {
        err(t('action-request_err') + ': ' + messageOf(error));
        return false;
      } finally {
        this.resetGenerateBtn();
      }
    },

    async runGeneration() {
      const key = await this.hasServiceKey();
      if (!key) return false;
      const lyric = await this.lyricToSend();
      if (!lyric || !(await this.storeForGeneration(lyric))) return false;
      const zuvo = await config_get('zuvo');
      if (!zuvo) {
        err(t('action-no_zuvo_cfg'));
        return false;
      }
      const url = await zuvoEndpoint('url', zuvo);
      const answer = await zuvoCall(url, key, songText.generateBody(songText.modelOf(zuvo), lyric));
      if (!answer.ok) {
        err(t('index-request_failed') + ': ' + answer.error);
        return false;
      }
      const submitted = zuvoSubmitted(answer.body, { forms: ['task_id', 'response.task_id'] });
      if (!submitted.ok) {
        err(t('action-music_creat_false') + ': ' + (submitted.error || '未获取到任务ID'));
        return false;
      }
      return this.recordTask(submitted.taskId, lyric);
    },

    // A stored lyric is sent as stored: edits not saved yet stay in the editor, unsent. A lyric
    // with nothing stored (new, or stored empty) is sent as the editor shows it.
    async lyricToSend() {
      if (isRowId(this.lyricId)) {
        const row = await this.readRow(this.lyricId);
        if (!row) return null;
        if (row.content.trim() !== '') {
          return { title: row.title.trim() || t('action.no_name'), content: row.content, style: row.style,
                   fromEditor: false };
        }
      }
      const fields = this.readFields();
      return fields ? { ...fields, fromEditor: true } : null;
    },

    // Stores the lyric before it is sent. It waits for a save in flight, so that a new lyric
    // is inserted once whichever comes first.
    storeForGeneration(lyric) {
      const run = () => this.writeLyricRow(lyric);
      const done = this.saveQueue.then(run, run);
      this.saveQueue = done.catch(() => false);
      return done;
    },

    async writeLyricRow(lyric) {
      const edits = this.edits;
      const now = nowSeconds();
      const fields = { title: lyric.title, content: lyric.content, style: lyric.style };
      if (isRowId(this.lyricId)) {
        const answer = await call('update', 'lyrics', { ...fields, updated_at: now }, 'WHERE id = ' + this.lyricId);
        const problem = failureOf(answer);
        // The lyric is stored already; a failed touch of its time does not stop the song.
        if (problem) err(t('index-save_failed') + ': ' + problem);
        else if (lyric.fromEditor && this.edits === edits) this.setNeedSave(0);
        return true;
      }
      const answer = await call('insert', 'lyrics', { ...fields, fav: 0, state: 1, created_at: now, updated_at: now });
      const problem = failureOf(answer);
      const id = problem ? 0 : Number(answer.id);
      if (problem || !isRowId(id)) {
        err(t('index-save_failed') + ': ' + (problem || 'no row id'));
        return false;
      }
      this.setLyricId(id);
      this.$root.find('.le-fav, .le-delete').prop('hidden', false);
      if (this.edits === edits) this.setNeedSave(0);
      msg(t('componentsllm_model_set-save_success'));
      this.refreshList(id, true);
      return true;
    },

    async recordTask(taskId, lyric) {
      let answer;
      try {
        answer = await api.insert('music', songText.musicRow(taskId, this.lyricId, lyric.title, nowSeconds()));
      } catch (error) {
        err('数据库操作异常: ' + messageOf(error));
        return false;
      }
      const problem = failureOf(answer);
      if (problem) {
        err(t('action-save_err') + ': ' + problem);
        return false;
      }
      msg(t('action-is_creat'));
      if (typeof window.startZuvoTask === 'function') window.startZuvoTask();
      return true;
    },
  });

  page.$root
    .on('click.lyricEdit', '.le-generate', () => page.confirmGenerateMusic());

  const current = () => window.lyricEditPage;
  Object.assign(window, {
    loadLyricMusic: () => current().loadLyricMusic(),
    confirmGenerateMusic: () => current().confirmGenerateMusic(),
    generateMusic: () => current().generateMusic(),
    resetGenerateBtn: () => current().resetGenerateBtn(),
  });
})();
