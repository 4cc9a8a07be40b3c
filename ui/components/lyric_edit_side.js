// The lyric editor's right column: the tag list (system tags and the user's own snippets, which
// insert lines into the lyric) and the style (chips, a plain text form, and the option lists of
// the start-up option maps). It adds to the editor's page object of this opening.
(function () {
  'use strict';

  const page = window.lyricEditPage;
  const kTagSelect = "SELECT id, '~' || title AS title, '~' || data AS data FROM data " +
    "WHERE c = 'lyric_tag' AND state = 1 ORDER BY id DESC";
  const kMaps = {
    style: 'configStyle', atmosphere: 'configAtmosphere', mood: 'configMood',
    instrument: 'configInstrument', gender: 'configGender',
  };

  const { storedText: unprefixed, call, tagLines } = window.lyricTextHelpers;

  // ----- Pure helpers (no DOM) ------------------------------------------------------------------

  const sideText = {
    // A style text as chips: its comma-separated pieces, trimmed, empty ones dropped.
    chipsOf(text) {
      return textOf(text).split(',').map((piece) => piece.trim()).filter(Boolean);
    },

    styleTextOf(chips) {
      return chips.join(', ');
    },

    // A snippet of several lines (once trimmed) is inserted as one line per non-empty line.
    tagLines,

    isMultiLine(text) {
      return textOf(text).trim().includes('\n');
    },

    // What a user tag is matched on and shown as: its title, else its snippet.
    userTagLabel(tag) {
      return tag.title !== '' ? tag.title : tag.data;
    },

    matches(text, search) {
      return search === '' || textOf(text).toLowerCase().includes(search.toLowerCase());
    },

    // The entries of an option map in file order: { key, label, shown }, where the label is
    // the value (the key when the value is empty) and `shown` its translation when there is one.
    optionEntries(map, table) {
      if (!map || typeof map !== 'object' || Array.isArray(map)) return [];
      return Object.entries(map).map(([key, value]) => {
        const label = textOf(value) !== '' ? textOf(value) : key;
        const translated = table && typeof table === 'object' ? table[key] : undefined;
        const shown = typeof translated === 'string' && translated !== '' ? translated : label;
        return { key, label, shown };
      });
    },
  };

  Object.assign(page, {
    sideText,
    systemTags: [],
    userTags: [],
    tagSeq: 0,
    styleChips: [],
    styleEditing: false,
    dropdownMap: null,

    // ----- Binding and ending ---------------------------------------------------------------------

    bindSide() {
      const $root = this.$root;
      $root
        .on('input.lyricEdit', '.le-tag-search', () => this.renderSelectorList())
        .on('dblclick.lyricEdit', '.le-tag', (event) => this.addTagFromList($(event.currentTarget)))
        .on('click.lyricEdit', '.le-tag-delete', (event) => {
          event.stopPropagation();
          this.deleteMyTag(Number($(event.currentTarget).closest('.le-tag').attr('data-id')));
        })
        .on('dblclick.lyricEdit', '.le-tag-delete', (event) => event.stopPropagation())
        .on('click.lyricEdit', '.le-tag-add', () => this.openMyLyricEdit())
        .on('click.lyricEdit', '.le-style-box', (event) => {
          if (!$(event.target).closest('.le-chip-remove').length) $root.find('.le-style-input').trigger('focus');
        })
        .on('keydown.lyricEdit', '.le-style-input', (event) => this.handleStyleKeydown(event))
        .on('click.lyricEdit', '.le-chip-remove', (event) => {
          this.removeStyleTag(Number($(event.currentTarget).closest('.le-chip').attr('data-index')));
        })
        .on('dblclick.lyricEdit', '.le-style-box', () => this.toggleStyleEditMode())
        .on('input.lyricEdit', '.le-style-text', (event) => {
          this.styleText = event.currentTarget.value;
          this.styleChips = sideText.chipsOf(this.styleText);
          this.markNeedSave();
        })
        .on('click.lyricEdit', '.le-opt', (event) => {
          const button = $(event.currentTarget);
          this.toggleStyleDropdown(button.attr('data-map'), button);
        })
        .on('click.lyricEdit', '.le-opt-entry', (event) => {
          this.toggleStyleOption($(event.currentTarget).attr('data-label'));
        });
      // A click anywhere but on the option buttons and the open list closes the list.
      $(document).off('click.lyricEditSide').on('click.lyricEditSide', (event) => {
        if (!this.dropdownMap) return;
        if ($(event.target).closest('.le-opt, .le-opt-dropdown').length) return;
        this.closeStyleDropdown();
      });
    },

    destroySide() {
      this.tagSeq += 1;
      $(document).off('click.lyricEditSide');
      $(document).off('player:closed.lyricEditSongs');
    },

    // ----- Tags -----------------------------------------------------------------------------------

    // The system tags from the start-up, the user's snippets newest first; then the list.
    async loadMyTags() {
      this.systemTags = (Array.isArray(window.configLyricTags) ? window.configLyricTags : [])
        .map(textOf).filter((tag) => tag !== '');
      const seq = ++this.tagSeq;
      const answer = await call('list', kTagSelect);
      if (seq !== this.tagSeq || this.destroyed) return false;
      const problem = failureOf(answer);
      if (problem) {
        console.warn('reading the tag snippets failed: ' + problem);
        this.userTags = [];
      } else {
        this.userTags = Object.values(o(answer.list || {})).map((row) => ({
          id: Number(row.id), title: unprefixed(row.title), data: unprefixed(row.data),
        })).filter((tag) => Number.isInteger(tag.id));
      }
      this.renderSelectorList();
      return !problem;
    },

    refreshSelector() {
      return this.loadMyTags();
    },

    renderSelectorList() {
      const search = textOf(this.$root.find('.le-tag-search').val()).trim();
      const items = [];
      for (const tag of this.systemTags) {
        if (!sideText.matches(tag, search)) continue;
        items.push($('<div class="le-tag le-tag-system" dir="auto">').attr('data-kind', 'system').text(tag));
      }
      for (const tag of this.userTags) {
        const label = sideText.userTagLabel(tag);
        if (!sideText.matches(label, search)) continue;
        const item = $('<div class="le-tag le-tag-user">').attr({ 'data-kind': 'user', 'data-id': tag.id });
        const body = $('<div class="le-tag-text" dir="auto">');
        if (sideText.isMultiLine(tag.data)) {
          item.addClass('le-tag-multi');
          body.append(sideText.tagLines(tag.data).map((line) => $('<div>').text(line)));
        } else {
          body.text(label);
        }
        item.append(body, $('<button type="button" class="le-tag-delete">').text('✕'));
        items.push(item);
      }
      this.$root.find('.le-tag-list').empty().append(items);
    },

    addTagFromList(element) {
      if (element.attr('data-kind') === 'system') {
        this.addTagToLyric(element.text());
        return;
      }
      const tag = this.userTags.find((entry) => entry.id === Number(element.attr('data-id')));
      if (!tag) return;
      if (sideText.isMultiLine(tag.data)) this.addMultiLineTag(tag.data);
      else this.addTagToLyric(tag.data.trim() !== '' ? tag.data.trim() : tag.title);
    },

    // After the line that last had the focus, or at the end when it is gone or there is none.
    anchorKey() {
      return this.currentLineKey && this.indexOf(this.currentLineKey) >= 0 ? this.currentLineKey : null;
    },

    addTagToLyric(text) {
      const [key] = this.insertLines([textOf(text)], this.anchorKey());
      this.focusLine(key, 'end');
      return key;
    },

    addMultiLineTag(text) {
      const lines = sideText.tagLines(text);
      if (!lines.length) return [];
      const keys = this.insertLines(lines, this.anchorKey());
      this.focusLine(keys[keys.length - 1], 'end');
      return keys;
    },

    async deleteMyTag(id) {
      if (!Number.isInteger(id) || id <= 0) return false;
      const answer = await call('update', 'data', { state: 0 }, 'WHERE id = ' + id);
      const problem = failureOf(answer);
      if (problem) {
        err(t('action.del_false') + ': ' + problem);
        return false;
      }
      msg(t('action.del_success'));
      if (!this.destroyed) await this.loadMyTags();
      return true;
    },

    openMyLyricEdit() {
      return win(t('componentslyric_edit-add_tag'), './components/my_lyric_edit.html', 'myLyricEdit', 400);
    },

    // ----- Style ----------------------------------------------------------------------------------

    getStyleText() {
      return this.styleText;
    },

    renderStyle() {
      this.styleChips = sideText.chipsOf(this.styleText);
      this.styleEditing = false;
      this.drawStyleBox();
    },

    drawStyleBox() {
      const box = this.$root.find('.le-style-box').empty();
      if (this.styleEditing) {
        box.append($('<textarea class="le-style-text">')
          .attr('placeholder', t('componentslyric_edit-style_placeholder')).val(this.styleText));
        return;
      }
      box.append(this.styleChips.map((chip, index) => $('<span class="le-chip">').attr('data-index', index).append(
        $('<span class="le-chip-text" dir="auto">').text(chip),
        $('<button type="button" class="le-chip-remove">').text('✕'))));
      box.append($('<input type="text" class="le-style-input">').attr('placeholder', t('action-input_style')));
    },

    // The text follows the chips whenever one comes or goes.
    updateStyleTextarea() {
      this.styleText = sideText.styleTextOf(this.styleChips);
      this.$root.find('.le-style-text').val(this.styleText);
    },

    addStyleTag(text) {
      const chip = textOf(text).trim();
      if (chip === '' || this.styleChips.includes(chip)) return false;
      this.styleChips.push(chip);
      this.afterChipChange();
      return true;
    },

    removeStyleTag(index) {
      if (!Number.isInteger(index) || index < 0 || index >= this.styleChips.length) return false;
      this.styleChips.splice(index, 1);
      this.afterChipChange();
      return true;
    },

    afterChipChange() {
      this.updateStyleTextarea();
      if (!this.styleEditing) {
        this.drawStyleBox();
        this.$root.find('.le-style-input').trigger('focus');
      }
      this.refreshDropdownSelection();
      this.markNeedSave();
    },

    handleStyleKeydown(event) {
      if ((event.originalEvent || event).isComposing || event.keyCode === 229) return;
      const input = event.currentTarget;
      if (event.key === 'Enter') {
        event.preventDefault();
        const text = input.value.trim();
        input.value = '';
        this.closeStyleDropdown();
        if (text) this.addStyleTag(text);
      } else if (event.key === 'Backspace' && input.value === '' && this.styleChips.length) {
        event.preventDefault();
        this.removeStyleTag(this.styleChips.length - 1);
      }
    },

    // Chips and plain text: the text, split at commas, becomes the chips again.
    toggleStyleEditMode() {
      if (this.styleEditing) this.styleChips = sideText.chipsOf(this.styleText);
      this.styleEditing = !this.styleEditing;
      this.drawStyleBox();
      this.$root.find(this.styleEditing ? '.le-style-text' : '.le-style-input').trigger('focus');
      this.refreshDropdownSelection();
    },

    toggleStyleDropdown(mapName, button) {
      if (!Object.prototype.hasOwnProperty.call(kMaps, mapName)) return;
      if (this.dropdownMap === mapName) {
        this.closeStyleDropdown();
        return;
      }
      const table = window.i18nData ? window.i18nData[mapName] : null;
      const entries = sideText.optionEntries(window[kMaps[mapName]], table);
      const list = this.$root.find('.le-opt-dropdown').empty().append(entries.map((entry) =>
        $('<div class="le-opt-entry">').attr('data-label', entry.label).text(entry.shown)));
      list.prop('hidden', false);
      this.$root.find('.le-opt').removeClass('open');
      button.addClass('open');
      this.dropdownMap = mapName;
      this.refreshDropdownSelection();
    },

    closeStyleDropdown() {
      this.dropdownMap = null;
      this.$root.find('.le-opt-dropdown').prop('hidden', true).empty();
      this.$root.find('.le-opt').removeClass('open');
    },

    toggleStyleOption(label) {
      const text = textOf(label);
      const index = this.styleChips.indexOf(text);
      if (index >= 0) this.removeStyleTag(index);
      else this.addStyleTag(text);
    },

    refreshDropdownSelection() {
      this.$root.find('.le-opt-entry').each((_, element) => {
        $(element).toggleClass('selected', this.styleChips.includes(element.getAttribute('data-label')));
      });
    },
  });

  page.bindSide();

  const current = () => window.lyricEditPage;
  Object.assign(window, {
    loadMyTags: () => current().loadMyTags(),
    renderSelectorList: () => current().renderSelectorList(),
    addTagToLyric: (text) => current().addTagToLyric(text),
    addMultiLineTag: (text) => current().addMultiLineTag(text),
    deleteMyTag: (id) => current().deleteMyTag(Number(id)),
    openMyLyricEdit: () => current().openMyLyricEdit(),
    refreshSelector: () => (current().isCurrent() ? current().refreshSelector() : Promise.resolve(false)),
    toggleStyleDropdown: (mapName, button) => current().toggleStyleDropdown(mapName, $(button)),
    toggleStyleOption: (label) => current().toggleStyleOption(label),
    refreshDropdownSelection: () => current().refreshDropdownSelection(),
    addStyleTag: (text) => current().addStyleTag(text),
    removeStyleTag: (index) => current().removeStyleTag(Number(index)),
    updateStyleTextarea: () => current().updateStyleTextarea(),
    toggleStyleEditMode: () => current().toggleStyleEditMode(),
  });
})();
