// The creation lyric editor's rules on plain values (no DOM): what a line counts, what a save
// stores and a request sends, where a tag lands, and how the lyric list asks and shows.
// Loaded again at every opening of the fragments; it only (re)assigns one object on `window`.
(function () {
  'use strict';

  const kListLimit = 50;
  const kPreviewLines = 4;
  const kPreviewLength = 60;

  const textOf = (value) => window.textOf(value);
  const isBlank = (text) => textOf(text).trim() === '';

  // The lines a lyric is made of: a line may hold breaks of its own (Shift+Enter), which
  // separate lines as much as the editor's lines do; each one trimmed.
  function contentLines(texts) {
    return texts.flatMap((text) => textOf(text).replace(/\r\n?/g, '\n').split('\n')).map((line) => line.trim());
  }

  const lowered = (text) => textOf(text).toLowerCase();

  window.vipLyricLogic = {
    kListLimit,
    isBlank,

    // Shown unless the line is empty or a tag.
    countLabel(text) {
      const value = textOf(text);
      return value === '' || value.startsWith('[') ? '' : String(value.length);
    },

    // What a save stores: empty lines at both ends dropped, those between verses kept.
    savedContent(texts) {
      const lines = contentLines(texts);
      let first = 0;
      let last = lines.length;
      while (first < last && lines[first] === '') first++;
      while (last > first && lines[last - 1] === '') last--;
      return lines.slice(first, last).join('\n');
    },

    // What a request sends: only lines with words.
    requestContent(texts) {
      return contentLines(texts).filter((line) => line !== '').join('\n');
    },

    // The editor lines of a stored lyric; an empty one still gives one line to type into.
    loadedLines(content) {
      return textOf(content).replace(/\r\n?/g, '\n').split('\n');
    },

    // Where a tag's lines go among the editor's lines, given the marked line (-1: none).
    // Answers the new lines and the index of the line that gets the caret, or null when the
    // tag has no line to insert.
    placeTag(texts, marked, tagLines) {
      const tag = tagLines.filter((line) => !isBlank(line));
      if (!tag.length) return null;
      const lines = texts.slice();
      if (lines.length === 1 && isBlank(lines[0])) {
        lines.splice(0, 1, ...tag, '');
        return { lines, caret: lines.length - 1 };
      }
      if (Number.isInteger(marked) && marked >= 0 && marked < lines.length) {
        lines.splice(marked + 1, 0, ...tag);
        return { lines, caret: marked + tag.length };
      }
      const last = lines.length - 1;
      if (isBlank(lines[last])) {
        lines.splice(last, 1, ...tag);
        return { lines, caret: lines.length - 1 };
      }
      lines.push(...tag);
      return { lines, caret: lines.length - 1 };
    },

    // At most 50 rows, favourites first, then the newest; the texts read as stored.
    listSql(search) {
      const helpers = window.lyricTextHelpers;
      const columns = ['id', ...['title', 'content', 'style'].map(helpers.prefixed), 'fav', 'created_at'];
      // The search is taken literally: quotes doubled, LIKE's own characters escaped.
      const where = textOf(search) === '' ? '' : ' WHERE content LIKE ' + window.likeContains(search);
      return 'SELECT ' + columns.join(', ') + ' FROM lyrics' + where +
        ' ORDER BY fav DESC, id DESC LIMIT ' + kListLimit;
    },

    rowSql(id) {
      const helpers = window.lyricTextHelpers;
      return 'SELECT id, ' + ['title', 'content', 'style'].map(helpers.prefixed).join(', ') +
        ', fav, created_at FROM lyrics WHERE id = ' + id + ' LIMIT 1';
    },

    // The first lines with words that are not tags, run together and cut; empty when none.
    previewOf(content) {
      const lines = textOf(content).split('\n').map((line) => line.trim())
        .filter((line) => line !== '' && !line.startsWith('[')).slice(0, kPreviewLines);
      const text = Array.from(lines.join(' '));
      return text.length > kPreviewLength ? text.slice(0, kPreviewLength).join('') + '...' : text.join('');
    },

    // Month/day of a creation time in Unix seconds, without leading zeros; empty when unknown.
    dateLabel(seconds) {
      const value = Number(seconds);
      if (!Number.isFinite(value) || value <= 0) return '';
      const date = new Date(value * 1000);
      return (date.getMonth() + 1) + '/' + date.getDate();
    },

    // A tag stays listed when its lower-case text holds the lower-case, trimmed search.
    matches(text, search) {
      const wanted = lowered(textOf(search).trim());
      return wanted === '' || lowered(text).includes(wanted);
    },
  };
})();
