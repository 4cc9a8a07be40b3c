// The lyric timeline editor: a song plays in its waveform while the user stamps lyric lines with
// the play position; the timeline lives in web storage and is exported as LRC and SRT files.
(function () {
  'use strict';

  const L = window.lyricTimeline;
  const kSaveDelay = 500;

  // The page's own words, shown wherever the active tables have no text for a key.
  const kOwnTexts = {
    'action.no_name': '未命名',
    no_id: '未指定音乐 ID', load_failed: '加载失败', music_not_found: '音乐不存在',
    open_audio: '请打开音频', no_lyrics: '暂无歌词文本', lines: '行', entries: '个条目',
    play: '播放', pause: '暂停', input_lyric: '输入歌词...', help_title: '基本操作',
    key_space: '空格', help_play: '播放 / 暂停', help_seek: '后退 / 前进 1 秒',
    help_add: '添加下一句歌词', mark: '打点', help_mark: '在当前位置创建空歌词', open: '打开',
    help_open: '选择本地音频文件',
    help_hint: '点击右侧歌词文本添加到时间轴,或按 A 键自动添加下一句',
    timeline_empty: '时间轴已经是空的',
    confirm_clear: '确定要清空所有 {count} 个时间轴条目吗?\n\n清空后右侧歌词将恢复可选状态。',
    timeline_cleared: '已清空时间轴', confirm_back: '确定返回?', load_audio_first: '请先加载音频',
    no_lyrics_export: '没有歌词', exported_to: '已导出到', export_failed: '导出失败',
  };

  // A text by its key ("page.key", or a bare key of this page), with {name} placeholders filled.
  function say(key, params) {
    const dot = key.indexOf('.');
    const [pageName, name] = dot < 0 ? ['lyricedit', key] : [key.slice(0, dot), key.slice(dot + 1)];
    const section = (window.i18nData || {})[pageName];
    const own = Object.prototype.hasOwnProperty.call(kOwnTexts, key) ? kOwnTexts[key] : key;
    const found = section && Object.prototype.hasOwnProperty.call(section, name) ? section[name] : null;
    let text = typeof found === 'string' && found !== '' ? found : own;
    for (const [param, value] of Object.entries(params || {})) text = text.split('{' + param + '}').join(String(value));
    return text;
  }

  const messageOf = (error) => (error && error.message ? error.message : String(error));
  const assetUrl = (path) => window.assetUrl(path);
  const isWindows = () => /win/i.test(navigator.platform || '');
  const nextTick = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // A row id is a whole number; "07" and "7" name the same row and the same stored copy.
  function readRowId(text) {
    const trimmed = String(text || '').trim();
    if (!/^\d+$/.test(trimmed) || !Number.isSafeInteger(Number(trimmed))) return null;
    return String(Number(trimmed));
  }

  const page = {
    currentMusicId: '',
    currentMusicData: null,
    itemIndex: 0,
    timeline: [],
    lyricsLines: [],
    wave: null,
    saveTimer: null,
    objectUrl: null,
    audioUrl: null,

    async init() {
      this.bindAlwaysWorking();
      const params = new URLSearchParams(location.search);
      const id = readRowId(params.get('id'));
      if (id === null) {
        this.showError(say('no_id'));
        window.appReady.then(() => { this.showError(say('no_id')); lan_init(document.body); });
        return;
      }
      this.currentMusicId = id;
      const index = parseInt(params.get('index'), 10);
      this.itemIndex = Number.isNaN(index) ? 0 : index;
      await this.waitForTables();
      this.renderTimeline();
      this.createWave();
      await this.loadSong();
      this.restore();
      this.bindEvents();
      lan_init(document.body);
    },

    async waitForTables() {
      await window.appReady;
      while (!Object.keys(window.i18nData || {}).length) await nextTick(50);
    },

    storageKey() {
      return 'lyric_editor_' + this.currentMusicId;
    },

    // ----- The song -------------------------------------------------------------------------

    showTitle(text) {
      $('#songTitle').removeClass('le-error').text(text);
    },

    showError(text) {
      $('#songTitle').addClass('le-error').text(text);
    },

    songItem() {
      const items = this.currentMusicData ? music_init(this.currentMusicData) : null;
      if (!items) return null;
      return items['item_' + this.itemIndex] || items[Object.keys(items)[0]] || null;
    },

    async loadSong() {
      try {
        const answer = await api.list('SELECT * FROM music WHERE id = ' + Number(this.currentMusicId));
        if (!answer || answer.err !== 'ok' || !answer.list) return this.showError(say('load_failed'));
        const row = Object.values(answer.list)[0];
        if (!row) return this.showError(say('music_not_found'));
        this.currentMusicData = row;
        const title = textOf(row.title);
        this.showTitle(title || say('action.no_name'));
        const item = this.songItem();
        const stem = item ? textOf(item.title) || title || '未命名' : '';
        const audio = item ? await this.audioAddress(item, stem) : null;
        if (item && item.image_path) this.showCover(item.image_path);
        await this.findLyrics(item && item.path ? item.path : '', stem, true);
        if (audio) {
          this.loadAudio(audio);
          this.wave.once('ready', () => this.wave.seekTo(0));
        } else {
          $('#songTitle').append($('<span class="le-hint">').text('(' + say('open_audio') + ')'));
        }
      } catch (error) {
        this.showError(say('load_failed') + ': ' + messageOf(error));
      }
    },

    // A WAV file beside the song gives the exact duration where a variable-rate MP3 may not.
    async audioAddress(item, stem) {
      if (item.path) {
        const wav = item.path + '/' + stem + '.wav';
        if (await this.exists(wav)) return assetUrl(wav);
      }
      return item.audio_path || null;
    },

    async exists(path) {
      try {
        const answer = await api.check_file_exists(path);
        return Boolean(answer && answer.err === 'ok' && answer.data && answer.data.exists);
      } catch (error) {
        return false;
      }
    },

    showCover(path) {
      const cover = $('#cover');
      cover.empty().append($('<img alt="">').on('error', () => cover.empty().text('🎵')).attr('src', assetUrl(path)));
    },

    // Reads the first lyric file of the folder that has text; with `songFolder` the names are
    // joined by the platform's rule, else with "/" as the picked file's folder gives them.
    async findLyrics(folder, stem, songFolder) {
      const names = [stem + '.txt', stem + '.lrc', 'lyrics.txt', 'lyrics.lrc'];
      const paths = !folder ? [] : names.map((name) =>
        (songFolder ? L.pathJoin(folder, name, isWindows()) : folder + '/' + name));
      for (const path of paths.filter(Boolean)) {
        try {
          const answer = await api.file_open(path);
          if (answer && answer.err === 'ok' && typeof answer.data === 'string' && answer.data !== '') {
            this.parseLyricsFile(answer.data);
            return true;
          }
        } catch (error) {
          console.warn('📝 [LyricEdit] reading ' + path + ' failed:', error);
        }
      }
      this.showLyricsEmpty();
      return false;
    },

    parseLyricsFile(text) {
      const title = this.currentMusicData ? textOf(this.currentMusicData.title) : '';
      this.lyricsLines = L.parseLyricsText(text, title);
      this.renderLyrics();
    },

    // ----- Waveform and playing -------------------------------------------------------------

    createWave() {
      this.wave = WaveSurfer.create({
        container: '#waveform', waveColor: '#a855f7', progressColor: '#ec4899', cursorColor: '#fff',
        barWidth: 2, barRadius: 3, barGap: 2, height: 45,
      });
      this.wave.on('ready', () => $('#durationTime').text(L.formatTime(this.durationMs())));
      this.wave.on('audioprocess', () => this.showPlaying());
      this.wave.on('play', () => $('#playBtn').text(say('pause')));
      this.wave.on('pause', () => $('#playBtn').text(say('play')));
    },

    loadAudio(url) {
      this.audioUrl = url;
      // A file that cannot be decoded leaves the view empty; the user sees no more than that.
      this.wave.load(url).catch((error) => console.warn('🎵 [LyricEdit] audio not loaded:', messageOf(error)));
    },

    positionMs() {
      const seconds = this.wave ? this.wave.getCurrentTime() : 0;
      return Number.isFinite(seconds) ? seconds * 1000 : 0;
    },

    durationMs() {
      const seconds = this.wave ? this.wave.getDuration() : 0;
      return Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : 0;
    },

    playPause() {
      this.wave.playPause().catch((error) => console.warn('🎵 [LyricEdit] play failed:', messageOf(error)));
    },

    seekBy(seconds) {
      const duration = this.wave.getDuration();
      if (!(duration > 0)) return;
      const target = Math.min(duration, Math.max(0, this.wave.getCurrentTime() + seconds));
      this.wave.seekTo(target / duration);
    },

    showPlaying() {
      const position = this.positionMs();
      $('#currentTime').text(L.formatTime(position));
      const playing = this.timeline.findIndex((item) => item.start <= position && position < item.end);
      $('#timelineList .le-item').each((index, row) => $(row).toggleClass('le-active', index === playing));
    },

    // ----- Changing the timeline ------------------------------------------------------------

    append(text) {
      const start = this.positionMs();
      if (this.timeline.length) this.timeline[this.timeline.length - 1].end = start;
      this.timeline.push({ start, end: this.durationMs(), text });
    },

    addLyricToTimeline(position) {
      if (!this.wave) {
        alert(say('load_audio_first'));
        return;
      }
      const line = Number.isInteger(position) ? this.lyricsLines[position] : undefined;
      if (!line) return;
      const text = line.isMetadata && !line.text ? line.label : line.text;
      if (!text) return;
      this.append(text);
      this.changed(true);
      this.scrollTimeline();
      this.scrollLyrics();
    },

    addFirstUnusedLyric() {
      if (this.timeline.length < this.lyricsLines.length) this.addLyricToTimeline(this.timeline.length);
    },

    mark() {
      this.append('');
      this.changed(false);
      this.scrollTimeline();
    },

    editStart(index, value) {
      const start = L.parseTime(value);
      if (start !== null) {
        this.timeline[index].start = start;
        if (index > 0) this.timeline[index - 1].end = start;
        this.scheduleSave();
      }
      // A text that is no time shows the item's start again.
      this.renderTimeline();
    },

    editText(index, value) {
      this.timeline[index].text = value;
      this.scheduleSave();
    },

    move(index, by) {
      const other = index + by;
      if (other < 0 || other >= this.timeline.length) return;
      [this.timeline[index], this.timeline[other]] = [this.timeline[other], this.timeline[index]];
      this.changed(false);
    },

    remove(index) {
      this.timeline.splice(index, 1);
      this.changed(true);
    },

    clearTimeline() {
      if (!this.timeline.length) {
        msg(say('timeline_empty'));
        return;
      }
      if (!confirm(say('confirm_clear', { count: this.timeline.length }))) return;
      this.timeline = [];
      this.changed(true);
      msg(say('timeline_cleared'));
    },

    changed(withLyrics) {
      this.renderTimeline();
      if (withLyrics) this.renderLyrics();
      this.scheduleSave();
    },

    scrollTimeline() {
      const panel = $('#timelineList');
      const newest = panel.children('.le-item').last()[0];
      if (!newest) return;
      const target = newest.offsetTop - (panel[0].clientHeight - 60);
      panel.stop().animate({ scrollTop: Math.max(0, target) }, 200);
    },

    scrollLyrics() {
      const count = this.timeline.length;
      if (count < 5 || count >= this.lyricsLines.length) return;
      const panel = $('#lyricsList');
      const first = panel.children('.le-line').first();
      panel.stop().animate({ scrollTop: (count - 5) * (first.outerHeight() + 8) }, 200);
    },

    // ----- The stored copy ------------------------------------------------------------------

    scheduleSave() {
      clearTimeout(this.saveTimer);
      this.saveTimer = setTimeout(() => this.save(), kSaveDelay);
    },

    save() {
      clearTimeout(this.saveTimer);
      this.saveTimer = null;
      if (!this.currentMusicId) return;
      const copy = { musicId: this.currentMusicId, timeline: this.timeline };
      try {
        localStorage.setItem(this.storageKey(), JSON.stringify(copy));
      } catch (error) {
        console.warn('💾 [LyricEdit] the timeline was not stored:', messageOf(error));
      }
    },

    // A save still waiting is written now, so leaving the page never loses the last edits.
    flushSave() {
      if (this.saveTimer !== null) this.save();
    },

    restore() {
      const timeline = L.storedTimeline(localStorage.getItem(this.storageKey()));
      if (!timeline) return;
      this.timeline = timeline;
      this.renderTimeline();
    },

    goBack() {
      if (this.timeline.length && !confirm(say('confirm_back'))) return;
      this.flushSave();
      history.back();
    },

    // ----- Export ---------------------------------------------------------------------------

    async exportLrc() {
      if (!this.timeline.length) {
        alert(say('no_lyrics_export'));
        return;
      }
      const timeline = this.timeline.map((item) => Object.assign({}, item));
      const item = this.songItem();
      const title = this.currentMusicData ? textOf(this.currentMusicData.title) : null;
      const desktop = item && item.path ? '' : await this.desktop();
      const target = L.exportTarget(item, title, desktop);
      const lrc = await this.write(L.lrcText(timeline, target.name), target.folder, target.stem + '.lrc');
      const srt = await this.write(L.srtText(timeline), target.folder, target.stem + '.srt');
      const failure = lrc !== 'ok' ? lrc : srt;
      if (failure === 'ok') msg(say('exported_to') + ': ' + target.folder);
      else err(say('export_failed') + ': ' + failure);
    },

    async desktop() {
      try {
        const answer = await api.get_desktop();
        return answer && answer.err === 'ok' && answer.data && answer.data.path ? answer.data.path : '.';
      } catch (error) {
        return '.';
      }
    },

    // The answer's err, or the message of a call that failed.
    async write(text, folder, name) {
      try {
        const answer = await api.text_save(text, folder, name);
        return answer && answer.err ? String(answer.err) : 'no answer';
      } catch (error) {
        return messageOf(error);
      }
    },

    // ----- Other files ----------------------------------------------------------------------

    importLrc() {
      document.getElementById('lrcInput').click();
    },

    async readImported(input) {
      const file = input.files && input.files[0];
      input.value = '';
      if (!file) return;
      this.parseLyricsFile(await file.text());
    },

    async openAudioFile() {
      if (!this.wave) return;
      let answer = null;
      try {
        answer = await invoke('pick_audio_file', {});
      } catch (error) {
        console.warn('🎵 [LyricEdit] the audio dialog failed:', error);
      }
      if (answer && answer.err === 'ok' && answer.data && answer.data.path) {
        await this.openPicked(String(answer.data.path), textOf(answer.data.name));
      } else {
        document.getElementById('audioInput').click();
      }
    },

    async openPicked(path, name) {
      const stem = L.withoutExtension(name);
      this.loadAudio(assetUrl(path));
      this.showTitle(stem);
      const folder = L.folderOf(path);
      const found = await this.findLyrics(folder, stem, false);
      // Lines read earlier stay, so that a song's lyrics can be timed against another file.
      if (!found && this.lyricsLines.length) this.renderLyrics();
      const covers = ['.jpg', '.JPG', '.jpeg', '.JPEG', '.png', '.PNG'].map((ext) => stem + ext)
        .concat(['cover.jpg', 'cover.jpeg', 'cover.png', 'Cover.jpg', 'Cover.png']);
      for (const cover of covers) {
        if (await this.exists(folder + '/' + cover)) {
          this.showCover(folder + '/' + cover);
          return;
        }
      }
    },

    openChosen(input) {
      const file = input.files && input.files[0];
      input.value = '';
      if (!file || !this.wave) return;
      if (this.objectUrl) URL.revokeObjectURL(this.objectUrl);
      this.objectUrl = URL.createObjectURL(file);
      this.loadAudio(this.objectUrl);
      this.showTitle(L.withoutExtension(file.name));
    },

    // ----- Drawing --------------------------------------------------------------------------

    renderTimeline() {
      const list = $('#timelineList').empty();
      $('#timelineCount').text(this.timeline.length + ' ' + say('entries'));
      if (!this.timeline.length) {
        list.append(this.helpBox());
        return;
      }
      this.timeline.forEach((item, index) => list.append($('<div class="le-item">').attr('data-index', index).append(
        $('<input type="text" class="le-start">').val(L.formatTime(item.start)),
        $('<input type="text" class="le-text" dir="auto">').val(item.text).attr('placeholder', say('input_lyric')),
        $('<button type="button" class="le-up">').text('↑'),
        $('<button type="button" class="le-down">').text('↓'),
        $('<button type="button" class="le-del">').text('×'))));
    },

    helpBox() {
      const rows = [[say('key_space'), say('help_play')], ['← →', say('help_seek')], ['A', say('help_add')],
        ['⏱️ ' + say('mark'), say('help_mark')], ['🎵 ' + say('open'), say('help_open')]];
      return $('<div class="le-help">').append(
        $('<div class="le-help-title">').text('📖 ' + say('help_title')),
        rows.map(([key, meaning]) => $('<div class="le-help-row">').append(
          $('<span class="le-help-key">').text(key), $('<span>').text(meaning))),
        $('<hr class="le-help-rule">'),
        $('<div class="le-help-hint">').text(say('help_hint')));
    },

    renderLyrics() {
      const list = $('#lyricsList').empty();
      $('#lyricsCount').text(this.lyricsLines.length + ' ' + say('lines'));
      if (!this.lyricsLines.length) {
        this.showLyricsEmpty();
        return;
      }
      const used = this.timeline.length;
      this.lyricsLines.forEach((line, index) => {
        const entry = $('<div class="le-line">').attr('data-index', index).toggleClass('le-used', index < used);
        // The metadata labels are Chinese in every language; marked so, their glyphs are the
        // Chinese forms and a right-to-left page does not move their punctuation.
        if (line.isMetadata) {
          entry.append($('<span class="le-line-label" lang="zh-CN" dir="ltr">').text('📌 ' + line.label));
        } else {
          entry.append($('<span class="le-line-no">').text(index + 1));
        }
        list.append(entry.append($('<span class="le-line-text" dir="auto">').text(line.text)));
      });
    },

    showLyricsEmpty() {
      $('#lyricsList').empty().append($('<div class="le-empty">').append(
        $('<div class="le-empty-icon">').text('📝'), $('<div>').text(say('no_lyrics'))));
    },

    // ----- Events ---------------------------------------------------------------------------

    // These four work from the first moment, also when start-up stops or waits.
    bindAlwaysWorking() {
      $('#backBtn').on('click', () => this.goBack());
      $('#exportBtn').on('click', () => this.exportLrc());
      $('#clearBtn').on('click', () => this.clearTimeline());
      $('#openBtn').on('click', () => this.openAudioFile());
      // A clicked button keeps no focus, so Space stays the play key and never clicks it again.
      $(document.body).on('mousedown', 'button', (event) => event.preventDefault());
      $(window).off('pagehide.lyricEdit').on('pagehide.lyricEdit', () => this.flushSave());
    },

    bindEvents() {
      $('#importBtn').on('click', () => this.importLrc());
      $('#lrcInput').on('change', (event) => this.readImported(event.currentTarget));
      $('#audioInput').on('change', (event) => this.openChosen(event.currentTarget));
      $('#rewindBtn').on('click', () => this.seekBy(-1));
      $('#forwardBtn').on('click', () => this.seekBy(1));
      $('#playBtn').on('click', () => this.playPause());
      $('#markBtn').on('click', () => this.mark());
      $('#lyricsList').on('click', '.le-line', (event) =>
        this.addLyricToTimeline(Number($(event.currentTarget).attr('data-index'))));
      const itemIndex = (event) => Number($(event.currentTarget).closest('.le-item').attr('data-index'));
      $('#timelineList')
        .on('change', '.le-start', (event) => this.editStart(itemIndex(event), event.currentTarget.value))
        .on('input', '.le-text', (event) => this.editText(itemIndex(event), event.currentTarget.value))
        .on('click', '.le-up', (event) => this.move(itemIndex(event), -1))
        .on('click', '.le-down', (event) => this.move(itemIndex(event), 1))
        .on('click', '.le-del', (event) => this.remove(itemIndex(event)));
      const keys = {
        Space: () => this.playPause(),
        ArrowLeft: () => this.seekBy(-1),
        ArrowRight: () => this.seekBy(1),
        KeyA: () => this.addFirstUnusedLyric(),
      };
      $(document).off('keydown.lyricEdit').on('keydown.lyricEdit', (event) => {
        const action = keys[event.originalEvent.code];
        if (!action || $(document.activeElement).is('input, textarea, select, [contenteditable]')) return;
        event.preventDefault();
        action();
      });
    },
  };

  window.lyricEditPage = page;
  Object.assign(window, {
    addLyricToTimeline: (position) => page.addLyricToTimeline(position),
    clearTimeline: () => page.clearTimeline(),
    importLrc: () => page.importLrc(),
    exportLrc: () => page.exportLrc(),
    openAudioFile: () => page.openAudioFile(),
    goBack: () => page.goBack(),
  });
  $(() => { page.startup = page.init(); });
})();
