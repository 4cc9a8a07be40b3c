// The music-video window: asks the music service for a song's video and saves it into the
// song's folder. The song comes from `mp4DownloadConfig` ({ audioId, title, musicId }).
(function () {
  'use strict';

  const kStartDelay = 100;
  const kCloseDelay = 500;
  const kWindowId = 'mp4DownloadWin';
  // Song ids become folder names, so only plain ones are accepted.
  const kSongId = /^[A-Za-z0-9_-]{1,128}$/;
  const kUnknown = '未知错误';

  const asText = (value) => (value === undefined || value === null ? ''
    : typeof value === 'object' ? JSON.stringify(value) : String(value));
  const say = (key) => t('vipgetmp4-' + key);
  const errorText = (error) => asText(error && error.message !== undefined ? error.message : error);

  // The video's file name: the title without the characters file names refuse, at most 96
  // UTF-16 units without a lone half of a pair at the cut, and short enough for the name to fit
  // in 255 bytes, then ".mp4".
  function mp4FileName(title) {
    let name = (asText(title) || 'music').replace(/[\\/:*?"<>|]/g, '').slice(0, 96);
    if (/[\ud800-\udbff]$/.test(name)) name = name.slice(0, -1);
    return window.fitFileTitle(name, '.mp4') + '.mp4';
  }

  // Parts joined with "/", backslashes as "/", and no doubled "/".
  function joinFolder(...parts) {
    return parts.join('/').replace(/\\/g, '/').replace(/\/+/g, '/');
  }

  // The song's folder: in the row's base folder, else the music service's configured folder,
  // else melodane on the desktop; '' when there is none.
  async function songFolder(musicId, audioId) {
    const id = Number(musicId);
    if (!Number.isSafeInteger(id) || !audioId) return '';
    try {
      const answer = await api.list("SELECT id, 't' || path AS text_path FROM music WHERE id = " + id);
      if (!answer || answer.err !== 'ok') return '';
      const row = Object.values(answer.list || {})[0];
      if (!row) return '';
      const path = typeof row.text_path === 'string' ? row.text_path.slice(1) : '';
      if (path) return joinFolder(path, audioId);
      const zuvo = await config_get('zuvo');
      const configured = zuvo && typeof zuvo.path === 'string' ? zuvo.path : '';
      if (configured) return joinFolder(configured, audioId);
      const desktop = await api.get_desktop();
      const home = desktop && desktop.err === 'ok' && desktop.data ? asText(desktop.data.path) : '';
      return home ? joinFolder(home, 'melodane', audioId) : '';
    } catch (error) {
      console.warn('finding the song folder failed:', error);
      return '';
    }
  }

  const page = {
    root: null,
    config: null,
    timer: null,
    running: false,
    ended: false,

    init(root) {
      this.root = $(root);
      this.bindEvents();
      this.timer = setTimeout(() => {
        this.timer = null;
        this.render();
      }, kStartDelay);
    },

    bindEvents() {
      this.root.on('click', '.get-mp4-cancel', () => closeWin(kWindowId));
      this.root.on('click', '.get-mp4-confirm', () => this.start());
    },

    render() {
      const config = window.mp4DownloadConfig;
      this.config = config && typeof config === 'object' ? config : null;
      const song = this.root.find('#getMp4Song');
      if (!this.config) {
        song.text(say('load_failed'));
        this.root.find('.get-mp4-confirm').prop('disabled', true);
        return;
      }
      song.text(asText(this.config.title) || say('unnamed_song'));
    },

    destroy() {
      clearTimeout(this.timer);
      this.timer = null;
      this.ended = true;
      if (this.root) this.root.off();
    },

    step(percent, key) {
      if (!this.root) return;
      this.root.find('.get-mp4-fill').css('width', percent + '%');
      this.root.find('.get-mp4-step').text(say(key));
    },

    showProgress(shown) {
      this.root.find('.get-mp4-buttons').toggle(!shown);
      this.root.find('.get-mp4-progress').toggle(shown);
    },

    fail(text) {
      err(text);
      closeWin(kWindowId);
    },

    async start() {
      const config = this.config || window.mp4DownloadConfig;
      if (!config || !asText(config.audioId)) {
        err(say('config_error'));
        return;
      }
      if (this.running) return;
      this.running = true;
      try {
        await this.download(asText(config.audioId), asText(config.title), config.musicId);
      } catch (error) {
        this.fail(say('download_failed') + ': ' + errorText(error));
      } finally {
        this.running = false;
      }
    },

    async download(audioId, title, musicId) {
      this.showProgress(true);
      this.step(10, 'requesting');
      if (!kSongId.test(audioId)) {
        this.fail('无效的歌曲 ID: ' + audioId);
        return;
      }
      const key = await getZuvoApiKey();
      if (!key) {
        this.askForKey();
        return;
      }
      this.step(30, 'generating');
      const answer = await zuvoSend('mp4', { audio_id: audioId }, { key });
      if (!answer.ok) {
        this.fail(say('request_failed') + ': ' + (answer.error || kUnknown));
        return;
      }
      const video = zuvoVideo(answer.body);
      if (!video.ok) {
        this.fail(say('generate_failed') + ': ' + (video.error || kUnknown));
        return;
      }
      this.step(60, 'downloading');
      const folder = await songFolder(musicId, audioId);
      if (!folder) {
        this.fail(say('path_not_found'));
        return;
      }
      const name = mp4FileName(title);
      this.step(80, 'saving');
      const saved = await api.file_save(video.url, folder, name);
      if (!saved || saved.err !== 'ok') {
        this.fail(say('save_failed') + ': ' + (asText(saved && saved.err) || kUnknown));
        return;
      }
      this.step(100, 'complete');
      setTimeout(() => {
        msg(say('video_saved') + ': ' + isolate(name));
        closeWin(kWindowId);
      }, kCloseDelay);
    },

    // The download goes on once a key is saved; without one the window offers its buttons again.
    askForKey() {
      const self = this;
      window._zuvoApiKeyCallback = (saved) => {
        if (self.ended) return;
        if (saved) {
          self.start();
        } else {
          self.showProgress(false);
          self.step(0, 'requesting');
        }
      };
      win(say('set_api_key'), '/components/zuvo_apikey_dialog.html', 'zuvoApiKeyDialog', 420);
    },
  };

  if (window.getMp4Page) window.getMp4Page.destroy();
  window.getMp4Page = page;
  page.init($('#getMp4Root').last());

  Object.assign(window, {
    startDownload: () => (window.getMp4Page ? window.getMp4Page.start() : undefined),
    mp4FileName,
  });
})();
