// The advanced-features page: the card grid (built in, or from the optional `vip`
// configuration file), the page functions the cards run, and the navigation bar.
(function () {
  'use strict';

  const $grid = $('#vipGrid');
  const $nav = $('.vip-nav');

  const kBuiltInCards = [
    ['advanced_create', '✨', 'openAdvancedCreate', -2, '高级创作', '使用更多参数和模式创作音乐'],
    ['voice_clone', '🗣️', 'openVoiceClone', -1, '声音克隆', '上传录音，克隆属于您的歌声'],
    ['reference_audio', '🎵', 'openReferenceAudio', -0.5, '参考音频', '上传音频作为创作参考'],
    ['persona', '🎤', 'openPersona', 0, '歌手形象', '从歌曲中创建可复用的歌手'],
    ['lyric_creation', '📝', 'openLyricCreation', 1, '歌词创作', '基于已有歌曲创作新歌词'],
    ['vocal_separation', '🎤', 'openVocalSeparation', 2, '人声分离', '分离人声与伴奏'],
    ['all_stems', '🎹', 'openAllStems', 3, '全轨道分离', '将歌曲分离为鼓、贝斯、人声等多个轨道'],
    ['wav_download', '🎵', 'openWavDownload', 4, '无损音乐', '下载高品质 WAV 格式歌曲'],
    ['mp4_download', '🎬', 'openMp4Download', 5, '音乐视频下载', '为歌曲生成并下载音乐视频'],
    ['creat_mp4', '🎥', 'openCreatMp4', 6, '制作音乐视频', '根据音频、封面和歌词生成炫酷视频'],
  ].map(([id, icon, action, sort, title, desc]) =>
    ({ id, icon, action, sort, title, desc, status: '', enabled: true }));

  // The list button belongs to the card id, whatever list the card came from.
  const kListButtons = {
    persona: ['viewPersonaList', 'vip-view_singers', '歌手列表'],
    wav_download: ['viewWavList', 'vip-view_wav_tasks', '无损任务'],
    voice_clone: ['viewCloneList', 'vip-view_clone_list', '克隆列表'],
    reference_audio: ['viewReferenceAudioList', 'vip-view_reference_audio', '参考音频列表'],
  };
  const kBadges = { new: 'NEW', beta: 'BETA', coming: 'COMING' };

  // The functions a card or a list button may run: a name from the configuration file runs
  // only when it is one of these.
  const kActions = new Set([
    'openAdvancedCreate', 'openVoiceClone', 'viewCloneList', 'openReferenceAudio',
    'viewReferenceAudioList', 'openPersona', 'viewPersonaList', 'openLyricCreation',
    'openVocalSeparation', 'openAllStems', 'openWavDownload', 'viewWavList', 'openMp4Download',
    'openCreatMp4', 'showMyMusic',
  ]);

  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const textOf = (value) => (typeof value === 'string' ? value
    : typeof value === 'number' && Number.isFinite(value) ? String(value) : '');

  // A configured card, or null when the entry cannot be one: it must be an object with an id.
  function cardOf(entry) {
    if (!isObject(entry)) return null;
    const id = textOf(entry.id).trim();
    if (!id) return null;
    const sort = Number(entry.sort);
    return {
      id, icon: textOf(entry.icon), title: textOf(entry.title), desc: textOf(entry.desc),
      status: textOf(entry.status), enabled: entry.enabled !== false,
      action: textOf(entry.action), sort: Number.isFinite(sort) && entry.sort !== null ? sort : 0,
    };
  }

  // The cards of the page: the configured ones in ascending `sort` (ties in file order) when
  // the file holds any usable one, else the built-in list.
  function vipCardList(config) {
    const features = isObject(config) && Array.isArray(config.features) ? config.features : [];
    const cards = features.map(cardOf).filter(Boolean);
    if (!cards.length) return kBuiltInCards.map((card) => Object.assign({}, card));
    return cards.map((card, position) => ({ card, position }))
      .sort((a, b) => a.card.sort - b.card.sort || a.position - b.position)
      .map(({ card }) => card);
  }

  // Ids name translation keys; only plain ones are put into the `lan` attribute.
  const kPlainId = /^[A-Za-z0-9_]+$/;

  function cardElement(card) {
    const element = $('<div class="vip-card">').attr({ 'data-id': card.id, 'data-action': card.action })
      .toggleClass('disabled', !card.enabled);
    if (kBadges[card.status]) {
      element.append($('<span class="vip-card-badge">').addClass('vip-badge-' + card.status)
        .text(kBadges[card.status]));
    }
    const title = $('<div class="vip-card-title">').text(card.title);
    const desc = $('<div class="vip-card-desc">').text(card.desc);
    if (kPlainId.test(card.id)) {
      title.attr('lan', 'vip-' + card.id + '_title');
      desc.attr('lan', 'vip-' + card.id + '_desc');
    }
    element.append($('<div class="vip-card-icon">').text(card.icon), title, desc);
    const list = Object.prototype.hasOwnProperty.call(kListButtons, card.id) ? kListButtons[card.id] : null;
    if (list) {
      element.append($('<button type="button" class="vip-card-list">').attr('data-list', list[0])
        .append(document.createTextNode('📋 '),
                $('<span>').attr('lan', list[1]).text(list[2])));
    }
    return element;
  }

  function runAction(name) {
    if (kActions.has(name) && typeof window[name] === 'function') window[name]();
    else msg(t('vip-coming_soon'));
  }

  // ----- Page functions -----------------------------------------------------------------------

  function openPicker(action, types) {
    window.selectMusicConfig = { action, types };
    return right(t('vip-select_song'), './vip/select_music.html', 'selectMusic', 500);
  }

  const pageFunctions = {
    openAdvancedCreate: () => { location.href = 'vip/creat.html'; },
    openVoiceClone: () => win(t('vip-clone_voice'), './vip/clone.html', 'cloneWin', 480),
    viewCloneList: () => right(t('vip-clone_list'), './vip/clone_list.html', 'cloneList', 500),
    openReferenceAudio: () =>
      win(t('vip-reference_audio_title'), './vip/reference_audio.html', 'referenceAudioWin', 480),
    viewReferenceAudioList: () => right(t('vip-reference_audio_list'), './vip/reference_audio_list.html',
                                        'referenceAudioList', 500),
    openPersona: () => openPicker('persona', ['generate']),
    viewPersonaList: () => right(t('vip-singer_list'), './vip/persona_list.html', 'personaList', 500),
    openLyricCreation: () => openPicker('lyric', ['generate', 'extend']),
    openVocalSeparation: () => openPicker('vocal', ['generate']),
    openAllStems: () => openPicker('stems', ['generate']),
    openWavDownload: () => openPicker('wav', ['generate']),
    viewWavList: () => right(t('vip-view_wav_tasks'), './vip/wav.html', 'wavList', 500),
    openMp4Download: () => openPicker('mp4', ['generate']),
    openCreatMp4: () => openPicker('creat_mp4', ['generate', 'wav']),
    showMyMusic: () => right(t('vip-my_songs'), './components/my_music.html', 'myMusicPanel', 400),
    startMp4Download: (audioId, title, musicId) => {
      window.mp4DownloadConfig = { audioId, title, musicId };
      return win(t('vip-download_music_video'), './vip/get_mp4.html', 'mp4DownloadWin', 420);
    },
    startCreatMp4Canvas: (musicId, itemIndex) => {
      window.creatMp4MusicId = musicId;
      window.creatMp4ItemIndex = itemIndex;
      return win(t('vip-create_video'), './vip/creat_mp4.html', 'creatMp4Win', 1000);
    },
  };

  // ----- The page object ----------------------------------------------------------------------

  const kNavActions = {
    home: () => { location.href = 'index.html'; },
    songs: () => window.showMyMusic(),
    lang: (event) => window.toggleLangDropdown(event),
    settings: () => { location.href = 'adm.html'; },
  };

  const vip = {
    cards: [],

    init() {
      this.bindEvents();
      loadFragment('#player-container', './components/player.html');
      appReady.then(() => this.render());
    },

    bindEvents() {
      $nav.on('click', '[data-action]', (event) => kNavActions[$(event.currentTarget).data('action')](event));
      $grid.on('click', '.vip-card-list', (event) => {
        event.stopPropagation();
        runAction($(event.currentTarget).attr('data-list'));
      });
      $grid.on('click', '.vip-card', (event) => {
        const card = $(event.currentTarget);
        if (!card.hasClass('disabled')) runAction(card.attr('data-action'));
      });
      bindLangMenu();
    },

    async render() {
      this.cards = vipCardList(await config_get('vip'));
      $grid.empty().append(this.cards.map(cardElement));
      lan_init('body');
      renderLangDropdown();
    },
  };

  Object.assign(window, pageFunctions, { vipCardList, vipPage: vip });
  $(() => vip.init());
})();
