// The prompt editor of the home document: the idea, the model menu, the thinking switch and the
// preferred words, and the send that asks the chosen model for songs and stores them as lyrics.
(function () {
  'use strict';

  const L = window.lyricWriting;
  const kNs = '.promptEditor';
  const kMinHeight = 80;
  const kMaxHeight = 200;

  window.thinkingMode = localStorage.getItem('thinkingMode') === 'true';

  function errorText(error) {
    return error instanceof Error ? error.message : L.textOf(error);
  }

  const page = {
    $root: null,
    words: [],
    chosen: [],
    // The model's last answer when none of its songs could be stored, so it is not lost.
    lastAnswer: null,

    init(root) {
      this.$root = $(root);
      this.$prompt = this.$root.find('#promptInput');
      this.$modelBtn = this.$root.find('#modelBtn');
      this.$modelMenu = this.$root.find('#modelDropdown');
      this.$thinkingBtn = this.$root.find('#thinkingBtn');
      this.$loveBtn = this.$root.find('#loveTextBtn');
      this.$loveMenu = this.$root.find('#loveTextDropdown');
      this.$loveSearch = this.$root.find('#loveTextSearch');
      this.$loveList = this.$root.find('#loveTextList');
      this.$loveInput = this.$root.find('#loveTextInput');
      this.$sendBtn = this.$root.find('#sendBtn');
      this.bindEvents();
    },

    bindEvents() {
      this.$root.off(kNs)
        .on('input' + kNs, '#promptInput', () => {
          this.fitPrompt();
          this.savePromptContent();
        })
        .on('blur' + kNs, '#promptInput', () => {
          if (this.$prompt.val().trim() === '') this.$prompt.val('');
          this.fitPrompt();
        })
        .on('click' + kNs, '#modelBtn', (event) => this.toggleModelDropdown(event))
        .on('click' + kNs, '#thinkingBtn', () => this.toggleThinkingMode())
        .on('click' + kNs, '#loveTextBtn', (event) => this.toggleLoveTextDropdown(event))
        .on('input' + kNs, '#loveTextSearch', () => this.renderLoveTextList())
        .on('click' + kNs, '#loveTextAddBtn', () => this.addLoveText())
        .on('keydown' + kNs, '#loveTextInput', (event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            this.addLoveText();
          }
        })
        .on('click' + kNs, '.love-text-cancel, .love-text-confirm', () => this.confirmLoveText())
        .on('click' + kNs, '#sendBtn', () => this.llm_submit());
      $(document).off(kNs).on('click' + kNs, (event) => {
        const target = $(event.target);
        if (!target.closest('#modelBtn, #modelDropdown').length) this.$modelMenu.removeClass('open');
        // A word redrawn by its own click has left the document by now; it still counts as inside.
        if (!target.closest('#loveTextBtn, #loveTextDropdown, .love-text-item').length) {
          this.$loveMenu.removeClass('open');
        }
      });
    },

    destroy() {
      if (this.$root) this.$root.off(kNs);
      $(document).off(kNs);
    },

    // ----- Start-up steps of the home document ------------------------------------------------

    drawModels() {
      this.updateModelDisplay();
      this.renderModelList();
    },

    async restore() {
      this.loadPromptContent();
      window.thinkingMode = localStorage.getItem('thinkingMode') === 'true';
      this.updateThinkingBtn();
      this.checkThinkingSupport();
      await this.initLoveText();
    },

    // ----- Model --------------------------------------------------------------------------------

    currentEntry() {
      const id = window.llm_model;
      if (id === null || id === undefined) return null;
      return (window.llm || []).find((entry) => entry && entry.id === id) || null;
    },

    updateModelDisplay() {
      const entry = this.currentEntry() || {};
      this.$modelBtn.find('.model-icon').text(L.textOf(entry.icon) || '🤖');
      this.$modelBtn.find('.model-name').text(L.textOf(entry.name));
    },

    renderModelList() {
      this.$modelMenu.empty();
      for (const entry of window.llm || []) {
        if (!entry) continue;
        this.$modelMenu.append($('<div class="model-item">')
          .toggleClass('active', entry.id === window.llm_model)
          .append($('<span class="model-item-icon">').text(L.textOf(entry.icon) || '🤖'),
                  $('<span class="model-item-name">').text(L.textOf(entry.name)))
          .on('click', () => this.pickModel(entry.id)));
      }
    },

    pickModel(id) {
      window.llm_model = id;
      localStorage.setItem('llm_model', L.textOf(id));
      this.updateModelDisplay();
      this.renderModelList();
      this.$modelMenu.removeClass('open');
      this.checkThinkingSupport();
    },

    toggleModelDropdown(event) {
      if (event) event.stopPropagation();
      this.$loveMenu.removeClass('open');
      this.$modelMenu.toggleClass('open');
    },

    // ----- Thinking -----------------------------------------------------------------------------

    checkThinkingSupport() {
      this.$thinkingBtn.prop('hidden', !L.supportsThinking(this.currentEntry()));
    },

    toggleThinkingMode() {
      window.thinkingMode = !window.thinkingMode;
      localStorage.setItem('thinkingMode', String(window.thinkingMode));
      this.updateThinkingBtn();
      msg(t(window.thinkingMode ? 'index.thinking_on' : 'index.thinking_off'));
    },

    updateThinkingBtn() {
      this.$thinkingBtn.toggleClass('active', window.thinkingMode === true);
    },

    // ----- Preferred words ----------------------------------------------------------------------

    async initLoveText() {
      this.words = L.wordList(await config_get('love_text'));
      this.parseSelectedLoveText();
      this.renderLoveTextList();
    },

    parseSelectedLoveText() {
      this.chosen = L.chosenWords(this.$prompt.val());
    },

    renderLoveTextList() {
      this.$loveList.empty();
      if (this.words.length === 0) {
        this.$loveList.append($('<div class="love-text-empty">').text(t('index.love_text_no_data')));
        return;
      }
      for (const word of L.filterWords(this.words, this.$loveSearch.val())) {
        this.$loveList.append($('<span class="love-text-item">').text(word)
          .toggleClass('selected', this.chosen.includes(word))
          .on('click', () => this.toggleLoveText(word)));
      }
    },

    toggleLoveText(word) {
      const at = this.chosen.indexOf(word);
      if (at >= 0) this.chosen.splice(at, 1);
      else this.chosen.push(word);
      this.renderLoveTextList();
      this.updateLoveTextInInput();
    },

    updateLoveTextInInput() {
      this.$prompt.val(L.withWords(this.$prompt.val(), this.chosen));
      this.fitPrompt();
      this.savePromptContent();
    },

    async addLoveText() {
      const word = this.$loveInput.val().trim();
      if (word === '') {
        warn(t('index.tag_empty'));
        return;
      }
      if (this.words.includes(word)) {
        warn(t('index.tag_exists'));
        return;
      }
      this.words.push(word);
      const saved = await config_save_array('love_text', this.words);
      this.renderLoveTextList();
      if (!saved) {
        err(t('index.save_failed'));
        return;
      }
      this.$loveInput.val('');
      msg(t('index.add_success'));
    },

    toggleLoveTextDropdown(event) {
      if (event) event.stopPropagation();
      this.$modelMenu.removeClass('open');
      if (this.$loveMenu.hasClass('open')) {
        this.$loveMenu.removeClass('open');
        return;
      }
      this.parseSelectedLoveText();
      this.renderLoveTextList();
      this.$loveMenu.addClass('open');
    },

    // Every choice is applied at once; both buttons only close the menu.
    confirmLoveText() {
      this.$loveMenu.removeClass('open');
    },

    // ----- The prompt ---------------------------------------------------------------------------

    fitPrompt() {
      const field = this.$prompt[0];
      field.style.height = 'auto';
      field.style.height = Math.min(Math.max(field.scrollHeight, kMinHeight), kMaxHeight) + 'px';
    },

    savePromptContent() {
      localStorage.setItem('promptContent', this.$prompt.val().trim());
    },

    loadPromptContent() {
      this.$prompt.val(localStorage.getItem('promptContent') || '');
      this.fitPrompt();
    },

    // ----- Sending ------------------------------------------------------------------------------

    async llm_submit() {
      const chosen = this.currentEntry();
      if (!chosen) {
        err(t('index.model_error'));
        return;
      }
      if (!(await checkModelApiKey(chosen.id))) return;
      const prompt = this.$prompt.val().trim();
      if (prompt === '') {
        warn(t('index.prompt_empty'));
        return;
      }
      const entry = this.currentEntry();
      const key = entry ? await getApiKey(entry.id) : '';
      if (!entry || !key) {
        err(t('index.model_error'));
        return;
      }
      this.showGenerateConfirm(() => this.generate(entry, key, prompt));
    },

    showGenerateConfirm(callback) {
      window.generateConfirmCallback = callback;
      win('确认生成', './components/generate_confirm.html', 'generateConfirm', 350);
    },

    setBusy(busy) {
      this.$sendBtn.prop('disabled', busy).toggleClass('spinning', busy);
    },

    async generate(entry, key, prompt) {
      this.setBusy(true);
      try {
        const system = L.systemText(await config_get('system_prompt'));
        const body = L.chatBody(
          entry,
          system === null ? null : await this.replacePromptParams(system),
          await this.replacePromptParams(prompt),
          window.thinkingMode === true);
        const answer = await invoke('http_request', {
          url: L.chatAddress(entry),
          method: 'POST',
          headers: L.chatHeaders(entry, key),
          body: JSON.stringify(body),
        });
        await this.handleAnswer(entry, answer);
      } catch (error) {
        err('请求失败: ' + errorText(error));
      } finally {
        this.setBusy(false);
      }
    },

    async handleAnswer(entry, answer) {
      const outcome = L.readAnswer(entry, answer);
      if ('failure' in outcome) {
        err(t('index.request_failed') + ': ' + (outcome.failure || '未知错误'));
      } else if ('refusal' in outcome) {
        err(outcome.refusal === null ? t('index.request_failed') : outcome.refusal);
      } else if (outcome.text === '') {
        err(t('index.no_content'));
      } else {
        await this.parseAndSaveLyrics(outcome.text);
      }
    },

    replacePromptParams(text) {
      return L.replacePlaceholders(text, config_get);
    },

    // Stores the answer's songs, one insert each, in answer order. Resolves with the number stored.
    async parseAndSaveLyrics(text) {
      const songs = L.parseSongs(text);
      if (songs.length === 0) {
        warn(t('index.parse_failed'));
        return 0;
      }
      let stored = 0;
      let failure = null;
      for (const song of songs) {
        let answer;
        try {
          answer = await api.insert('lyrics', L.lyricRow(song, Math.floor(Date.now() / 1000)));
        } catch (error) {
          answer = { err: errorText(error) };
        }
        if (answer && answer.err === 'ok') {
          stored += 1;
        } else {
          const reason = answer ? L.textOf(answer.err) : '';
          console.warn('storing the lyric "' + song.title + '" failed: ' + reason);
          if (failure === null) failure = reason;
        }
      }
      if (stored === 0) {
        // Nothing reached the library: the answer stays with the page and the document stays.
        this.lastAnswer = text;
        console.warn('the model answer was kept:\n' + text);
        err(t('index.save_failed') + ': ' + (failure || '未知错误'));
        return 0;
      }
      msg(t('index.save_success', { count: stored }));
      refreshMain();
      return stored;
    },
  };

  window.promptEditorPage = page;

  Object.assign(window, {
    updateModelDisplay: () => page.updateModelDisplay(),
    renderModelList: () => page.renderModelList(),
    toggleModelDropdown: (event) => page.toggleModelDropdown(event),
    checkThinkingSupport: () => page.checkThinkingSupport(),
    toggleThinkingMode: () => page.toggleThinkingMode(),
    updateThinkingBtn: () => page.updateThinkingBtn(),
    initLoveText: () => page.initLoveText(),
    parseSelectedLoveText: () => page.parseSelectedLoveText(),
    renderLoveTextList: () => page.renderLoveTextList(),
    toggleLoveText: (word) => page.toggleLoveText(word),
    updateLoveTextInInput: () => page.updateLoveTextInInput(),
    addLoveText: () => page.addLoveText(),
    toggleLoveTextDropdown: (event) => page.toggleLoveTextDropdown(event),
    confirmLoveText: () => page.confirmLoveText(),
    savePromptContent: () => page.savePromptContent(),
    loadPromptContent: () => page.loadPromptContent(),
    llm_submit: () => page.llm_submit(),
    showGenerateConfirm: (callback) => page.showGenerateConfirm(callback),
    replacePromptParams: (text) => page.replacePromptParams(text),
    parseAndSaveLyrics: (text) => page.parseAndSaveLyrics(text),
  });

  $(() => page.init(document.getElementById('prompt-editor')));
})();
