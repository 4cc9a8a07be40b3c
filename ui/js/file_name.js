// File names that the pages make from a title must fit in the 255 bytes of UTF-8 that a file
// system allows for one name. Nothing here touches the document: each document loads it before
// the page scripts, and tests load it alone.
(function (root) {
  'use strict';

  const kMaxNameBytes = 255;

  // The bytes a character takes in UTF-8. A lone half of a surrogate pair counts as the
  // replacement character that stands for it in UTF-8, three bytes.
  function utf8Length(character) {
    const code = character.codePointAt(0);
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  }

  // The title, cut between two characters (never inside a surrogate pair) so that the title
  // followed by `ending` (its suffixes and extension) fits in one file name. The ending itself
  // is never cut: it is what keeps the names apart.
  function fitFileTitle(title, ending) {
    const text = String(title);
    let room = kMaxNameBytes;
    for (const character of String(ending)) room -= utf8Length(character);
    let end = 0;
    for (const character of text) {
      room -= utf8Length(character);
      if (room < 0) break;
      end += character.length;
    }
    return text.slice(0, end);
  }

  root.fitFileTitle = fitFileTitle;
  if (typeof module === 'object' && module.exports) module.exports = { fitFileTitle };
})(typeof window === 'undefined' ? globalThis : window);
