// The administration document: the sidebar and its pages, the remembered page, the dashboard,
// and the configuration functions of its pages, which write a file whole.
(function () {
  'use strict';

  // Page key → the fragment shown in its region; the dashboard is part of the document.
  const kPages = {
    dashboard: null,
    music: './adm/music.html',
    lyrics: './adm/lyrics.html',
    config: './adm/config.html',
    models: './adm/models.html',
    tags: './adm/tags.html',
    system_prompt: './adm/system_prompt.html',
    zuvo: './adm/zuvo.html',
    set: './adm/set.html',
  };
  const kMemoryKey = 'adm_last_page';
  const kMemoryLife = 3 * 24 * 60 * 60 * 1000;
  // A missing file is the one failure that means "nothing stored yet".
  const kMissingFile = '文件不存在';

  const isPageKey = (key) => typeof key === 'string' && Object.prototype.hasOwnProperty.call(kPages, key);

  const two = (number) => String(number).padStart(2, '0');

  // ----- Values read as text ------------------------------------------------------------------

  // `list` hands back stored text that reads as JSON parsed (a title "1.0" arrives as 1). A copy
  // behind a letter never reads as JSON, so the stored text comes back as it was; "x" starts no
  // JSON literal.
  const rows = {
    select(table, columns, rest) {
      const copies = columns.map((column) => "'x' || " + column + ' AS text_' + column);
      return 'SELECT *, ' + copies.join(', ') + ' FROM ' + table + (rest ? ' ' + rest : '');
    },
    text(row, column) {
      const stored = row ? row['text_' + column] : undefined;
      return typeof stored === 'string' ? stored.slice(1) : textOf(row ? row[column] : undefined);
    },
    // The rows of a `list` answer, or null when the call failed.
    of(answer) {
      if (!answer || answer.err !== 'ok') return null;
      const list = answer.list;
      return list && typeof list === 'object' ? Object.values(list) : [];
    },
    // Newest first by creation time; rows created in the same second by id.
    newestFirst(list) {
      const time = (row) => Number(row.created_at) || 0;
      return list.slice().sort((a, b) => time(b) - time(a) || Number(b.id) - Number(a.id));
    },
  };

  // ----- Times --------------------------------------------------------------------------------

  // Written out by hand: the window's web view and other engines format locale dates differently.
  function formatTime(seconds) {
    const value = Number(seconds);
    if (seconds === undefined || seconds === null || !Number.isFinite(value) || value === 0) return '-';
    const date = new Date(value * 1000);
    if (Number.isNaN(date.getTime())) return '-';
    return String(date.getFullYear()).padStart(4, '0') + '/' + two(date.getMonth() + 1) + '/' +
      two(date.getDate()) + ' ' + two(date.getHours()) + ':' + two(date.getMinutes());
  }

  // ----- Configuration files ------------------------------------------------------------------

  // Reads a configuration file and tells a missing one from one that could not be read, so that
  // an editor never writes over a file it could not understand. Answers { value, missing, error }.
  async function config_read(name) {
    let answer;
    try {
      answer = await api.file_open('config/' + name + '.json');
    } catch (error) {
      return { value: null, missing: false, error: textOf(error instanceof Error ? error.message : error) };
    }
    if (!answer || answer.err !== 'ok') {
      const error = textOf(answer && answer.err) || 'no answer';
      return { value: null, missing: error.startsWith(kMissingFile), error };
    }
    const data = answer.data;
    if (data === undefined || data === null || (typeof data === 'string' && data.trim() === '')) {
      return { value: null, missing: true, error: null };
    }
    if (typeof data !== 'string') return { value: data, missing: false, error: null };
    try {
      return { value: JSON.parse(data), missing: false, error: null };
    } catch (error) {
      return { value: null, missing: false, error: error.message };
    }
  }

  async function config_get(name) {
    return (await config_read(name)).value;
  }

  // Writes the value as the whole file: keys it does not hold are gone afterwards.
  async function config_save(name, value) {
    try {
      const answer = await api.json_save(value, 'config', name);
      return Boolean(answer) && answer.err === 'ok';
    } catch (error) {
      console.warn('saving ' + name + ' failed:', error);
      return false;
    }
  }

  // ----- The document -------------------------------------------------------------------------

  const admPage = {
    switchNumber: 0,
    dashboardNumber: 0,
    started: false,

    rows,
    formatTime,

    // The page to open with: the remembered one while it has not lapsed and is still a page of
    // this document. Answers { page, forget }; `forget` drops a lapsed or unusable memory.
    rememberedPage(text, now) {
      if (!text) return { page: null, forget: false };
      let memory;
      try {
        memory = JSON.parse(text);
      } catch (error) {
        return { page: null, forget: false };
      }
      if (!memory || typeof memory !== 'object' || memory.page === undefined || memory.page === null) {
        return { page: null, forget: false };
      }
      const expires = Number(memory.expireTime);
      if (!memory.expireTime || !Number.isFinite(expires) || expires <= now || !isPageKey(memory.page)) {
        return { page: null, forget: true };
      }
      return { page: memory.page, forget: false };
    },

    init() {
      if (this.started) return;
      this.started = true;
      lan_init('#admMenu');
      this.bindEvents();
      const memory = this.rememberedPage(localStorage.getItem(kMemoryKey), Date.now());
      if (memory.forget) localStorage.removeItem(kMemoryKey);
      if (memory.page) this.switchPage(memory.page);
      else this.loadDashboard();
      lan_init(document.body);
    },

    bindEvents() {
      $('#admMenu').on('click', '.adm-menu-item[data-key]', (event) => {
        event.preventDefault();
        this.switchPage($(event.currentTarget).attr('data-key'));
      });
      $('#admLogo').on('click', () => this.goBack());
    },

    render(key) {
      $('#admMenu .adm-menu-item[data-key]').each((_, item) => {
        $(item).toggleClass('active', item.getAttribute('data-key') === key);
      });
      $('#admContent > .adm-page').each((_, region) => {
        $(region).toggleClass('active', region.id === 'page-' + key);
      });
    },

    // A page lives until the user switches away: its region is emptied, so that its timers and
    // its hold on the task engine end with it.
    endPage(key) {
      const region = $('#page-' + key);
      destroyPages(region.children());
      region.empty();
    },

    // Resolves once the page is shown: true, or false when its fragment could not be had.
    async switchPage(key) {
      if (!isPageKey(key)) {
        console.warn('not a page of this document: ' + key);
        return false;
      }
      const number = ++this.switchNumber;
      this.render(key);
      localStorage.setItem(kMemoryKey, JSON.stringify({ page: key, expireTime: Date.now() + kMemoryLife }));
      for (const other of Object.keys(kPages)) if (other !== key && kPages[other]) this.endPage(other);
      if (!kPages[key]) {
        await this.loadDashboard();
        return true;
      }
      const region = $('#page-' + key);
      const loaded = await loadFragment(region, kPages[key], true);
      // A page that arrives after the user moved on ends at once.
      if (number !== this.switchNumber && !region.hasClass('active')) {
        this.endPage(key);
        return false;
      }
      if (loaded) lan_init(region);
      return loaded;
    },

    async count(selector, sql) {
      try {
        const list = rows.of(await api.list(sql));
        if (list) $(selector).text(String(Number(list.length ? list[0].count : 0) || 0));
      } catch (error) {
        console.warn('dashboard count failed:', error);
      }
    },

    async countModels() {
      const models = await config_get('llm');
      if (Array.isArray(models)) $('#stat-models').text(String(models.length));
    },

    async recentLyrics(number) {
      const box = $('#recentLyrics');
      box.empty().append($('<div class="adm-muted">').text(t('adm-loading')));
      let list = null;
      try {
        list = rows.of(await api.list(rows.select('lyrics', ['title'], 'ORDER BY created_at DESC LIMIT 10')));
      } catch (error) {
        console.warn('recent lyrics failed:', error);
      }
      if (!list || number !== this.dashboardNumber) return;
      if (!list.length) {
        box.empty().append($('<div class="adm-muted">').text(t('adm-no-lyrics')));
        return;
      }
      const table = $('<table class="adm-table">').append($('<tr>').append(
        $('<th>').text(t('adm-title')), $('<th>').text(t('adm-time')), $('<th>').text(t('adm-status'))));
      for (const row of rows.newestFirst(list)) {
        const faved = Number(row.fav) === 1;
        table.append($('<tr>').attr('data-id', row.id).append(
          $('<td class="adm-recent-title" dir="auto">').text(rows.text(row, 'title') || t('adm-unnamed')),
          $('<td class="adm-recent-time">').append(ltrValue(formatTime(row.created_at))),
          $('<td>').append($('<span class="adm-tag">').toggleClass('adm-tag-green', faved)
            .text(t(faved ? 'adm-faved' : 'adm-not-fav')))));
      }
      box.empty().append(table);
    },

    loadDashboard() {
      const number = ++this.dashboardNumber;
      return Promise.all([
        this.count('#stat-lyrics', 'SELECT COUNT(*) as count FROM lyrics'),
        this.count('#stat-fav', 'SELECT COUNT(*) as count FROM lyrics WHERE fav = 1'),
        this.count('#stat-music', 'SELECT COUNT(*) as count FROM music'),
        this.countModels(),
        this.recentLyrics(number),
      ]);
    },

    goBack() {
      if (window.history.length > 1) window.history.back();
      else window.location.href = './index.html';
    },
  };

  window.admPage = admPage;

  Object.assign(window, {
    config_get,
    config_save,
    config_read,
    switchPage: (key) => admPage.switchPage(key),
    loadDashboard: () => admPage.loadDashboard(),
    goBack: () => admPage.goBack(),
    formatTime,
    adm_init: () => admPage.init(),
  });

  $(() => {
    loadFragment('#player-container', './components/player.html');
    window.appReady.then(() => window.adm_init());
  });
})();
