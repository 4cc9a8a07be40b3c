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
  const kBitRates = { ultra: 15000000, high: 10000000, medium: 6000000, low: 3000000 };
  // Parts of a saved recording: well below what one bridge call carries as base64.
  const kPartBytes = 3 * 1024 * 1024;
  const kPlayTimeoutMs = 5000;
  // The longest trial of the web view's recorder before the page makes its videos frame by frame.
  const kTrialMs = 1000;
  const kJpegQuality = 0.92;
  // How long the export draws, or the analysis reads, before the page takes a turn.
  const kTurnMs = 500;
  const kAnalysedPerTurn = 2000;
  // Any fixed number: the colour cycle of an export draws from it, so exports repeat exactly.
  const kExportSeed = 20260101;
  const kIdleButton = '🎥 开始录制';
  const kConvertText = '🔄 转换为 MP4';
  const kGreen = 'linear-gradient(135deg, #10b981, #059669)';
  const kRed = 'linear-gradient(135deg, #ef4444, #dc2626)';
  const kBlue = 'linear-gradient(135deg, #3b82f6, #2563eb)';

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
      this.recordState = 'idle';
      this.recordStartTime = 0;
      this.recordedBlob = null;
      this.recordRecorder = null;
      this.recordUpdateInterval = 0;
      this.recordChunks = [];
      this.recordStream = null;
      this.$convertBtn = null;
      this.road = null;
      this.roadChoice = null;
      this.endTrial = null;
      this.exportRun = null;
      this.colorCycle = L.newColorCycle();
      this.audioSim = L.newIdleBars(this.config.visualizerCount);

      this.buildPanel();
      this.render();
      this.bindEvents();
      this.updateCanvasSize();
      this.frameId = requestAnimationFrame(this.animateStep);
      this.later(kSongDelayMs, () => this.initVideoGenerate());
      this.chooseRoad();
      return this;
    }

    // The loader names the element that leaves; an earlier opening's element ends only its own page.
    destroy(element) {
      if (this.destroyed || (element && element !== this.root)) return;
      this.destroyed = true;
      cancelAnimationFrame(this.frameId);
      if (this.endTrial) this.endTrial();
      if (this.exportRun) this.exportRun.stopped = true;
      this.endRecorder();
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
      // Time counts from this click, not from a frame drawn before it.
      this.lastTime = 0;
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

    // A full recording made at an earlier opening can be converted from here.
    songFolderKnown() {
      const title = this.recordTitle();
      const folder = this.videoCurrentDir;
      const names = [L.recordingName(title, false), L.recordingName(title, true)];
      (async () => {
        for (const name of names) {
          if (await this.offerConversion(folder + '/' + name)) return;
        }
      })();
    }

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
        if (this.audioElement === audio && !this.destroyed) {
          this.showHint('歌曲音频无法在此窗口播放：预览没有声音和频谱。' +
            (picked ? '请换一个 MP3 或 WAV 文件。' : '仍可生成视频；若生成失败，请检查歌曲文件夹里的 MP3 或 WAV。'));
        }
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

    // The name every file of this song's recordings starts with.
    recordTitle() {
      const name = this.config.songName === undefined || this.config.songName === null ? '' : String(this.config.songName);
      return name === '' ? 'video' : window.fileStem(name);
    }

    showHint(text) {
      this.$root.find('#recordHint').prop('hidden', false).text(text);
    }

    setProgress(percent, text) {
      this.$root.find('#recordProgressArea').prop('hidden', false);
      this.$root.find('#recordProgressFill').css('width', percent + '%');
      this.$root.find('#recordProgressText').text(text);
    }

    idleButton() {
      this.recordState = 'idle';
      this.$root.find('#recordBtn').text(kIdleButton).prop('disabled', false).css('background', kGreen);
    }

    recordFailed(text, error) {
      if (error) log('🎥 [Record] 录制失败:', error);
      this.endRecorder();
      this.setProgress(0, text);
      this.idleButton();
    }

    // The record button's action: starts a recording, or stops the one under way. A recording
    // being finished ignores the button.
    startRecord() {
      if (this.destroyed) return;
      if (this.recordState === 'recording') {
        this.stopRecording();
        return;
      }
      if (this.recordState === 'exporting') {
        this.stopExport();
        return;
      }
      if (this.recordState !== 'idle') return;
      this.beginRecording().catch((error) => this.recordFailed('录制失败', error));
    }

    async beginRecording() {
      const fps = Number(this.$root.find('#recordFps').val()) || 60;
      const bitRate = kBitRates[this.$root.find('#recordQuality').val()] || kBitRates.ultra;
      this.recordLength = L.recordSeconds(this.config.totalTime);
      this.recordState = 'recording';
      this.recordedBlob = null;
      this.recordChunks = [];
      this.recordStartTime = 0;
      this.$root.find('#recordBtn').text('⏹️ 停止录制').css('background', kRed);
      this.setProgress(5, '正在初始化...');
      this.recordUpdateInterval = setInterval(() => this.recordTick(), 500);
      const road = this.road || (await this.chooseRoad());
      if (this.recordState !== 'recording' || this.destroyed) return;
      if (road === 'frames') {
        clearInterval(this.recordUpdateInterval);
        this.recordUpdateInterval = 0;
        await this.exportFrames(fps);
        return;
      }

      // The conversion lays the song from its start under the first frame, so the song starts
      // from 0 as the recorder starts, wherever it stood before.
      const audio = this.audioElement;
      if (audio) {
        this.isPlaying = false;
        audio.pause();
        await this.seekToStart(audio);
        if (this.recordState !== 'recording' || this.destroyed) return;
      }
      this.recordStream = this.canvas.captureStream(fps);
      const recorder = this.makeRecorder(this.recordStream, bitRate);
      this.recordRecorder = recorder;
      recorder.ondataavailable = (event) => {
        if (event.data && event.data.size > 0) this.recordChunks.push(event.data);
      };
      recorder.onstart = () => {
        if (this.recordRecorder !== recorder) return;
        this.recordStartTime = Date.now();
        this.setProgress(10, '录制中...');
        if (audio && this.audioElement === audio) this.playForRecording(audio);
      };
      recorder.onstop = () => this.recorderStopped(recorder);
      recorder.onerror = (event) => {
        if (this.recordRecorder !== recorder) return;
        this.stopSong();
        this.recordFailed('录制失败', event.error || event);
      };
      recorder.start(100);
    }

    // ----- Choosing the road ---------------------------------------------------------------------

    // Once per opening, before any song plays: where the web view's recorder makes a recording,
    // the record button records; where it cannot be made or hands over no data in a short
    // trial (the desktop window's web view), the button makes the video frame by frame.
    chooseRoad() {
      if (!this.roadChoice) {
        this.roadChoice = this.tryRecorder().then((road) => {
          this.road = road;
          log('🎥 [Record] 导出方式:', road === 'record' ? '实时录制' : '逐帧导出');
          if (road === 'frames' && !this.destroyed) {
            this.showHint('此窗口不能实时录制，视频将逐帧生成并与歌曲合成 (H.264 CRF 18，preset slow)；' +
              '上面的码率、CRF 和预设只用于实时录制。');
          }
          return road;
        });
      }
      return this.roadChoice;
    }

    tryRecorder() {
      // Page tests choose the road themselves: the trial's outcome in a browser that records
      // depends on how busy the machine is.
      if (window.creatMp4Road === 'frames' || window.creatMp4Road === 'record') {
        return Promise.resolve(window.creatMp4Road);
      }
      const Recorder = window.MediaRecorder;
      if (typeof Recorder !== 'function' || typeof HTMLCanvasElement.prototype.captureStream !== 'function') {
        return Promise.resolve('frames');
      }
      const type = L.recordType((candidate) => Recorder.isTypeSupported(candidate));
      if (!type) return Promise.resolve('frames');
      // A small canvas of its own, redrawn while the trial runs: the encoder has little to do,
      // so a recorder that works hands over data quickly even on a busy machine.
      const trial = document.createElement('canvas');
      trial.width = 64;
      trial.height = 64;
      const paint = trial.getContext('2d');
      let shade = 0;
      const redraw = () => {
        shade = (shade + 40) % 256;
        paint.fillStyle = 'rgb(' + shade + ', 80, 160)';
        paint.fillRect(0, 0, 64, 64);
      };
      redraw();
      let stream = null;
      let recorder = null;
      try {
        stream = trial.captureStream(30);
        recorder = new Recorder(stream, { mimeType: type });
      } catch (error) {
        log('🎥 [Record] 录制器不可用:', error && error.message ? error.message : error);
        if (stream) stream.getTracks().forEach((track) => track.stop());
        return Promise.resolve('frames');
      }
      return new Promise((resolve) => {
        let timer = 0;
        const painter = setInterval(redraw, 50);
        const finish = (road) => {
          if (this.endTrial !== end) return;
          this.endTrial = null;
          clearTimeout(timer);
          clearInterval(painter);
          recorder.ondataavailable = null;
          recorder.onerror = null;
          try {
            if (recorder.state !== 'inactive') recorder.stop();
          } catch (error) {
            // Already ending.
          }
          stream.getTracks().forEach((track) => track.stop());
          resolve(road);
        };
        const end = () => finish('frames');
        this.endTrial = end;
        recorder.ondataavailable = (event) => {
          if (event.data && event.data.size > 0) finish('record');
        };
        recorder.onerror = end;
        timer = setTimeout(end, kTrialMs);
        try {
          recorder.start(100);
        } catch (error) {
          end();
        }
      });
    }

    // ----- Frame-by-frame export -------------------------------------------------------------------

    stopExport() {
      if (this.exportRun) this.exportRun.stopped = true;
      this.setProgress(this.exportRun ? this.exportRun.percent : 0, '正在停止...');
    }

    // The whole text goes to the log; the column and the error toast say the cause in one line.
    exportFailed(text) {
      log('🎥 [Export] 导出失败:', text);
      const cause = L.failureCause(text);
      this.setProgress(0, '导出失败: ' + cause);
      err('导出失败: ' + cause);
    }

    // An empty first batch has the frame store clear the frames an export left in the song
    // folder, since nothing composes them any more.
    dropStoredFrames(folder) {
      log('🎥 [Export] 清除已保存的帧');
      return invoke('save_video_frames', { dirPath: folder, batchIndex: 0, frames: [] })
        .catch((error) => log('🎥 [Export] 清除帧失败:', error));
    }

    // Draws the song frame by frame from a fixed clock, stores the frames in batches and has the
    // native side compose them with the song. The preview stops for the time being.
    async exportFrames(fps) {
      this.recordState = 'exporting';
      const folder = this.videoCurrentDir;
      const audioPath = this.videoFiles.audio;
      const run = { stopped: false, percent: 5, stored: false };
      this.exportRun = run;
      this.stopSong();
      cancelAnimationFrame(this.frameId);
      const liveColor = this.config.baseColor;
      // Stored frames are cleared once no composition will use them: after a stop or a failure.
      // A video made from them, or a composition that found no FFmpeg, has removed them already.
      let framesGone = false;
      try {
        if (!folder) {
          this.exportFailed('没有歌曲文件夹：请从音乐库打开歌曲');
          return;
        }
        if (!audioPath) {
          this.exportFailed('歌曲文件夹里没有音频文件 (MP3 或 WAV)');
          return;
        }
        this.setProgress(5, '正在分析音频...');
        log('🎥 [Export] 开始逐帧导出:', fps, 'FPS', this.W + 'x' + this.H);
        const analysed = Date.now();
        const plan = await this.planExport(fps, run);
        if (!plan || run.stopped || this.destroyed) return this.exportStopped(run);
        log('🎥 [Export] 声音分析完成:', plan.levels.length, '帧,', Date.now() - analysed, 'ms; 共', plan.total, '帧');
        const outcome = await this.storeFrames(plan, run);
        if (outcome === 'stopped') return this.exportStopped(run);
        if (outcome !== 'ok') {
          this.exportFailed(outcome);
          return;
        }
        // The composition cannot be stopped half-way: the button waits for it, and the column
        // counts the time it has taken so far.
        this.$root.find('#recordBtn').prop('disabled', true);
        const title = L.videoTitle(this.recordTitle());
        const result = await this.composing(invoke('compose_video_from_frames', {
          dirPath: folder, title, audioPath, fps, totalFrames: plan.total,
        }));
        if (this.destroyed) return;
        if (result && result.success) {
          framesGone = true;
          const name = String(result.output_path || title + '.mp4').split(/[\\/]/).pop();
          log('🎥 [Export] 视频已保存:', result.output_path);
          this.setProgress(100, '视频已保存: ' + name);
          msg('视频已保存: ' + isolate(name));
        } else {
          framesGone = Boolean(result && result.message === '未找到 FFmpeg');
          this.exportFailed((result && result.message) || '未知错误');
        }
      } catch (error) {
        if (!this.destroyed) this.exportFailed((error && error.message) || String(error));
      } finally {
        if (run.stored && !framesGone) await this.dropStoredFrames(folder);
        if (this.exportRun === run) this.exportRun = null;
        this.config.baseColor = liveColor;
        if (!this.destroyed) {
          this.idleButton();
          this.lastTime = 0;
          this.frameId = requestAnimationFrame(this.animateStep);
        }
      }
    }

    // Shows the composition's elapsed time, once a second, until `composition` has answered.
    async composing(composition) {
      const started = Date.now();
      const show = () => this.setProgress(96, '正在合成视频... ' + L.fmtTime((Date.now() - started) / 1000));
      show();
      const ticker = setInterval(() => {
        if (!this.destroyed) show();
      }, 1000);
      try {
        return await composition;
      } finally {
        clearInterval(ticker);
      }
    }

    exportStopped(run) {
      log('🎥 [Export] 已停止');
      if (!this.destroyed) this.setProgress(0, '已停止导出');
      run.stopped = true;
    }

    // What an export draws: the frame count of the recording length at `fps`, the sound levels of
    // every frame within the song, and the colour cycle from its fixed seed. Null once `run` stops.
    async planExport(fps, run = { stopped: false }) {
      const seconds = L.recordSeconds(this.config.totalTime);
      const sound = await this.analyseSong(this.videoFiles.audio, fps, L.exportFrameCount(seconds, fps), run);
      if (!sound) return null;
      // The video ends with the sound. FFmpeg's "-shortest" cannot be trusted to cut the picture
      // there: frames already inside the encoder's look-ahead (about a second at preset "slow")
      // are still written, so the frames stop where the song does.
      const total = Math.min(L.exportFrameCount(seconds, fps), sound.levels.length);
      const canvas = this.exportCanvas();
      return {
        fps, total, levels: sound.levels, duration: sound.duration, canvas, ctx: canvas.getContext('2d'),
        config: Object.assign({}, this.config), cycle: L.newColorCycle(), random: L.seededRandom(kExportSeed),
        colourFrame: -1,
      };
    }

    // The canvas the export draws on: outside the document, since the page's own canvas is shown
    // and the web view paints it anew at every turn the page takes, which at 1080 × 1920 costs as
    // much as drawing the frame. Kept for the next export.
    exportCanvas() {
      if (!this.exportCanvasElement) this.exportCanvasElement = document.createElement('canvas');
      const canvas = this.exportCanvasElement;
      if (canvas.width !== this.W || canvas.height !== this.H) {
        canvas.width = this.W;
        canvas.height = this.H;
      }
      return canvas;
    }

    // The sound levels the preview's analyser would hand the drawing at each frame's moment: the
    // song decoded at the live context's rate, at the element's volume, read by an analyser of
    // the live one's settings. The analyser's reading is worked out here rather than by a web
    // audio analyser stopped at every frame, whose every stop left a thread's stack behind in
    // the web view until its process ran out of room. A few thousand frames at a time, so that
    // the page stays responsive and a stop is taken meanwhile; answers null once `run` stops.
    async analyseSong(path, fps, total, run) {
      this.initAudioContext();
      const response = await fetch(assetUrl(path));
      if (!response.ok) throw new Error('音频读取失败 (' + response.status + ')');
      let encoded = await response.arrayBuffer();
      let buffer = await new Promise((resolve, reject) => {
        const promise = this.audioContext.decodeAudioData(encoded, resolve, reject);
        if (promise && promise.catch) promise.catch(reject);
      }).catch((error) => {
        throw new Error('音频解码失败: ' + ((error && error.message) || error));
      });
      encoded = null;
      const duration = buffer.duration;
      const sampleRate = buffer.sampleRate;
      const samples = this.mixForAnalyser(buffer);
      buffer = null;
      const analyser = this.analyser;
      const bins = analyser.frequencyBinCount;
      const inSong = Math.max(1, Math.min(total, Math.ceil(duration * fps - 1e-6)));
      const bytes = new Uint8Array(inSong * bins);
      const read = L.analyserReader(samples, sampleRate, fps, {
        fftSize: analyser.fftSize, smoothingTimeConstant: analyser.smoothingTimeConstant,
        minDecibels: analyser.minDecibels, maxDecibels: analyser.maxDecibels,
      });
      for (let frame = 1; frame < inSong; frame++) {
        read(frame, bytes);
        if (frame % kAnalysedPerTurn === 0) {
          await this.turn();
          if (run.stopped || this.destroyed) return null;
        }
      }
      const levels = [];
      for (let frame = 0; frame < inSong; frame++) levels.push(bytes.subarray(frame * bins, (frame + 1) * bins));
      return { levels, duration };
    }

    // The song as the analyser hears it: at the element's volume, its channels mixed into one as
    // the web view mixes speakers (the mean of left and right). Written over the first channel,
    // since the decoded song is not needed after the analysis.
    mixForAnalyser(buffer) {
      const volume = Math.fround(this.audioElement ? this.audioElement.volume : 1);
      const first = buffer.getChannelData(0);
      const second = buffer.numberOfChannels > 1 ? buffer.getChannelData(1) : null;
      for (let i = 0; i < first.length; i++) {
        const left = Math.fround(first[i] * volume);
        first[i] = second ? 0.5 * (left + Math.fround(second[i] * volume)) : left;
      }
      return first;
    }

    // Resolves after the page has had a turn to handle clicks, answers and painting. A message
    // to itself, not a timer: timers chained one after another wait at least 4 ms each.
    turn() {
      if (!this.turnChannel) this.turnChannel = new MessageChannel();
      const channel = this.turnChannel;
      return new Promise((resolve) => {
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(0);
      });
    }

    // Draws frame `i` of the plan onto the export's canvas, as the preview would show that moment.
    drawExportFrame(plan, i) {
      const t = i / plan.fps;
      const c = plan.config;
      // The colour cycle steps 1/fps a frame from the export's start, up to this frame.
      while (c.randomColor && plan.colourFrame < i) {
        const d = plan.colourFrame < 0 ? 0 : 1 / plan.fps;
        c.baseColor = L.stepColorCycle(plan.cycle, d, Number(c.colorSpeed) || 0, plan.random);
        plan.colourFrame += 1;
      }
      const inSong = i < plan.levels.length;
      // After the song the picture rests at 0:00, as the preview does when a song ends.
      const playTime = inSong ? t : 0;
      const turned = Math.min(t, plan.duration) * (Number(c.rotateSpeed) || 0);
      const line = this.lyrics.length ? this.lyrics[L.lyricIndexAt(this.lyrics, playTime)] : null;
      const levels = inSong ? plan.levels[i] : null;
      R.draw(plan.ctx, {
        W: this.W, H: this.H, config: c, playing: inSong, muted: this.isMuted,
        playTime, rotation: turned, albumImg: this.albumImg, bgImg: this.bgImg,
        level: (bar, n) => (levels ? L.barLevel(levels, bar, n, c.freqRange, c.sensitivity) : 0),
        lyric: line ? line.text : null,
      });
    }

    // Renders and stores every batch; the next batch is drawn while the one before is stored,
    // and each is sent only after the one before has answered, so that at most two batches are
    // held. The page takes a turn every few frames, so that a stop is taken within a batch.
    // Answers 'ok', 'stopped' or the failure's text.
    async storeFrames(plan, run) {
      const folder = this.videoCurrentDir;
      const batches = L.frameBatches(plan.total);
      const started = Date.now();
      const halted = () => run.stopped || this.destroyed;
      let pending = null;
      const settle = async () => {
        if (!pending) return 'ok';
        const { index, first, end, saving } = pending;
        pending = null;
        const answer = await saving;
        const saved = answer && answer.err === 'ok' ? Number(answer.saved) : 0;
        if (saved >= end - first) return 'ok';
        log('🎥 [Export] 批次保存失败:', index, '帧', first, '-', end - 1, '保存', saved, (answer && answer.err) || '');
        const reason = answer && answer.err && answer.err !== 'ok' ? ': ' + answer.err : '';
        return L.batchFailureText(index, first, end, saved) + reason;
      };
      let turned = performance.now();
      for (let index = 0; index < batches.length && !halted(); index++) {
        const [first, end] = batches[index];
        const frames = [];
        for (let i = first; i < end && !halted(); i++) {
          this.drawExportFrame(plan, i);
          frames.push(plan.canvas.toDataURL('image/jpeg', kJpegQuality));
          if (performance.now() - turned >= kTurnMs) {
            await this.turn();
            turned = performance.now();
          }
        }
        const before = await settle();
        if (before !== 'ok') return before;
        if (halted()) break;
        // The preview shows the batch's last frame.
        this.ctx.drawImage(plan.canvas, 0, 0);
        run.percent = L.exportProgress(first, plan.total);
        this.setProgress(run.percent, L.exportProgressText(end, plan.total, (Date.now() - started) / 1000));
        run.stored = true;
        pending = {
          index, first, end,
          saving: invoke('save_video_frames', { dirPath: folder, batchIndex: index, frames })
            .catch((error) => ({ err: (error && error.message) || String(error), saved: 0 })),
        };
      }
      const last = await settle();
      if (halted()) return 'stopped';
      return last;
    }

    // Resolves once the song stands at 0; a seek that never ends gives up after a while.
    seekToStart(audio) {
      if (audio.currentTime === 0) return Promise.resolve();
      return new Promise((resolve) => {
        const done = () => {
          audio.removeEventListener('seeked', done);
          resolve();
        };
        audio.addEventListener('seeked', done);
        this.later(kPlayTimeoutMs, done);
        audio.currentTime = 0;
      });
    }

    playForRecording(audio) {
      this.isPlaying = true;
      if (this.audioContext && this.audioContext.state === 'suspended') this.audioContext.resume().catch(() => {});
      let timer = 0;
      const timeout = new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error('播放超时')), kPlayTimeoutMs);
      });
      Promise.race([audio.play(), timeout])
        .catch((error) => {
          log('🎥 [Record] 播放失败:', error);
          if (this.audioElement === audio) {
            this.isPlaying = false;
            audio.pause();
          }
        })
        .finally(() => clearTimeout(timer));
    }

    // Asks for VP9, VP8, then MP4 (the only kind some web views record); a recorder that refuses
    // the type it claimed is asked once more with its own choice.
    makeRecorder(stream, bitRate) {
      const Recorder = window.MediaRecorder;
      const type = L.recordType((candidate) => Recorder.isTypeSupported(candidate));
      this.recordType = type;
      if (!type) return new Recorder(stream, { videoBitsPerSecond: bitRate });
      try {
        return new Recorder(stream, { mimeType: type, videoBitsPerSecond: bitRate });
      } catch (error) {
        log('🎥 [Record] 录制格式不可用:', type, error);
        this.recordType = '';
        return new Recorder(stream, { videoBitsPerSecond: bitRate });
      }
    }

    recordTick() {
      if (this.recordState !== 'recording') {
        clearInterval(this.recordUpdateInterval);
        this.recordUpdateInterval = 0;
        return;
      }
      const elapsed = this.recordStartTime ? (Date.now() - this.recordStartTime) / 1000 : 0;
      const length = this.recordLength;
      this.setProgress(L.recordProgress(elapsed, length), '录制中 ' + L.fmtTime(elapsed) + ' / ' + L.fmtTime(length));
      if (elapsed >= length) this.stopRecording();
    }

    stopSong() {
      const audio = this.audioElement;
      if (!audio) return;
      this.isPlaying = false;
      audio.pause();
      audio.currentTime = 0;
    }

    stopRecording() {
      if (this.recordState !== 'recording') return;
      this.recordState = 'stopping';
      this.setProgress(95, '正在保存...');
      this.stopSong();
      clearInterval(this.recordUpdateInterval);
      this.recordUpdateInterval = 0;
      const recorder = this.recordRecorder;
      if (!recorder) {
        // Stopped before the recorder was made.
        this.recordFailed('录制失败：无数据');
        return;
      }
      if (recorder.state !== 'inactive') recorder.stop();
    }

    recorderStopped(recorder) {
      if (this.recordRecorder !== recorder) return;
      this.recordRecorder = null;
      this.stopTracks();
      if (this.destroyed) return;
      const chunks = this.recordChunks;
      this.recordChunks = [];
      if (!chunks.length) {
        this.setProgress(0, '录制失败：无数据');
        this.idleButton();
        return;
      }
      const type = recorder.mimeType || this.recordType || chunks[0].type || 'video/webm';
      this.recordedBlob = new Blob(chunks, { type });
      this.recordState = 'complete';
      this.setProgress(100, '录制完成！');
      this.downloadRecordedVideo().catch((error) => log('🎥 [Record] 保存失败:', error));
      this.idleButton();
    }

    async downloadRecordedVideo() {
      const blob = this.recordedBlob;
      if (!blob) return;
      const elapsed = (Date.now() - this.recordStartTime) / 1000;
      const full = L.isFullRecording(L.songSeconds(this.config.totalTime), elapsed);
      const title = this.recordTitle();
      const mp4 = L.isMp4Type(blob.type);
      const name = L.recordingName(title, mp4, full ? null : new Date());
      const folder = this.videoCurrentDir;
      log('🎥 [Record] 保存:', name, blob.size, '字节', blob.type);
      if (!folder) {
        this.downloadBlob(blob, name);
        return;
      }
      let saved = false;
      try {
        saved = await this.saveInParts(blob, folder, name);
      } catch (error) {
        log('🎥 [Record] 保存失败:', error);
      }
      if (!saved) {
        this.downloadBlob(blob, name);
        return;
      }
      msg('视频已保存: ' + isolate(name));
      const fullPath = folder + '/' + L.recordingName(title, mp4);
      await this.offerConversion(fullPath);
      if (full && !this.destroyed) await this.convertVideo(fullPath);
    }

    // One bridge call per part, each read from the recording on its own, so that neither side
    // holds the whole recording as text.
    async saveInParts(blob, folder, name) {
      const total = blob.size;
      let offset = 0;
      do {
        const piece = blob.slice(offset, Math.min(total, offset + kPartBytes));
        const url = await readAsDataUrl(piece);
        const answer = await invoke('data_save_part', {
          data: url.slice(url.indexOf(',') + 1), path: folder, filename: name, offset, total,
        });
        if (!answer || answer.err !== 'ok') {
          log('🎥 [Record] 保存失败:', answer && answer.err);
          return false;
        }
        offset += piece.size;
      } while (offset < total);
      return true;
    }

    downloadBlob(blob, name) {
      const url = URL.createObjectURL(blob);
      const link = document.createElement('a');
      link.href = url;
      link.download = name;
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    }

    // Shows the conversion button when the recording is there; the button keeps the first path.
    async offerConversion(path) {
      let exists = false;
      try {
        const answer = await invoke('check_file_exists', { path });
        exists = Boolean(answer && answer.data && answer.data.exists);
      } catch (error) {
        log('🎥 [Convert] 检查失败:', error);
      }
      if (!exists || this.destroyed) return exists;
      if (!this.$convertBtn) {
        this.$convertBtn = $('<button type="button" id="convertBtn" class="cm4-btn">')
          .text(kConvertText).css('background', kBlue)
          .on('click', () => this.convertVideo(path));
        this.$root.find('#recordBtn').after(this.$convertBtn);
      }
      return true;
    }

    async convertVideo(path) {
      const button = this.$convertBtn;
      const reset = () => {
        if (button) button.text(kConvertText).prop('disabled', false).css('background', kBlue);
      };
      if (button) button.text('⏳ 转换中...').prop('disabled', true);
      const audioPath = this.videoFiles.wav || this.videoFiles.audio;
      const args = {
        webmPath: path,
        outputPath: this.videoCurrentDir,
        title: L.videoTitle(this.recordTitle()),
        crf: Number(this.$root.find('#convertCrf').val()),
        preset: String(this.$root.find('#convertPreset').val()),
      };
      if (audioPath) args.audioPath = audioPath;
      log('🎥 [Convert] 转换:', path);
      try {
        const result = await invoke('convert_video_to_mp4', args);
        if (result && result.success) {
          msg('转换成功！');
          if (button) button.text('✅ 转换完成').css('background', kGreen).prop('disabled', true);
        } else {
          msg('转换失败: ' + ((result && result.message) || '未知错误'));
          reset();
        }
      } catch (error) {
        msg('转换失败: ' + ((error && error.message) || String(error)));
        reset();
      }
    }

    stopTracks() {
      if (this.recordStream) this.recordStream.getTracks().forEach((track) => track.stop());
      this.recordStream = null;
    }

    // Ends the recorder and its timer without saving; the window is going.
    endRecorder() {
      clearInterval(this.recordUpdateInterval);
      this.recordUpdateInterval = 0;
      const recorder = this.recordRecorder;
      this.recordRecorder = null;
      if (recorder) {
        recorder.ondataavailable = null;
        recorder.onstop = null;
        recorder.onerror = null;
        if (recorder.state !== 'inactive') {
          try {
            recorder.stop();
          } catch (error) {
            // Already ending.
          }
        }
      }
      this.stopTracks();
      this.recordChunks = [];
    }

    // Opens the page in `root`, ending the page of an earlier opening first.
    static open(root) {
      if (window.creatMp4Page) window.creatMp4Page.destroy();
      window.creatMp4Page = new CreatMp4Page(root).init();
      return window.creatMp4Page;
    }
  }

  window.CreatMp4Page = CreatMp4Page;
})();
