// The music-video maker: its settings panel, the song it shows, the sound analysis and the
// drawing loop. One page object per opening of the window; `destroy` ends everything it started.
(function () {
  'use strict';

  const L = window.creatMp4Logic;
  const R = window.creatMp4Render;
  const kConfigKey = 'playerConfig3';
  const kTestModeKey = 'videoTestMode';
  const kSongDelayMs = 200;
  const kSkip = 5;
  const kFallbackDuration = 225;

  const log = (...parts) => console.log(...parts);

  function storageGet(key) {
    try {
      return localStorage.getItem(key);
    } catch (error) {
      return null;
    }
  }

  function storageSet(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch (error) {
      log('🎬 [CreatMp4] 设置保存失败:', error);
    }
  }

  // A local file as an address the web view may load, with range requests for long songs.
  const assetUrl = (path) =>
    (typeof window.assetUrl === 'function' ? window.assetUrl(path) : window.hostBridge.assetUrl(path));

  const pathOrNull = (value) => (typeof value === 'string' && value !== '' ? value : null);

  function readAsDataUrl(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(file);
    });
  }

  class CreatMp4Page {
    constructor(root) {
      this.root = root;
      this.$root = $(root);
      this.canvas = this.$root.find('#playerCanvas')[0];
      this.ctx = this.canvas.getContext('2d');
      this.$panel = this.$root.find('.cm4-panel');
      this.timers = new Set();
      this.objectUrl = null;
      this.frameId = 0;
      this.destroyed = false;
      this.animateStep = (time) => this.animate(time);
    }

    // ----- Start and end ------------------------------------------------------------------------

    init() {
      this.config = L.loadConfig(storageGet(kConfigKey));
      this.isPlaying = false;
      this.isMuted = false;
      this.playTime = 0;
      this.rotation = 0;
      this.lastTime = 0;
      this.albumImg = null;
      this.bgImg = null;
      this.videoMusicId = 0;
      this.videoItemIndex = 0;
      this.videoCurrentDir = '';
      this.videoFiles = { audio: null, wav: null, cover: null, lyrics: null };
      this.audioContext = null;
      this.analyser = null;
      this.frequencyData = null;
      this.audioElement = null;
      this.audioSource = null;
      this.useRealAudio = false;
      this.lyrics = [];
      this.currentLyricIndex = -1;
      this.colorCycle = L.newColorCycle();
      this.audioSim = L.newIdleBars(this.config.visualizerCount);

      this.buildPanel();
      this.render();
      this.bindEvents();
      this.updateCanvasSize();
      this.frameId = requestAnimationFrame(this.animateStep);
      this.later(kSongDelayMs, () => this.initVideoGenerate());
      return this;
    }

    // The loader names the element that leaves; an earlier opening's element ends only its own page.
    destroy(element) {
      if (this.destroyed || (element && element !== this.root)) return;
      this.destroyed = true;
      cancelAnimationFrame(this.frameId);
      this.timers.forEach((id) => clearTimeout(id));
      this.timers.clear();
      this.dropAudio();
      if (this.analyser) this.analyser.disconnect();
      if (this.audioContext) this.audioContext.close().catch(() => {});
      this.audioContext = null;
      this.analyser = null;
      this.$root.off('.creatMp4');
      this.$panel.off('.creatMp4');
      if (window.creatMp4Page === this) window.creatMp4Page = null;
    }

    later(ms, action) {
      const id = setTimeout(() => {
        this.timers.delete(id);
        if (!this.destroyed) action();
      }, ms);
      this.timers.add(id);
    }

    // ----- Settings panel -----------------------------------------------------------------------

    buildPanel() {
      this.$panel.empty();
      for (const section of L.sections) {
        const block = $('<div class="cm4-section">').append($('<div class="cm4-section-title">').text(section.title));
        for (const row of section.rows) block.append(this.panelRow(row));
        this.$panel.append(block);
      }
    }

    panelRow(row) {
      const line = $('<div class="cm4-row">').append($('<label class="cm4-label">').text(row.label));
      if (row.kind === 'file') {
        const input = $('<input type="file" class="cm4-file">').attr({ id: row.key, accept: row.accept });
        return line.append(input);
      }
      let control;
      if (row.kind === 'slider') {
        control = $('<input type="range">').attr({ min: row.min, max: row.max, step: row.step || 1 });
      } else if (row.kind === 'color') {
        control = $('<input type="color">');
      } else if (row.kind === 'check') {
        control = $('<input type="checkbox">');
      } else if (row.kind === 'choice') {
        control = $('<select>').append(row.options.map(([value, label]) => $('<option>').val(value).text(label)));
      } else {
        control = $('<input type="text">');
      }
      line.append(control.addClass('cm4-control').attr('data-key', row.key).data('row', row));
      if (row.kind === 'slider') line.append($('<span class="cm4-value">').attr('data-for', row.key));
      return line;
    }

    // Sets every control from the settings.
    render() {
      const config = this.config;
      this.$panel.find('.cm4-control').each((_, element) => {
        const control = $(element);
        const row = control.data('row');
        const value = config[row.key];
        if (row.kind === 'check') control.prop('checked', Boolean(value));
        else if (row.kind === 'color') control.val(L.rgbToHex(...Object.values(L.hexToRgb(value))));
        else control.val(value === undefined || value === null ? '' : String(value));
        if (row.kind === 'slider') this.showValue(row);
      });
    }

    showValue(row) {
      this.$panel.find('.cm4-value[data-for="' + row.key + '"]').text(L.sliderText(this.config[row.key], row.unit));
    }

    showField(key) {
      this.$panel.find('.cm4-control[data-key="' + key + '"]').val(String(this.config[key]));
    }

    saveConfig() {
      storageSet(kConfigKey, JSON.stringify(this.config));
    }

    onControl(element) {
      const control = $(element);
      const row = control.data('row');
      if (row.kind === 'slider') {
        this.config[row.key] = Number(control.val());
        this.showValue(row);
        if (row.key === 'visualizerCount') this.audioSim = L.newIdleBars(this.config.visualizerCount);
      } else if (row.kind === 'check') {
        this.config[row.key] = control.prop('checked');
      } else {
        this.config[row.key] = String(control.val());
        if (row.key === 'aspectRatio') this.updateCanvasSize();
      }
      this.saveConfig();
    }

    bindEvents() {
      const ns = '.creatMp4';
      this.$panel.off(ns)
        .on('input' + ns, 'input.cm4-control', (event) => {
          if (event.target.type !== 'checkbox') this.onControl(event.target);
        })
        .on('change' + ns, 'select.cm4-control, input[type="checkbox"].cm4-control',
          (event) => this.onControl(event.target))
        .on('change' + ns, 'input.cm4-file', (event) => this.onPicked(event.target));
      this.$root.off(ns)
        .on('click' + ns, '#playerCanvas', (event) => this.onCanvasClick(event))
        .on('click' + ns, '#recordBtn', () => this.startRecord());
    }

    // ----- Canvas ---------------------------------------------------------------------------------

    updateCanvasSize() {
      const testMode = storageGet(kTestModeKey) === 'true';
      const size = L.canvasSize(this.config.aspectRatio, testMode);
      this.canvas.width = size.width;
      this.canvas.height = size.height;
      this.W = size.width;
      this.H = size.height;
      this.$root.find('.player-container').addClass('cm4-sized');
      log('🎬 [Canvas] 尺寸:', size.width + 'x' + size.height, testMode ? '(测试模式)' : '(正式模式)');
    }

    toggleTestMode(enabled) {
      storageSet(kTestModeKey, enabled ? 'true' : 'false');
      this.updateCanvasSize();
      log('🎬 [TestMode]', enabled ? '开启 (360x640)' : '关闭 (1080x1920)');
    }

    onCanvasClick(event) {
      const box = this.canvas.getBoundingClientRect();
      if (!box.width || !box.height) return;
      const point = L.toCanvasPoint(event.clientX - box.left, event.clientY - box.top, box, this.W, this.H);
      const action = L.hitTest(this.config, this.W, this.H, point.x, point.y);
      if (action === 'play') this.togglePlay();
      else if (action === 'back') this.skip(-kSkip);
      else if (action === 'forward') this.skip(kSkip);
      else if (action === 'mute') this.toggleMute();
    }

    togglePlay() {
      this.isPlaying = !this.isPlaying;
      const audio = this.audioElement;
      if (!audio) return;
      if (this.audioContext && this.audioContext.state === 'suspended') this.audioContext.resume().catch(() => {});
      if (this.isPlaying) audio.play().catch((error) => log('🎬 [CreatMp4] 播放失败:', error));
      else audio.pause();
    }

    skip(seconds) {
      const audio = this.audioElement;
      if (audio) {
        const duration = Number.isFinite(audio.duration) ? audio.duration : kFallbackDuration;
        audio.currentTime = Math.min(duration, Math.max(0, audio.currentTime + seconds));
        return;
      }
      this.playTime = Math.min(kFallbackDuration, Math.max(0, this.playTime + seconds));
    }

    toggleMute() {
      this.isMuted = !this.isMuted;
      if (this.audioElement) this.audioElement.muted = this.isMuted;
    }

    // ----- Drawing loop ---------------------------------------------------------------------------

    animate(time) {
      if (this.destroyed) return;
      // A window removed without telling the page still ends its loop and its sound.
      if (!this.canvas.isConnected) {
        this.destroy();
        return;
      }
      const d = this.lastTime ? Math.max(0, (time - this.lastTime) / 1000) : 0;
      this.lastTime = time;
      if (this.isPlaying) {
        if (!this.useRealAudio) this.playTime += d;
        this.rotation += d * (Number(this.config.rotateSpeed) || 0);
      }
      if (this.config.randomColor) {
        this.config.baseColor = L.stepColorCycle(this.colorCycle, d, Number(this.config.colorSpeed) || 0, Math.random);
      }
      if (!this.useRealAudio) L.stepIdleBars(this.audioSim, this.isPlaying, Math.random);
      this.draw();
      this.frameId = requestAnimationFrame(this.animateStep);
    }

    getFrequency(i, n) {
      return this.frameLevels
        ? L.barLevel(this.frameLevels, i, n, this.config.freqRange, this.config.sensitivity)
        : this.audioSim.f[i] || 0;
    }

    getCurrentLyric(t) {
      const index = L.lyricIndexAt(this.lyrics, t);
      if (index < 0) return null;
      this.currentLyricIndex = index;
      return this.lyrics[index];
    }

    draw() {
      this.frameLevels = null;
      if (this.useRealAudio && this.analyser && this.isPlaying) {
        this.analyser.getByteFrequencyData(this.frequencyData);
        this.frameLevels = this.frequencyData;
      }
      const line = this.getCurrentLyric(this.playTime);
      R.draw(this.ctx, {
        W: this.W, H: this.H, config: this.config, playing: this.isPlaying, muted: this.isMuted,
        playTime: this.playTime, rotation: this.rotation, albumImg: this.albumImg, bgImg: this.bgImg,
        level: (i, n) => this.getFrequency(i, n), lyric: line ? line.text : null,
      });
    }

    // ----- Song loading ---------------------------------------------------------------------------

    async initVideoGenerate() {
      const musicId = Number(window.creatMp4MusicId) || 0;
      const itemIndex = Number(window.creatMp4ItemIndex) || 0;
      log('🎬 [CreatMp4] musicId:', musicId, 'itemIndex:', itemIndex);
      // The id goes into a query, so only a whole number is taken.
      if (!Number.isSafeInteger(musicId) || musicId <= 0) return;
      this.videoMusicId = musicId;
      this.videoItemIndex = itemIndex;
      try {
        await this.loadLibrarySong(musicId, itemIndex);
      } catch (error) {
        log('🎬 [CreatMp4] 初始化失败:', error);
      }
    }

    async loadLibrarySong(musicId, itemIndex) {
      const answer = await api.list('SELECT * FROM music WHERE id = ' + musicId);
      if (this.destroyed || !answer || answer.err !== 'ok' || !answer.list) return;
      const row = Object.values(answer.list)[0];
      const items = row ? music_init(row) : null;
      const item = items ? items['item_' + itemIndex] : null;
      if (!item || !item.path) return;
      this.videoCurrentDir = String(item.path);
      const title = [item.title, row.title].find((value) => value !== undefined && value !== null && value !== '');
      this.config.songName = title === undefined ? 'Untitled' : String(title);
      this.showField('songName');
      this.songFolderKnown();

      const files = await invoke('check_video_files', { dirPath: this.videoCurrentDir });
      if (this.destroyed) return;
      const found = files || {};
      this.videoFiles = {
        wav: pathOrNull(found.wav),
        audio: pathOrNull(found.audio) || pathOrNull(found.wav),
        cover: pathOrNull(found.cover),
        lyrics: pathOrNull(found.lyrics),
      };
      if (this.videoFiles.audio) {
        this.loadAudioFromUrl(assetUrl(this.videoFiles.audio), this.videoFiles.audio);
      }
      if (this.videoFiles.cover) {
        const picture = await this.loadPicture(assetUrl(this.videoFiles.cover));
        if (this.destroyed) return;
        if (picture) {
          this.albumImg = picture;
          this.bgImg = picture;
        }
      }
      if (this.videoFiles.lyrics) {
        const text = await invoke('read_file_as_text', { path: this.videoFiles.lyrics });
        if (this.destroyed || !text || typeof text.data !== 'string') return;
        this.lyrics = L.parseLRC(text.data);
        log('🎬 [CreatMp4] 歌词:', this.lyrics.length, '行');
      }
    }

    // Where the recording looks for an earlier full recording, once the folder is known.
    songFolderKnown() {}

    // Resolves with the decoded picture, or null when it cannot be had.
    loadPicture(url) {
      return new Promise((resolve) => {
        const picture = new Image();
        // Set first, so that the canvas stays readable by the recorder.
        picture.crossOrigin = 'anonymous';
        picture.onload = () => resolve(picture);
        picture.onerror = () => {
          log('🎬 [CreatMp4] 图片加载失败:', url);
          resolve(null);
        };
        picture.src = url;
      });
    }

    initAudioContext() {
      if (!this.audioContext) {
        const Context = window.AudioContext || window.webkitAudioContext;
        this.audioContext = new Context();
        this.analyser = this.audioContext.createAnalyser();
        this.analyser.fftSize = 512;
        this.analyser.smoothingTimeConstant = Math.min(1, Math.max(0, Number(this.config.smoothing) / 100 || 0));
        this.analyser.connect(this.audioContext.destination);
        this.frequencyData = new Uint8Array(this.analyser.frequencyBinCount);
      }
      if (this.audioContext.state === 'suspended') this.audioContext.resume().catch(() => {});
    }

    dropAudio() {
      const audio = this.audioElement;
      if (audio) {
        audio.pause();
        audio.removeAttribute('src');
        audio.load();
      }
      if (this.audioSource) {
        try {
          this.audioSource.disconnect();
        } catch (error) {
          // Already disconnected.
        }
      }
      this.audioElement = null;
      this.audioSource = null;
      if (this.objectUrl) URL.revokeObjectURL(this.objectUrl);
      this.objectUrl = null;
    }

    // Plays a song's address through the analyser. `picked` carries the file a person chose.
    loadAudioFromUrl(url, path, picked) {
      this.initAudioContext();
      this.dropAudio();
      const audio = new Audio();
      audio.crossOrigin = 'anonymous';
      audio.preload = 'auto';
      audio.muted = this.isMuted;
      audio.volume = picked ? 1 : 0.8;
      audio.addEventListener('loadedmetadata', () => {
        if (this.audioElement !== audio) return;
        this.config.totalTime = L.durationText(audio.duration);
        this.showField('totalTime');
        if (picked) {
          this.config.songName = L.stemOf(picked.name);
          this.showField('songName');
        }
        this.saveConfig();
      });
      audio.addEventListener('timeupdate', () => {
        if (this.audioElement === audio) this.playTime = audio.currentTime;
      });
      audio.addEventListener('ended', () => {
        if (this.audioElement !== audio) return;
        this.isPlaying = false;
        audio.currentTime = 0;
      });
      audio.addEventListener('error', () => {
        if (picked) log('音频加载错误:', picked.name, picked.type);
        else log('🎬 [CreatMp4] 音频加载错误:', path);
      });
      audio.src = url;
      this.audioSource = this.audioContext.createMediaElementSource(audio);
      this.audioSource.connect(this.analyser);
      this.audioElement = audio;
      if (picked) this.objectUrl = url;
      this.useRealAudio = true;
    }

    async onPicked(input) {
      const file = input.files && input.files[0];
      if (!file) return;
      input.value = '';
      try {
        if (input.id === 'audioFile') {
          this.loadAudioFromUrl(URL.createObjectURL(file), file.name, file);
        } else if (input.id === 'lrcFile') {
          const text = await file.text();
          if (this.destroyed) return;
          this.lyrics = L.parseLRC(text);
          log('歌词已加载，共', this.lyrics.length, '行');
        } else {
          const picture = await this.loadPicture(await readAsDataUrl(file));
          if (this.destroyed || !picture) return;
          if (input.id === 'albumImage') this.albumImg = picture;
          else this.bgImg = picture;
        }
      } catch (error) {
        log('🎬 [CreatMp4] 文件读取失败:', file.name, error);
      }
    }

    // ----- Recording ------------------------------------------------------------------------------

    // The record button's action; the recording column fills it in.
    startRecord() {}

    // Opens the page in `root`, ending the page of an earlier opening first.
    static open(root) {
      if (window.creatMp4Page) window.creatMp4Page.destroy();
      window.creatMp4Page = new CreatMp4Page(root).init();
      return window.creatMp4Page;
    }
  }

  window.CreatMp4Page = CreatMp4Page;
})();
