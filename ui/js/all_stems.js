// Separating the selected song into all its tracks. The submission is the one every separation
// shares (js/vocalSeparation.js); the stems are saved into folders and not listed as songs.
(function () {
  'use strict';

  const say = (key) => t('allstems-' + key);

  function allstems() {
    return window.submitSeparation({
      kind: 'all_stems', name: say('title'), confirmId: 'confirmallstems',
      submitting: say('submitting'), submitted: say('task_submitted'),
      submitFailed: say('submit_failed'), noTaskId: say('no_task_id'),
      noAudioId: say('no_audio_id'), unknown: say('unknown_error'), failed: say('failed'),
    });
  }

  function confirmallstems() {
    window.confirmSeparation({
      id: 'confirmallstems', title: say('win_title'), width: 380, icon: '🎛️', page: 'allstems',
      lines: [['title', '全轨道分离'], ['desc', '将音频分离为多个轨道：鼓、贝斯、人声、伴奏等'],
              ['hint', '分离结果将保存到目录，不在列表中显示']],
      onConfirm: allstems,
    });
  }

  Object.assign(window, { confirmallstems, allstems });
})();
