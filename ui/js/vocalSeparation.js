// Separating the selected song into vocals and instrumental, and the submission that every
// separation shares: the request to the music service and a new music row that the song-task
// engine completes. The song is the one the song details or the song picker selected
// (`currentMusicData`, `audio_id`). Needs js/zuvo.js in the document.
(function () {
  'use strict';

  // Song ids become folder names, so only plain ones are accepted.
  const kSongId = /^[A-Za-z0-9_-]{1,128}$/;
  const kConfirmColour = 'linear-gradient(135deg, #8b5cf6, #ec4899)';

  const errorText = (error) => textOf(error && error.message !== undefined ? error.message : error);

  // The source row's base folder: the one its song folders are in, else the one new song
  // folders go to. Never the program's working folder.
  async function baseOf(row) {
    const own = textOf(row.path);
    if (own) return own;
    return typeof window.getBasePath === 'function' ? window.getBasePath({}) : '';
  }

  function join(...parts) {
    return parts.filter((part) => part !== '').join('/').replace(/\\/g, '/').replace(/\/+/g, '/');
  }

  // `separation`: { kind ("stems" or "all_stems"), name (for the row's title), confirmId, and
  // the texts: submitting, submitted, submitFailed, noTaskId, noAudioId, unknown, failed }.
  async function submitSeparation(separation) {
    const row = window.currentMusicData;
    if (!row) return;
    closeWin(separation.confirmId);
    try {
      const songId = textOf(window.audio_id);
      if (!songId) {
        err(separation.noAudioId);
        return;
      }
      if (!kSongId.test(songId)) {
        err('无效的歌曲 ID: ' + songId);
        return;
      }
      const key = await getZuvoApiKey();
      if (!key) {
        openZuvoApiKeyDialog();
        return;
      }
      msg(separation.submitting);
      const answer = await zuvoSend('stems_url',
                                    { action: separation.kind, audio_id: songId, callback_url: 'brenn' },
                                    { key });
      if (!answer.ok) {
        err(separation.submitFailed + (answer.error || separation.unknown));
        return;
      }
      const submitted = zuvoSubmitted(answer.body);
      if (!submitted.ok) {
        const reason = submitted.error ? ' (' + submitted.error + ')' : '';
        err(separation.submitFailed + separation.noTaskId + reason);
        return;
      }
      const base = await baseOf(row);
      const stamp = Math.floor(Date.now() / 1000);
      const inserted = await api.insert('music', {
        title: textOf(row.title) + ' - ' + separation.name, task_id: submitted.taskId,
        audio_id: songId, path: base, save_path: join(base, songId, separation.kind),
        c: separation.kind, music_id: Number(row.id) || 0, state: 1,
        created_at: stamp, updated_at: stamp,
      });
      // The service has the task; its id lets the user bring it in later.
      if (!inserted || inserted.err !== 'ok') {
        err(separation.submitFailed + (textOf(inserted && inserted.err) || separation.unknown) +
            ' (task_id: ' + submitted.taskId + ')');
        return;
      }
      msg(separation.submitted);
      if (typeof window.closeMusicDetail === 'function') window.closeMusicDetail();
      if (typeof window.startZuvoTask === 'function') window.startZuvoTask();
    } catch (error) {
      err(separation.failed + errorText(error));
    }
  }

  // A confirmation window of a separation: its icon, its lines and the two buttons, in the look
  // of the shared confirmation window.
  function confirmSeparation({ id, title, width, icon, lines, page, onConfirm }) {
    const box = $('<div class="confirm-del separation-confirm">')
      .append($('<div class="confirm-del-icon">').text(icon));
    for (const [key, text] of lines) {
      box.append($('<div class="confirm-del-title" dir="auto">').attr('lan', page + '-' + key).text(text));
    }
    box.append($('<div class="confirm-del-buttons">').append(
      $('<button type="button" class="separation-cancel">').attr('lan', page + '-cancel').text('取消')
        .on('click', () => closeWin(id)),
      $('<button type="button" class="separation-ok">').attr('lan', page + '-confirm').text('确定')
        .css('background', kConfirmColour).on('click', () => onConfirm())));
    win(title, '<div class="separation-body"></div>', id, width);
    $('#' + id + ' .separation-body').append(box);
  }

  function vocalSeparation() {
    const say = (key) => t('vocalseparation-' + key);
    const name = say('vocal_separation');
    return submitSeparation({
      kind: 'stems', name, confirmId: 'confirmvocalSeparation',
      submitting: say('submitting') + name + '...', submitted: name + say('task_submitted'),
      submitFailed: say('submit_failed'), noTaskId: say('no_task_id'),
      noAudioId: say('no_audio_id'), unknown: say('unknown_error'), failed: name + say('failed'),
    });
  }

  function confirmvocalSeparation() {
    confirmSeparation({
      id: 'confirmvocalSeparation', title: t('vocalseparation-title'), width: 320, icon: '🎤',
      page: 'vocalseparation',
      lines: [['confirm_desc', '您将可以将音频进行分离，获得纯音乐伴奏和清唱人声。是否继续？']],
      onConfirm: vocalSeparation,
    });
  }

  Object.assign(window, { submitSeparation, confirmSeparation, confirmvocalSeparation, vocalSeparation });
})();
