// Small helpers both lyric editors share: values read back from the database as their exact
// text, the outcome of a native call, and how pasted text and tag snippets split into lines.
// Every editor opening loads this again; it only (re)assigns one object on `window`.
(function () {
  'use strict';

  // Prefixed to the text columns when reading, so that the database hands them back as the
  // exact stored text instead of parsing what happens to look like JSON ("2024", "\"hi\"").
  const kTextPrefix = '~';

  function textOf(value) {
    if (value === undefined || value === null) return '';
    return typeof value === 'string' ? value : JSON.stringify(value);
  }

  window.lyricTextHelpers = {
    kTextPrefix,
    textOf,

    // A select list item that reads `column` behind the prefix, under its own name.
    prefixed(column) {
      return "'" + kTextPrefix + "' || " + column + ' AS ' + column;
    },

    // A text column read with the prefix, back to what is stored; NULL reads as empty.
    storedText(value) {
      if (typeof value === 'string' && value.startsWith(kTextPrefix)) return value.slice(kTextPrefix.length);
      return textOf(value);
    },

    // The error of a native answer, or null when it succeeded. A rejected call hands over the
    // shell's error text instead of an answer.
    failureOf(answer) {
      if (answer && typeof answer === 'object' && answer.err === 'ok') return null;
      if (answer && typeof answer === 'object') return textOf(answer.err) || 'unknown error';
      return textOf(answer) || 'unknown error';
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
