// What the configuration editors of the administration document share: reading a file so that
// one that could not be understood is never written over, texts with a Chinese fallback, and
// the small rules of keys and links.
(function () {
  'use strict';

  const kKeyOutside = /[^A-Za-z0-9_\-\u4e00-\u9fa5]/g;

  const textOf = (value) => (value === undefined || value === null ? '' : String(value));

  function fill(text, params) {
    let result = text;
    for (const [name, value] of Object.entries(params || {})) result = result.split('{' + name + '}').join(String(value));
    return result;
  }

  // Reads a configuration file. Answers { value, missing, error }: only a missing (or empty)
  // file counts as nothing stored; a file that failed to read or parse, or whose top level is
  // not of the `kind` given ('array', 'object'), carries an error and must not be saved over.
  async function readFile(name, kind) {
    const read = await window.config_read(name);
    if (read.error && !read.missing) return { value: null, missing: false, error: read.error };
    if (read.value === null || read.value === undefined) return { value: null, missing: true, error: null };
    const isArray = Array.isArray(read.value);
    const isObject = typeof read.value === 'object' && !isArray;
    if ((kind === 'array' && !isArray) || (kind === 'object' && !isObject) ||
        (kind === 'either' && !isArray && !isObject)) {
      return { value: null, missing: false, error: 'not a JSON ' + (kind === 'object' ? 'object' : 'array') };
    }
    return { value: read.value, missing: false, error: null };
  }

  function unreadable(name, error) {
    return name + '.json 无法读取（' + error + '），为保护文件已停止保存';
  }

  window.admEditors = {
    textOf,
    fill,
    readFile,
    unreadable,
    copy: (value) => JSON.parse(JSON.stringify(value)),
    same: (a, b) => JSON.stringify(a) === JSON.stringify(b),
    // The translation of `key`, or the Chinese text when the active table lacks it.
    tr(key, fallback, params) {
      const at = key.search(/[.-]/);
      const section = window.i18nData && window.i18nData[key.slice(0, at)];
      const text = section && typeof section === 'object' ? section[key.slice(at + 1)] : undefined;
      return fill(typeof text === 'string' && text !== '' ? text : fallback, params);
    },
    // Option keys keep letters, digits, "_", "-" and the common CJK ideographs.
    filterKey: (text) => textOf(text).replace(kKeyOutside, ''),
    isWebLink: (url) => typeof url === 'string' && /^https?:\/\/\S/i.test(url),
    // Enter that ends an input method's composition is not the user's Enter.
    isPlainEnter: (event) => event.key === 'Enter' && !event.isComposing && event.keyCode !== 229,
    openLink(url) {
      if (!this.isWebLink(url)) return;
      const shell = window.hostBridge && window.hostBridge.shell;
      if (shell && typeof shell.open === 'function') Promise.resolve(shell.open(url)).catch(() => {});
    },
  };
})();
