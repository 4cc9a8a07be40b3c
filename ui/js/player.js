// The document's one player: a single audio element shared by every page of the document, and
// the bar at the bottom of the window that shows and drives it. Documents without the bar still
// play; every element lookup below simply finds nothing there.
(function () {
  'use strict';

  const kUntitled = '未命名歌曲';
  const kPlayIcon = 'icon-bofang';
  const kPauseIcon = 'icon-zanting';

  const state = {
    isPlaying: false,
    isPaused: false,
    currentPath: '',
    volume: 0.8,
    isMuted: false,
    coverUrl: '',
    currentCardId: null,
  };
  window.playerState = state;

  let audio = null;
  // Every start, resume and close takes a new number; a play request that resolves after a
  // newer one began leaves the player to the newer one.
  let request = 0;

  // ----- Times and addresses ------------------------------------------------------------------

  const formatTime = (seconds) => {
    const value = Number(seconds);
    if (!Number.isFinite(value) || value <= 0) return '0:00';
    return Math.floor(value / 60) + ':' + String(Math.floor(value % 60)).padStart(2, '0');
  };

  const hasLength = (element) => Number.isFinite(element.duration) && element.duration > 0;

  // Web addresses and addresses the bridge already made pass unchanged; anything else is a
  // local path that the web view reaches through the asset address.
  function address(value) {
    const text = String(value);
    if (text.startsWith('http') || text.startsWith(window.hostBridge.assetUrl(''))) return text;
    return window.hostBridge.assetUrl(text);
  }

  function asText(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  // A text, a plain object or a jQuery element, as the pages hand songs over.
  function songOf(argument) {
    if (typeof argument === 'string') return { url: argument, cover: '', title: '', cardId: null };
    if (!argument || typeof argument !== 'object') return { url: '', cover: '', title: '', cardId: null };
    if (argument.jquery) {
      return {
        url: asText(argument.attr('data-url') || argument.attr('d')),
        cover: asText(argument.attr('data-cover') || argument.attr('data-image')),
        title: asText(argument.attr('data-title')),
        cardId: argument.attr('data-card-id') || null,
      };
    }
    return {
      url: asText(argument.url || argument.path),
      cover: asText(argument.cover || argument.coverUrl || argument.image),
      title: asText(argument.title),
      cardId: argument.cardId || null,
    };
  }

  // ----- The bar and the song-list cards ------------------------------------------------------

  function setButton(playing) {
    $('#playerPlayBtn').find('.icon').addBack('.icon')
      .toggleClass(kPauseIcon, playing).toggleClass(kPlayIcon, !playing);
  }

  function setVolumeIcon(level) {
    $('#playerVolumeIcon').text(level <= 0 ? '🔇' : level < 0.5 ? '🔉' : '🔊');
  }

  function resetProgress() {
    $('#playerProgress').val(0);
    $('#playerCurrentTime').text('0:00');
  }

  function showCover(cover) {
    const picture = $('#player-cover-img');
    const icon = $('#player-cover-icon');
    if (cover) {
      picture.attr('src', address(cover)).show();
      icon.hide();
    } else {
      picture.removeAttr('src').hide();
      icon.show();
    }
  }

  function markCard(id, playing) {
    if (!id) return;
    const card = $(document.getElementById(id));
    card.toggleClass('playing', playing);
    card.find('.music-card-bars').remove();
    if (playing) {
      const bars = $('<span class="music-card-bars">');
      for (let i = 0; i < 5; i++) bars.append('<i></i>');
      card.find('.music-card-overlay').append(bars);
    }
  }

  // ----- The audio element --------------------------------------------------------------------

  function onEnded() {
    state.isPlaying = false;
    state.isPaused = false;
    setButton(false);
    markCard(state.currentCardId, false);
    state.currentCardId = null;
  }

  function onTimeUpdate() {
    if (!hasLength(audio)) return;
    $('#playerProgress').val((audio.currentTime / audio.duration) * 100);
    $('#playerCurrentTime').text(formatTime(audio.currentTime));
    $('#playerDuration').text(formatTime(audio.duration));
  }

  function onMetadata() {
    $('#playerDuration').text(formatTime(hasLength(audio) ? audio.duration : 0));
  }

  function element() {
    if (audio) return audio;
    audio = new Audio();
    audio.preload = 'auto';
    audio.volume = state.isMuted ? 0 : state.volume;
    audio.addEventListener('ended', onEnded);
    audio.addEventListener('timeupdate', onTimeUpdate);
    audio.addEventListener('loadedmetadata', onMetadata);
    audio.addEventListener('error', () => {
      console.warn('player: the audio could not be played:', audio.error && audio.error.message);
    });
    return audio;
  }

  // The web view lets a song start only within a few seconds of the click that asked for it, and
  // once the element has played for a click it needs no click again. A card that first reads its
  // row calls this from the click itself: a play asked for there, of an element without a song,
  // counts as the user's, however long the reading takes on a busy machine. An element that holds
  // a song is left as it is.
  function prime() {
    const player = element();
    if (player.getAttribute('src')) return;
    const started = player.play();
    if (started && typeof started.catch === 'function') started.catch(() => {});
  }

  // A play request that a newer pause or source cut short is not a failure worth telling.
  function interrupted(error) {
    const text = asText(error && error.message);
    return (error && error.name === 'AbortError') || text.includes('pause()');
  }

  function failed(error) {
    if (interrupted(error)) return;
    err('播放失败: ' + asText(error && error.message ? error.message : error));
  }

  // ----- Window functions ---------------------------------------------------------------------

  async function playMusic(argument) {
    const song = songOf(argument);
    if (!song.url) {
      warn('音频路径为空');
      return false;
    }
    const player = element();
    const mine = ++request;
    if (state.isPlaying || state.isPaused) {
      player.pause();
      player.currentTime = 0;
    }
    markCard(state.currentCardId, false);
    showCover(song.cover);
    state.coverUrl = song.cover;
    player.src = address(song.url);
    try {
      await player.play();
    } catch (error) {
      if (mine === request) failed(error);
      return false;
    }
    if (mine !== request) return false;
    Object.assign(state, {
      isPlaying: true, isPaused: false, currentPath: song.url, currentCardId: song.cardId,
    });
    $('#music-player').show();
    setButton(true);
    resetProgress();
    $('#player-title').text(song.title || kUntitled);
    markCard(song.cardId, true);
    return true;
  }

  async function toggle() {
    if (state.isPaused) {
      const mine = ++request;
      try {
        await element().play();
      } catch (error) {
        if (mine === request) failed(error);
        return;
      }
      if (mine !== request) return;
      state.isPaused = false;
      state.isPlaying = true;
      setButton(true);
      markCard(state.currentCardId, true);
    } else if (state.isPlaying) {
      element().pause();
      state.isPaused = true;
      state.isPlaying = false;
      setButton(false);
      markCard(state.currentCardId, false);
    }
  }

  // Streamed audio may not know its length; a seek then has nowhere to go.
  function seek(percent) {
    const value = Number(percent);
    if (!audio || !hasLength(audio) || !Number.isFinite(value)) return;
    audio.currentTime = (Math.min(100, Math.max(0, value)) / 100) * audio.duration;
  }

  function setVolume(percent) {
    const value = Number(percent);
    const level = Number.isFinite(value) ? Math.min(100, Math.max(0, value)) / 100 : state.volume;
    state.volume = level;
    state.isMuted = level === 0;
    if (audio) audio.volume = level;
    $('#playerVolume').val(level * 100);
    setVolumeIcon(level);
  }

  function toggleMute() {
    if (state.isMuted) {
      if (audio) audio.volume = state.volume;
      state.isMuted = false;
      $('#playerVolume').val(state.volume * 100);
      setVolumeIcon(state.volume);
    } else {
      if (audio) audio.volume = 0;
      state.isMuted = true;
      $('#playerVolume').val(0);
      setVolumeIcon(0);
    }
  }

  function close() {
    request++;
    if (audio) {
      audio.pause();
      // Dropping the attribute empties the source without the error an empty address raises.
      audio.removeAttribute('src');
      audio.load();
    }
    state.isPlaying = false;
    state.isPaused = false;
    state.currentPath = '';
    markCard(state.currentCardId, false);
    state.currentCardId = null;
    $('#music-player').hide();
    $('#playerProgress').val(0);
    $('#playerCurrentTime, #playerDuration').text('0:00');
    setButton(false);
    $(document).trigger('player:closed');
  }

  // The bar is a fragment that arrives after this script; its controls are reached through
  // the document.
  $(document).off('.player')
    .on('click.player', '#music-player .player-close', close)
    .on('click.player', '#playerPlayBtn', toggle)
    .on('click.player', '#playerVolumeIcon', toggleMute)
    .on('input.player', '#playerProgress', (event) => seek(event.target.value))
    .on('input.player', '#playerVolume', (event) => setVolume(event.target.value));
  // A cover that cannot be loaded gives way to the icon. Load errors do not bubble, so the
  // document listens in the capturing phase.
  document.addEventListener('error', (event) => {
    if (event.target && event.target.id === 'player-cover-img') showCover('');
  }, true);

  Object.assign(window, {
    play_music: playMusic,
    playerPrime: prime,
    playerToggle: toggle,
    playerSeek: seek,
    playerSetVolume: setVolume,
    playerToggleMute: toggleMute,
    playerClose: close,
    formatPlayerTime: formatTime,
  });
})();
