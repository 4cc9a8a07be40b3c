// The lossless WAV of one song: a confirmation, the request to the music service, and either the
// download into the song's folder or a pending WAV row that the WAV list completes later.
// Needs js/zuvo.js in the document.
(function () {
  'use strict';

  // Song ids become folder names, so only plain ones are accepted.
  const kSongId = /^[A-Za-z0-9_-]{1,128}$/;
  const kOpenFolderDelay = 500;

  const say = (key) => t('getwav-' + key);
  const now = () => Math.floor(Date.now() / 1000);
  const errorText = (error) => textOf(error && error.message !== undefined ? error.message : error);

  // The song's folder: the base with "/" separators and no trailing one, the platform's
  // separator, then the song id.
  function wavFolder(base, songId) {
    const windows = /win/i.test(navigator.platform || '');
    const root = String(base).replace(/\\/g, '/').replace(/\/+$/, '');
    const sub = String(songId).replace(/\\/g, '/').replace(/^\/+/, '');
    return root ? root + (windows ? '\\' : '/') + sub : sub;
  }

  async function readRow(musicId) {
    const id = Number(musicId);
    if (!Number.isSafeInteger(id)) return null;
    // Title and path as stored: `list` would hand back a title made of digits as a number.
    const answer = await api.list("SELECT *, 't' || title AS text_title, 't' || path AS text_path " +
                                  'FROM music WHERE id = ' + id);
    return answer && answer.err === 'ok' ? Object.values(answer.list || {})[0] || null : null;
  }

  function column(row, name) {
    const stored = row['text_' + name];
    return typeof stored === 'string' ? stored.slice(1) : textOf(row[name]);
  }

  // What the confirmation shows and the request needs, from the row and the song's position.
  async function selectionOf(musicId, itemIndex) {
    let row;
    try {
      row = await readRow(musicId);
    } catch (error) {
      row = null;
    }
    if (!row) return { error: say('get_failed') };
    const items = music_init(row);
    if (!items) return { error: say('parse_failed') };
    const item = items['item_' + itemIndex];
    const rowTitle = column(row, 'title');
    return {
      row,
      musicId: row.id,
      itemIndex,
      audioId: item ? textOf(item.id) : '',
      songTitle: item && item.title ? textOf(item.title) : fileStem(rowTitle || say('untitled')),
      path: column(row, 'path'),
    };
  }

  function confirmationOf(selection) {
    const box = $('<div class="confirm-del getwav-confirm">').append(
      $('<div class="confirm-del-icon">').text('🎵'),
      $('<div class="confirm-del-title getwav-title" lan="getwav-title">').text('获取无损音乐'),
      $('<div class="getwav-song">').text(say('song') + ': ' + selection.songTitle),
      $('<div class="confirm-del-title getwav-desc" lan="getwav-desc">').text('将获取高品质 WAV 格式音频文件'),
      $('<div class="confirm-del-buttons">').append(
        $('<button type="button" class="getwav-cancel" lan="getwav-cancel">').text('取消'),
        $('<button type="button" class="getwav-ok" lan="getwav-get_now">').text('立即获取')
          .css('background', 'linear-gradient(135deg, #8b5cf6, #ec4899)')));
    box.find('.getwav-cancel').on('click', () => closeWin('confirmGetWav'));
    box.find('.getwav-ok').on('click', () =>
      runGetWav(selection).catch((error) => err(say('failed') + errorText(error))));
    return box;
  }

  async function confirmGetWav(musicId, itemIndex) {
    const selection = await selectionOf(musicId, itemIndex);
    if (selection.error) {
      err(selection.error);
      return;
    }
    if (!selection.audioId) {
      err(say('no_audio_id'));
      return;
    }
    window._getWavParams = {
      musicId: selection.musicId, itemIndex, audioId: selection.audioId,
      songTitle: selection.songTitle, path: selection.path,
    };
    const id = win(say('win_title'), '<div class="getwav-body"></div>', 'confirmGetWav', 360);
    $('#' + id + ' .getwav-body').append(confirmationOf(selection));
  }

  // The request and its outcome for the song the confirmation showed. A second confirmation
  // opened meanwhile has its own selection and does not change this one.
  async function runGetWav(selection) {
    closeWin('confirmGetWav');
    const songId = selection.audioId;
    if (!songId) {
      err(say('no_audio_id'));
      return;
    }
    if (!kSongId.test(songId)) {
      err('无效的歌曲 ID: ' + songId);
      return;
    }
    const key = await getZuvoApiKey();
    if (!key) {
      window._zuvoApiKeyCallback = (saved) => {
        if (saved) runGetWav(selection).catch((error) => err(say('failed') + errorText(error)));
      };
      win(say('set_apikey'), '/components/zuvo_apikey_dialog.html', 'zuvoApiKeyDialog', 400);
      return;
    }
    msg(say('getting'));
    const answer = await zuvoSend('wav_url', { audio_id: songId }, { key });
    if (!answer.ok) {
      err(say('request_failed') + (answer.error || say('unknown_error')));
      return;
    }
    const body = answer.body;
    const read = zuvoWav(body);
    if (read.noRoute) {
      err(say('failed') + read.error);
      return;
    }
    const base = selection.path || await getBasePath({});
    if (read.url) {
      const taskId = read.taskId || textOf(body && body.task_id);
      await downloadWav(selection, base, read.url, taskId);
    } else if (read.taskId) {
      await recordPending(selection, base, read.taskId);
    } else if (Array.isArray(body && body.data) && body.data.length) {
      err(say('no_url_or_task'));
    } else {
      err(say('failed') + (read.error || say('unknown_error')));
    }
  }

  function wavRow(selection, base, fields) {
    const stamp = now();
    return {
      title: selection.songTitle, filename: selection.songTitle, audio_id: selection.audioId,
      music_id: Number(selection.musicId) || 0, path: base, c: 'wav',
      created_at: stamp, updated_at: stamp, ...fields,
    };
  }

  async function insertRow(data) {
    const answer = await api.insert('music', data);
    return answer && answer.err === 'ok' ? null : textOf(answer && answer.err) || say('unknown_error');
  }

  // The service works on the file first; the WAV list fetches it once it is ready.
  async function recordPending(selection, base, taskId) {
    const failed = await insertRow(wavRow(selection, base, {
      task_id: taskId, save_path: '', info: '', state: 1,
    }));
    if (failed) {
      err(failed + ' (task_id: ' + taskId + ')');
      return;
    }
    msg(say('task_submitted'));
    if (typeof window.startZuvoTask === 'function') window.startZuvoTask();
  }

  // The row goes in first, so that a failed download leaves a row the WAV list can retry.
  async function downloadWav(selection, base, url, taskId) {
    if (!base) {
      err(say('download_failed') + t('vipwav-path_not_found'));
      return;
    }
    const folder = wavFolder(base, selection.audioId);
    const failed = await insertRow(wavRow(selection, base, {
      task_id: taskId || '', save_path: folder, info: url, state: 1,
    }));
    if (failed) {
      err(failed);
      return;
    }
    msg(say('downloading'));
    let saved;
    try {
      saved = await api.file_save(url, folder, selection.songTitle + '.wav');
    } catch (error) {
      err(say('download_failed') + errorText(error));
      return;
    }
    if (!saved || saved.err !== 'ok') {
      err(say('download_failed') + (textOf(saved && saved.err) || say('unknown_error')));
      return;
    }
    const songLiteral = "'" + selection.audioId.replace(/'/g, "''") + "'";
    const updated = await api.update('music', { state: 10, save_path: folder, updated_at: now() },
                                     'WHERE audio_id = ' + songLiteral + " AND c = 'wav'");
    if (!updated || updated.err !== 'ok') {
      err(textOf(updated && updated.err) || say('unknown_error'));
      return;
    }
    msg('✅ ' + say('saved_to') + ': ' + isolate(folder));
    setTimeout(() => {
      api.open_folder(folder).catch((error) => console.warn('open_folder failed:', error));
    }, kOpenFolderDelay);
  }

  // Called by the confirmation's button and by others that know the song; the song is looked
  // up again from the row, so no earlier confirmation's values can slip in.
  async function executeGetWav(musicId, itemIndex) {
    closeWin('confirmGetWav');
    try {
      const selection = await selectionOf(musicId, itemIndex);
      if (selection.error) {
        err(selection.error);
        return;
      }
      await runGetWav(selection);
    } catch (error) {
      err(say('failed') + errorText(error));
    }
  }

  Object.assign(window, {
    confirmGetWav: (musicId, itemIndex) =>
      confirmGetWav(musicId, itemIndex).catch((error) => err(say('failed') + errorText(error))),
    executeGetWav,
    wavFolder,
  });
})();
