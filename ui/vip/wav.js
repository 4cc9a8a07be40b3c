// The WAV list: the lossless files fetched so far, newest first, with the fetch of a pending
// row, the fetch by song id, the row's folder and deletion. Runs again at every opening of the
// drawer; the page object of the previous opening is ended by the loader first.
(function () {
  'use strict';

  const kFirstLoadDelay = 100;
  const kOpenFolderDelay = 500;
  // Song ids become folder and file names, so only plain ones are accepted.
  const kSongId = /^[A-Za-z0-9_-]{1,128}$/;
  // `list` hands back any text that reads as JSON parsed: a task id made of digits would come
  // back as a number, past 2^53 a different one. A copy behind a letter stays the stored text.
  const kTextColumns = ['task_id', 'title', 'audio_id', 'filename', 'path', 'save_path', 'info'];
  const kSelect = 'SELECT *, ' +
    kTextColumns.map((name) => "'t' || " + name + ' AS text_' + name).join(', ') + ' FROM music WHERE ';

  const say = (key) => t('vipwav-' + key);
  const errorText = (error) => textOf(error && error.message !== undefined ? error.message : error);
  const now = () => Math.floor(Date.now() / 1000);

  function column(row, name) {
    const stored = row['text_' + name];
    return typeof stored === 'string' ? stored.slice(1) : textOf(row[name]);
  }

  function rowId(value) {
    const id = Number(value);
    return Number.isSafeInteger(id) && id > 0 ? id : null;
  }

  function stateOf(row) {
    const state = Number(row.state);
    return !state ? 1 : state;
  }

  function createdText(seconds) {
    const value = Number(seconds);
    return Number.isFinite(value) && value > 0 ? new Date(value * 1000).toLocaleString('zh-CN') : '';
  }

  function succeeded(answer) {
    return Boolean(answer) && answer.err === 'ok';
  }

  function failureOf(answer) {
    return textOf(answer && answer.err) || t('getwav-unknown_error');
  }

  async function readRow(id) {
    const answer = await api.list(kSelect + 'id = ' + id);
    return succeeded(answer) ? Object.values(answer.list || {})[0] || null : null;
  }

  // The folder a song's WAV goes to: the row's base folder, else the one the song folders use.
  async function songFolder(base, songId) {
    const root = base || await getBasePath({});
    return root ? root.replace(/\\/g, '/').replace(/\/+$/, '') + '/' + songId : '';
  }

  function emptyBlock(icon, textKey, fallback) {
    return $('<div class="wav-empty">').append(
      $('<div class="wav-empty-icon">').text(icon),
      $('<div class="wav-empty-text">').attr('lan', 'vipwav-' + textKey).text(fallback));
  }

  const page = {
    root: null,
    items: null,
    input: null,
    timers: new Set(),
    loadNumber: 0,

    init(root) {
      this.root = $(root);
      this.items = this.root.find('#wavItems');
      this.input = this.root.find('#wavAudioIdInput');
      this.bindEvents();
      this.later(kFirstLoadDelay, () => {
        this.load();
        lan_init(this.root);
      });
    },

    bindEvents() {
      this.root.on('click', '#wavGetBtn', () => this.guard(() => this.fetchBySongId(), 'get_failed'));
    },

    destroy() {
      for (const timer of this.timers) clearTimeout(timer);
      this.timers.clear();
      this.loadNumber++;
      if (this.root) this.root.off();
      this.root = null;
      this.items = null;
      this.input = null;
    },

    later(delay, action) {
      const timer = setTimeout(() => {
        this.timers.delete(timer);
        action();
      }, delay);
      this.timers.add(timer);
    },

    openFolderSoon(folder) {
      this.later(kOpenFolderDelay, () => {
        api.open_folder(folder).catch((error) => console.warn('open_folder failed:', error));
      });
    },

    // Every action ends here whatever it met, with the message of the key given.
    async guard(action, failureKey) {
      try {
        await action();
      } catch (error) {
        err(say(failureKey) + ': ' + errorText(error));
      }
    },

    async load() {
      if (!this.items) return;
      const number = ++this.loadNumber;
      let answer;
      try {
        answer = await api.list(kSelect + "c = 'wav' ORDER BY id DESC LIMIT 50");
      } catch (error) {
        if (number === this.loadNumber) this.render(null, true);
        return;
      }
      if (number !== this.loadNumber || !this.items) return;
      this.render(succeeded(answer) ? Object.values(o(answer.list || {})) : null, false);
    },

    render(rows, failed) {
      const items = this.items;
      if (!items) return;
      items.empty();
      if (failed) items.append(emptyBlock('❌', 'load_failed', '加载失败'));
      else if (!rows) items.append(emptyBlock('🎵', 'no_data', '暂无数据'));
      else if (!rows.length) items.append(emptyBlock('🎵', 'no_data_hint', '暂无无损音乐'));
      else for (const row of rows) items.append(this.rowOf(row));
      lan_init(items);
    },

    rowOf(row) {
      const id = row.id;
      const state = stateOf(row);
      const taskId = column(row, 'task_id');
      const status = state === 10 ? ['done', 'status_success']
        : state === 1 ? ['pending', 'status_pending'] : ['failed', 'status_error'];
      const action = state === 10 ? ['download_btn', () => this.openWavFolder(id)]
        : [state === 1 ? 'fetch_btn' : 'retry_btn', () => this.fetchPending(id, taskId)];
      const item = $('<div class="wav-item">').attr('data-id', id).append(
        $('<div class="wav-item-main">').append(
          $('<div class="wav-item-title" dir="auto">').text(column(row, 'title') || say('unnamed')),
          $('<span class="wav-status">').addClass('wav-status-' + status[0]).text(say(status[1]))),
        $('<div class="wav-item-meta">').append(
          $('<span class="wav-item-task">').append(ltrValue('Task ID: ' + taskId.slice(0, 8) + '...')),
          $('<span class="wav-item-date">').append(ltrValue(createdText(row.created_at)))),
        $('<button type="button" class="wav-item-action">').text(say(action[0])).on('click', (event) => {
          event.stopPropagation();
          action[1]();
        }));
      if (state !== 10) {
        item.append($('<button type="button" class="wav-item-delete" title="删除">').text('×')
          .on('click', (event) => this.deleteRow(id, event)));
      }
      return item;
    },

    // ----- Fetching ---------------------------------------------------------------------------

    async fetchBySongId() {
      const songId = textOf(this.input && this.input.val()).trim();
      if (!songId) {
        msg(say('input_audio_id'));
        return;
      }
      if (!kSongId.test(songId)) {
        err('无效的歌曲 ID: ' + songId);
        return;
      }
      const answer = await zuvoSend('wav_url', { audio_id: songId });
      if (answer.noKey) {
        msg(say('set_api_key'));
        return;
      }
      if (!answer.ok) {
        err(say('request_failed') + '：' + (answer.error || t('getwav-unknown_error')));
        return;
      }
      const body = answer.body;
      const read = zuvoWav(body);
      const ready = !read.noRoute && body && body.success === true &&
        Array.isArray(body.data) && body.data.length > 0;
      if (ready && !read.url) {
        err(say('file_url_not_found'));
        return;
      }
      if (ready) {
        await this.saveBySongId(songId, read.url, textOf(body.task_id));
      } else if (read.taskId && body && body.success === true) {
        await this.recordPendingBySongId(songId, read.taskId);
      } else {
        err(say('get_failed') + '：' + (read.error || t('getwav-unknown_error')));
      }
    },

    async saveBySongId(songId, url, taskId) {
      const folder = await songFolder('', songId);
      if (!folder) {
        err(say('path_not_found'));
        return;
      }
      const saved = await api.file_save(url, folder, songId + '.wav');
      if (!succeeded(saved)) {
        err(say('download_failed') + ': ' + failureOf(saved));
        return;
      }
      const stamp = now();
      const inserted = await api.insert('music', {
        title: songId + ' - WAV', task_id: taskId, audio_id: songId, save_path: folder, info: url,
        c: 'wav', state: 10, created_at: stamp, updated_at: stamp,
      });
      if (!succeeded(inserted)) {
        err(failureOf(inserted));
        return;
      }
      if (this.input) this.input.val('');
      msg(say('saved_to') + ': ' + isolate(folder));
      this.openFolderSoon(folder);
      await this.load();
    },

    // The service works on the file first; the row waits here until it is fetched.
    async recordPendingBySongId(songId, taskId) {
      const stamp = now();
      const inserted = await api.insert('music', {
        title: songId + ' - WAV', filename: songId, task_id: taskId, audio_id: songId,
        save_path: '', info: '', c: 'wav', state: 1, created_at: stamp, updated_at: stamp,
      });
      if (!succeeded(inserted)) {
        err(failureOf(inserted) + ' (task_id: ' + taskId + ')');
        return;
      }
      if (this.input) this.input.val('');
      msg(t('getwav-task_submitted'));
      await this.load();
    },

    // A row with a task id asks the service whether its file is ready; a row left by a failed
    // direct download has no task, only the file's address, and downloads from there again.
    async fetchPending(itemId, taskIdGiven) {
      const id = rowId(itemId);
      if (id === null) return;
      await this.guard(async () => {
        const row = await readRow(id);
        if (!row) {
          err(say('get_info_failed'));
          return;
        }
        const taskId = taskIdGiven === undefined || taskIdGiven === null
          ? column(row, 'task_id') : textOf(taskIdGiven);
        const address = column(row, 'info');
        if (!taskId && /^https?:\/\//.test(address)) {
          await this.saveRow(row, address);
          return;
        }
        if (!taskId) {
          err(say('file_url_not_found'));
          return;
        }
        const answer = await zuvoSend('task_url', undefined, { suffix: '/' + encodeURIComponent(taskId) });
        if (answer.noKey) {
          msg(say('set_api_key'));
          return;
        }
        if (!answer.ok) {
          err(say('request_failed') + '：' + (answer.error || t('getwav-unknown_error')));
          return;
        }
        const url = zuvoWavStatus(answer.body);
        const body = answer.body;
        if (url) await this.saveRow(row, url);
        else if (body && body.success === true && Array.isArray(body.data) && body.data.length) {
          err(say('file_url_not_found'));
        } else {
          msg(say('task_not_complete'));
        }
      }, 'get_failed');
    },

    async saveRow(row, url) {
      const songId = column(row, 'audio_id') || 'unknown';
      if (!kSongId.test(songId)) {
        err('无效的歌曲 ID: ' + songId);
        return;
      }
      const folder = column(row, 'save_path') || await songFolder(column(row, 'path'), songId);
      if (!folder) {
        err(say('path_not_found'));
        return;
      }
      const name = fileStem(column(row, 'filename') || column(row, 'title') || 'audio');
      const saved = await api.file_save(url, folder, name + '.wav');
      if (!succeeded(saved)) {
        err(say('download_failed') + ': ' + failureOf(saved));
        return;
      }
      const updated = await api.update('music', {
        state: 10, info: url, save_path: folder, updated_at: now(),
      }, 'WHERE id = ' + row.id);
      if (!succeeded(updated)) {
        err(failureOf(updated));
        return;
      }
      msg(say('saved_to') + ': ' + isolate(folder));
      this.openFolderSoon(folder);
      await this.load();
    },

    // ----- Folder and deletion ----------------------------------------------------------------

    async openWavFolder(itemId) {
      const id = rowId(itemId);
      if (id === null) return;
      await this.guard(async () => {
        const row = await readRow(id);
        if (!row) {
          err(say('get_info_failed'));
          return;
        }
        const folder = column(row, 'save_path');
        if (!folder) {
          err(say('path_not_found'));
          return;
        }
        const opened = await api.open_folder(folder);
        if (!succeeded(opened)) err(say('operation_failed') + ': ' + failureOf(opened));
      }, 'operation_failed');
    },

    async deleteRow(itemId, event) {
      if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
      const id = rowId(itemId);
      if (id === null) return;
      if (!window.confirm(say('confirm_delete'))) return;
      await this.guard(async () => {
        const answer = await api.query('DELETE FROM music WHERE id = ' + id);
        if (!succeeded(answer)) {
          err(say('delete_failed') + ': ' + failureOf(answer));
          return;
        }
        msg(say('deleted'));
        await this.load();
      }, 'delete_failed');
    },
  };

  if (window.wavListPage) window.wavListPage.destroy();
  window.wavListPage = page;
  page.init($('#wavListRoot'));

  Object.assign(window, {
    getWavByAudioId: () => page.guard(() => page.fetchBySongId(), 'get_failed'),
    fetchWav: (itemId, taskId) => page.fetchPending(itemId, taskId),
    downloadWav: (itemId) => page.openWavFolder(itemId),
    deleteWavTask: (itemId, event) => page.deleteRow(itemId, event),
  });
})();
