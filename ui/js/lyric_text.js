// Small helpers both lyric editors share: text columns read back as their exact stored text,
// native calls that never reject, and how pasted text and tag snippets split into lines.
// Every editor opening loads this again; it only (re)assigns one object on `window`.
(function () {
  'use strict';

  // Prefixed to the text columns when reading, so that the database hands them back as the
  // exact stored text instead of parsing what happens to look like JSON ("2024", "\"hi\"").
  const kTextPrefix = '~';

  const textOf = (value) => window.textOf(value);

  window.lyricTextHelpers = {
    kTextPrefix,

    // A select list item that reads `column` behind the prefix, under its own name.
    prefixed(column) {
      return "'" + kTextPrefix + "' || " + column + ' AS ' + column;
    },

    // A text column read with the prefix, back to what is stored; NULL reads as empty.
    storedText(value) {
      if (typeof value === 'string' && value.startsWith(kTextPrefix)) return value.slice(kTextPrefix.length);
      return textOf(value);
    },

    // A native call that never rejects: a rejection becomes its error text.
    async call(command, ...args) {
      try {
        return await window.api[command](...args);
      } catch (error) {
        return error instanceof Error ? error.message : error;
      }
    },

    pastedLines(text) {
      return textOf(text).replace(/\r\n?/g, '\n').split('\n');
    },

    // A snippet's lines as they are inserted: trimmed, blank ones dropped.
    tagLines(text) {
      return textOf(text).split('\n').map((line) => line.trim()).filter(Boolean);
    },
  };
})();
