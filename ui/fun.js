// Windows, drawers, toasts and song cards shared by every document.
(function () {
  'use strict';

  // Open windows and drawers by id. Each entry keeps its outermost element and a promise that
  // tells whether the content arrived while the entry was still the one shown under that id.
  const registry = new Map();
  window.currentRightId = null;

  const kHtmlEscapes = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  // The one escape for the few places that build markup from text.
  window.escapeHtml = (text) =>
    String(text === undefined || text === null ? '' : text).replace(/[&<>"']/g, (c) => kHtmlEscapes[c]);

  // ----- Fragments ----------------------------------------------------------------------------

  // The server answers an unknown path with the home document; a fragment is never a whole
  // document, so such an answer means the fragment does not exist.
  const kWholeDocument = /^\s*(<!doctype|<html)/i;

  async function fetchFragment(url) {
    let response;
    try {
      response = await fetch(url, { cache: 'no-store' });
    } catch (error) {
      return { ok: false, status: String(error && error.message ? error.message : error) };
    }
    if (!response.ok) return { ok: false, status: (response.status + ' ' + response.statusText).trim() };
    // The body can still fail after the head arrived: a connection cut half way, a document
    // that is being left.
    let html;
    try {
      html = await response.text();
    } catch (error) {
      return { ok: false, status: String(error && error.message ? error.message : error) };
    }
    if (kWholeDocument.test(html)) return { ok: false, status: '404 Not Found' };
    return { ok: true, html };
  }

  // ----- Page lifetimes -----------------------------------------------------------------------

  // A fragment's root element names its page object in `data-page`; the page's `destroy` ends
  // its timers, loops, audio and document handlers. It runs whenever the element leaves: its
  // window or drawer closes or is replaced, or its region gets other content; once per element,
  // also when a closing window is swept away later.
  window.destroyPages = (container) => {
    $(container).find('[data-page]').addBack('[data-page]').each((_, element) => {
      const name = element.getAttribute('data-page');
      const page = window[name];
      if ($(element).data('pageEnded')) return;
      $(element).data('pageEnded', true);
      if (!page || typeof page.destroy !== 'function') return;
      try {
        page.destroy(element);
      } catch (error) {
        console.warn('destroying ' + name + ' failed:', error);
      }
    });
  };

  // Resolves once the ready handlers that inserted scripts registered have run: jQuery runs
  // them after the insertion, in order, ahead of this one.
  const readyHandlersRun = () => new Promise((resolve) => $(resolve));

  // Puts markup into a region and resolves once its ready handlers have run. Until then the
  // region keeps its layout but is not shown: its buttons are bound only by those handlers, and
  // a click in between would do nothing.
  async function insertMarkup(target, html) {
    const region = $(target).addClass('sm-arriving');
    region.html(html);
    try {
      await readyHandlersRun();
    } finally {
      region.removeClass('sm-arriving');
    }
  }

  // The latest load asked of each region; an earlier one that arrives after it is dropped.
  const latestLoads = new WeakMap();

  // Puts a fragment into a region of the document; its scripts run in the document's scope,
  // and it resolves once their ready handlers have run. When the fragment cannot be had it
  // resolves with false, and leaves the region as it was unless `showFailure` is set: then the
  // region shows the failure instead of what it held. A load that another load into the same
  // region overtook resolves with false and changes nothing: the region shows what was asked
  // last, whichever answer came first.
  window.loadFragment = async (target, url, showFailure) => {
    const region = $(target)[0];
    const load = {};
    if (region) latestLoads.set(region, load);
    const fragment = await fetchFragment(url);
    if (region && latestLoads.get(region) !== load) return false;
    if (!fragment.ok) {
      console.warn('fragment ' + url + ' not loaded: ' + fragment.status);
      if (showFailure) {
        window.destroyPages($(target).children());
        $(target).empty().append(failureBlock(url, fragment.status));
      }
      return false;
    }
    window.destroyPages($(target).children());
    await insertMarkup(target, fragment.html);
    return true;
  };

  function loadingBlock() {
    return $('<div class="sm-loading">').text('加载中...');
  }

  function failureBlock(url, status) {
    return $('<div class="sm-load-failed">').append(
      $('<div class="sm-load-failed-icon">').text('❌'),
      $('<div class="sm-load-failed-title">').text('页面加载失败'),
      $('<div class="sm-load-failed-url">').text(url),
      $('<div class="sm-load-failed-status">').text('错误: ' + status));
  }

  // Fills a window or drawer body. Resolves with true once the content is in place, or false
  // when it could not be loaded or its window was closed or replaced before it arrived.
  async function loadContent(body, content, isCurrent) {
    const text = String(content === undefined || content === null ? '' : content);
    if (text.startsWith('http')) {
      body.empty().append($('<iframe class="sm-frame" frameborder="0">').attr('src', text));
      return true;
    }
    if (!text.startsWith('/') && !text.startsWith('./')) {
      await insertMarkup(body, text);
      return true;
    }
    body.empty().append(loadingBlock());
    const fragment = await fetchFragment(text);
    if (!isCurrent()) return false;
    if (!fragment.ok) {
      body.empty().append(failureBlock(text, fragment.status));
      return false;
    }
    await insertMarkup(body, fragment.html);
    return true;
  }

  // ----- Windows and drawers ------------------------------------------------------------------

  function widthCss(width, fallback) {
    const value = width === undefined || width === null || width === '' ? fallback : width;
    return /^\d+(\.\d+)?$/.test(String(value)) ? value + 'px' : String(value);
  }

  // Drops an entry from the registry without touching its element.
  window.forgetWin = (id) => registry.delete(id);

  // The page inside ends at once; the element goes now or after its closing animation. A
  // window leaves the registry at once, a drawer only together with its element.
  function removeEntry(id, immediate, closingClass) {
    const entry = registry.get(id);
    if (!entry || (entry.closing && !immediate)) return;
    if (!entry.closing) window.destroyPages(entry.element);
    entry.closing = true;
    const leave = () => {
      if (registry.get(id) === entry) registry.delete(id);
      entry.element.remove();
      coverScrollingPanels();
    };
    if (immediate) {
      leave();
      return;
    }
    if (entry.kind === 'win') registry.delete(id);
    entry.element.addClass(closingClass);
    setTimeout(leave, 300);
  }

  // The desktop web view paints the scrollbar of a scrolling panel above everything while it
  // shows, a window or drawer over the panel included. Every panel that scrolls under the top
  // window or drawer is marked covered, which hides its scrollbar and keeps its scroll position,
  // until nothing covers it any more.
  function coverScrollingPanels() {
    $('.sm-covered').removeClass('sm-covered');
    const top = $(document.body).children('.sm-overlay, .sm-right-overlay').last()[0];
    if (!top) return;
    for (const element of document.body.querySelectorAll('*')) {
      if (top.contains(element)) continue;
      const overflow = getComputedStyle(element).overflowY;
      if ((overflow === 'auto' || overflow === 'scroll') && element.scrollHeight > element.clientHeight) {
        element.classList.add('sm-covered');
      }
    }
  }

  function openPanel(kind, title, content, id, width, background) {
    if (registry.has(id)) removeEntry(id, true);
    const leftOver = $(document.getElementById(id));
    window.destroyPages(leftOver);
    leftOver.remove();

    const parts = kind === 'win'
      ? { overlay: 'sm-overlay', box: 'sm-win', header: 'sm-win-header', title: 'sm-win-title',
          close: 'sm-win-close', body: 'sm-win-body', closing: 'sm-win-closing' }
      : { overlay: 'sm-right-overlay', box: 'sm-right', header: 'sm-right-header',
          title: 'sm-right-title', close: 'sm-right-close', body: 'sm-right-body',
          closing: 'sm-right-closing' };
    const overlay = $('<div>').addClass(parts.overlay).attr('id', id);
    if (background) overlay.css('background', background);
    const box = $('<div>').addClass(parts.box).css('width', widthCss(width, kind === 'win' ? 400 : 500));
    const body = $('<div>').addClass(parts.body);
    box.append(
      $('<div>').addClass(parts.header).append(
        $('<div>').addClass(parts.title).text(title === undefined || title === null ? '' : String(title)),
        $('<button type="button">').addClass(parts.close).text('×')),
      body);
    overlay.append(box);
    $(document.body).append(overlay);
    coverScrollingPanels();

    const entry = { element: overlay, kind, ready: null };
    registry.set(id, entry);
    const isCurrent = () => registry.get(id) === entry && !entry.closing;
    const close = () => { if (isCurrent()) removeEntry(id, false, parts.closing); };
    overlay.on('click', '.' + parts.close, close);
    overlay.on('click', (event) => { if (background && event.target === overlay[0]) close(); });

    entry.ready = loadContent(body, content, isCurrent).then((inPlace) => {
      if (!isCurrent()) return false;
      lan_init(overlay);
      return inPlace;
    });
    return id;
  }

  window.win = (title, content, id, width, background) =>
    openPanel('win', title, content, id || 'win_' + Date.now(), width, background);

  window.right = (title, content, id, width, background) => {
    const drawerId = id || 'right_' + Date.now();
    window.currentRightId = drawerId;
    return openPanel('right', title, content, drawerId, width, background || 'rgba(0, 0, 0, 0.5)');
  };

  // Resolves with true once the window's content is in place, false when it never will be.
  window.winReady = (id) => {
    const entry = registry.get(id);
    return entry ? entry.ready : Promise.resolve(false);
  };

  window.closeWin = (id, immediate) => removeEntry(id, Boolean(immediate), 'sm-win-closing');

  window.closeRight = (id, immediate) => {
    const drawerId = id || window.currentRightId;
    if (!drawerId) return;
    removeEntry(drawerId, Boolean(immediate), 'sm-right-closing');
    window.currentRightId = null;
  };

  // ----- Toasts -------------------------------------------------------------------------------

  const kToastLife = 10000;
  const kToastExit = 400;

  function dismiss(toast, leavingClass) {
    if (toast.data('leaving')) return;
    toast.data('leaving', true).addClass(leavingClass);
    setTimeout(() => toast.remove(), kToastExit);
  }

  function topToast(kind, text, closesByItself) {
    const toast = $('<div class="sm-msg">').addClass('sm-msg-' + kind).append(
      $('<span class="sm-msg-text">').text(text === undefined || text === null ? '' : String(text)),
      $('<i class="sm-msg-close icon icon-close-fill">'));
    if (closesByItself) {
      toast.on('click', () => dismiss(toast, 'sm-msg-leave'));
      setTimeout(() => dismiss(toast, 'sm-msg-leave'), kToastLife);
    } else {
      toast.on('click', '.sm-msg-close', () => dismiss(toast, 'sm-msg-leave'));
    }
    $(document.body).append(toast);
    return toast;
  }

  // A name or path joined to a translated text keeps its own direction and leaves the text's
  // alone: a Latin title in a Uyghur toast, a Uyghur title in an English one. The first-strong
  // isolate and its closing mark travel inside the plain text.
  window.isolate = (text) => '\u2068' + String(text === undefined || text === null ? '' : text) + '\u2069';

  // Dates, times, lengths and sizes read left to right in every language: in a right-to-left
  // page "2026/12/18 03:06" would otherwise read "03:06 2026/12/18". The value goes into a
  // left-to-right span of its own, so the element that holds it keeps the side where the page's
  // lines start, as its neighbours do.
  window.ltrValue = (text) => $('<span dir="ltr">').text(text === undefined || text === null ? '' : String(text));

  window.msg = (text) => topToast('success', text, true);
  window.warn = (text) => topToast('warn', text, true);
  window.err = (text) => topToast('error', text, false);

  const kPopupKinds = { msg: 'success', warn: 'warn', err: 'error' };

  window.popup = (kind, text) => {
    if (!Object.prototype.hasOwnProperty.call(kPopupKinds, kind)) {
      text = kind;
      kind = 'msg';
    }
    const toast = $('<div class="sm-popup">').addClass('sm-popup-' + kPopupKinds[kind])
      .text(text === undefined || text === null ? '' : String(text));
    toast.on('click', () => dismiss(toast, 'sm-popup-leave'));
    if (kind !== 'err') setTimeout(() => dismiss(toast, 'sm-popup-leave'), kToastLife);
    $(document.body).append(toast);
    return toast;
  };

  // ----- Song cards of a finished generation --------------------------------------------------

  let cardCount = 0;

  function cardStack() {
    let stack = $('#musicPopupContainer');
    if (!stack.length) stack = $('<div id="musicPopupContainer">').appendTo(document.body);
    return stack;
  }

  function coverOf(item) {
    const cover = $('<div class="music-popup-cover">');
    const placeholder = () => cover.empty().text('🎵');
    if (!item.image_url) return placeholder();
    return cover.append($('<img alt="">').attr('src', item.image_url).on('error', placeholder));
  }

  function playItem(row, item, title) {
    if (typeof window.play_music !== 'function') {
      warn(t('mymusic-player_unavailable'));
      return;
    }
    // The card id is the song list's, so that a shown list marks the song as playing.
    window.play_music({ url: item.audio_path, title, cover: item.image_path,
                        cardId: 'music-card-' + row.id + '-' + item.index });
  }

  function songCard(row, item) {
    const title = item.title || row.title || '未命名';
    const card = $('<div class="music-popup">').attr('id', 'musicPopup_' + (++cardCount)).append(
      $('<button type="button" class="music-popup-close">').text('×'),
      coverOf(item),
      $('<div class="music-popup-info">').append(
        $('<div class="music-popup-title" dir="auto">').text(title),
        $('<div class="music-popup-style">').text(row.style || '默认风格')),
      $('<button type="button" class="music-popup-play">').text('▶'));
    card.on('click', (event) => {
      const target = $(event.target);
      if (target.closest('.music-popup-close').length) {
        card.addClass('music-popup-leave');
        setTimeout(() => card.remove(), 300);
      } else if (target.closest('.music-popup-play').length) {
        playItem(row, item, title);
      } else {
        api.open_folder(item.path).catch((error) => console.warn('open_folder failed:', error));
      }
    });
    return card;
  }

  window.popup_music = async (musicId) => {
    const id = Number(musicId);
    if (!Number.isSafeInteger(id)) {
      console.warn('popup_music: not a row id: ' + musicId);
      return;
    }
    let answer;
    try {
      answer = await api.list('SELECT * FROM music WHERE id = ' + id);
    } catch (error) {
      console.warn('popup_music: reading the row failed:', error);
      return;
    }
    const row = answer && answer.err === 'ok' ? Object.values(answer.list || {})[0] : undefined;
    if (!row || Number(row.state) !== 10 || !row.audio_id) return;
    const items = music_init(row);
    if (!items) return;
    const stack = cardStack();
    for (const item of Object.values(items)) stack.append(songCard(row, item));
  };

  // The credential windows. An opener hands its callback over here (or sets the global itself
  // right before its own `win`); opening without one drops a callback another caller left.
  window.openZuvoApiKeyDialog = (callback) => {
    window._zuvoApiKeyCallback = typeof callback === 'function' ? callback : null;
    return win(t('index-settings_title') + ' Zuvo API Key', '/components/zuvo_apikey_dialog.html',
               'zuvoApiKeyDialog', 400);
  };

  window.openPlatformTokenDialog = (callback) => {
    window._platformTokenCallback = typeof callback === 'function' ? callback : null;
    return win('设置 Platform Token', '/components/platform_token.html', 'platformTokenDialog', 400);
  };
})();
