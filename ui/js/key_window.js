// The windows that ask for one credential (the music service's key, the file store's token).
// Each opening fills its input with the stored value, stores what the user confirms, and hands
// the outcome to its opener's callback: the saved value, or null when the window goes without
// a save. The opener sets the callback on `window` just before it opens the window; the window
// takes it over as it starts, so that it runs at most once and never for another opening.
(function () {
  'use strict';

  function asText(value) {
    if (value === undefined || value === null) return '';
    return value instanceof Error ? value.message : String(value);
  }

  // The store's own reason for a refusal is what the user needs to see, so the value is stored
  // with the native command rather than through the runtime's writer, which answers only yes
  // or no. The value is never empty here, so both store it the same way.
  async function store(name, value) {
    try {
      const answer = await api.credential_set(name, value);
      if (answer && answer.err === 'ok') return null;
      return asText(answer && answer.err) || 'unknown error';
    } catch (error) {
      return asText(error) || 'unknown error';
    }
  }

  const isWebAddress = (value) => /^https?:\/\//i.test(asText(value).trim());

  function runCallback(callback, value) {
    try {
      const result = callback(value);
      if (result && typeof result.catch === 'function') {
        result.catch((error) => console.warn('credential window callback failed:', error));
      }
    } catch (error) {
      console.warn('credential window callback failed:', error);
    }
  }

  // options: { root, pageName, callbackName, credential, read (async, the stored value), texts:
  // { empty, saved } (functions, so that translations are looked up when shown), link (async,
  // the address the link opens, or '') }.
  window.credentialWindow = (options) => {
    const $root = $(options.root);
    const $input = $root.find('.key-dialog-input');
    const $save = $root.find('.key-dialog-save');
    const taken = window[options.callbackName];
    window[options.callbackName] = null;

    const page = {
      root: options.root,
      callback: typeof taken === 'function' ? taken : null,
      saving: false,
      ended: false,

      init() {
        $root.data('credentialPage', page);
        page.bindEvents();
        return page.render();
      },

      bindEvents() {
        $root.off('.credential')
          .on('click.credential', '.key-dialog-save', () => page.save())
          .on('click.credential', '.key-dialog-cancel', () => page.cancel())
          .on('keydown.credential', '.key-dialog-input', (event) => {
            if (event.key === 'Enter' && !(event.originalEvent || event).isComposing) {
              event.preventDefault();
              page.save();
            }
          })
          .on('click.credential', '.key-dialog-link', (event) => {
            event.preventDefault();
            const address = $(event.currentTarget).attr('href');
            if (isWebAddress(address)) window.hostBridge.shell.open(address);
          });
      },

      // What the user typed before the stored value arrived wins over it.
      async render() {
        const [stored, link] = await Promise.all([options.read(), options.link().catch(() => '')]);
        if (page.ended) return;
        if ($input.val() === '') $input.val(stored);
        const $link = $root.find('.key-dialog-link');
        if (isWebAddress(link)) $link.attr('href', link.trim());
        else $link.removeAttr('href');
      },

      panel() {
        const overlay = $root.closest('.sm-overlay, .sm-right-overlay');
        return { id: overlay.attr('id'), drawer: overlay.hasClass('sm-right-overlay') };
      },

      closePanel() {
        const { id, drawer } = page.panel();
        if (!id) return;
        if (drawer) closeRight(id);
        else closeWin(id);
      },

      // A refused store keeps the window and what was typed; the callback waits for a save.
      async save() {
        if (page.saving || page.ended) return false;
        const value = asText($input.val()).trim();
        if (!value) {
          msg(options.texts.empty());
          return false;
        }
        page.saving = true;
        $save.prop('disabled', true);
        const problem = await store(options.credential, value);
        page.saving = false;
        $save.prop('disabled', false);
        // A window closed meanwhile has told its opener already; only the outcome is left.
        if (page.ended) {
          if (problem) err(t('index-save_failed') + ': ' + problem);
          else msg(options.texts.saved());
          return !problem;
        }
        if (problem) {
          err(t('index-save_failed') + ': ' + problem);
          return false;
        }
        const callback = page.callback;
        page.callback = null;
        page.closePanel();
        if (callback) runCallback(callback, value);
        msg(options.texts.saved());
        return true;
      },

      // Closing by the title bar's × comes here through `destroy` as well.
      cancel() {
        page.closePanel();
        page.end();
      },

      end() {
        if (page.ended) return;
        page.ended = true;
        $root.off('.credential');
        const callback = page.callback;
        page.callback = null;
        if (callback) runCallback(callback, null);
      },

      destroy(element) {
        const owner = element ? $(element).data('credentialPage') : page;
        (owner || page).end();
      },
    };
    return page;
  };
})();
