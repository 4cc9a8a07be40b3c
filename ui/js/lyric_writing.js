// Lyric writing with a language model, the parts without a page: the preferred-word line of the
// prompt, the placeholders of the prompts, the chat request for each kind of model, the reading
// of its answer and the splitting of that answer into songs.
(function () {
  'use strict';

  const kMarker = '希望出现的词：';
  const kWordSeparators = /[、,，]/;
  const kPlaceholders = ['instrument', 'mood', 'gender', 'atmosphere'];
  const kChatSuffix = '/chat/completions';
  const kDefaultAddresses = {
    anthropic: 'https://api.anthropic.com/v1/messages',
    other: 'https://api.openai.com/v1/chat/completions',
  };

  function isPlainObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // Entry fields are read as text; a missing one is empty.
  function textOf(value) {
    if (value === undefined || value === null) return '';
    return typeof value === 'string' ? value : JSON.stringify(value);
  }

  // ----- Option lists -------------------------------------------------------------------------

  // The candidates of a configuration value: an array's elements or an object's values.
  function valuesOf(config) {
    if (Array.isArray(config)) return config.slice();
    if (isPlainObject(config)) return Object.values(config);
    return [];
  }

  // A shuffled copy in which every order is equally likely.
  function shuffle(list, random = Math.random) {
    const copy = list.slice();
    for (let i = copy.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      [copy[i], copy[j]] = [copy[j], copy[i]];
    }
    return copy;
  }

  // Up to three of the candidates, in random order, joined with ",".
  function pickOptions(config, random = Math.random) {
    return shuffle(valuesOf(config), random).slice(0, 3).map(textOf).join(',');
  }

  // Replaces the four option placeholders. `readConfig` (name) is asked only for those that occur;
  // every occurrence of one placeholder gets the same value. Other braces stay as written.
  async function replacePlaceholders(text, readConfig, random = Math.random) {
    let result = textOf(text);
    for (const name of kPlaceholders) {
      const placeholder = '{' + name + '}';
      if (!result.includes(placeholder)) continue;
      const value = pickOptions(await readConfig(name), random);
      result = result.split(placeholder).join(value);
    }
    return result;
  }

  // ----- Preferred words ----------------------------------------------------------------------

  function wordList(config) {
    return valuesOf(config).map(textOf);
  }

  // The words on the marker line of the prompt, as the user may have edited them by hand.
  function chosenWords(prompt) {
    const text = textOf(prompt);
    const at = text.indexOf(kMarker);
    if (at < 0) return [];
    const lineEnd = text.indexOf('\n', at);
    const line = text.slice(at + kMarker.length, lineEnd < 0 ? text.length : lineEnd);
    return line.split(kWordSeparators).map((word) => word.trim()).filter((word) => word !== '');
  }

  // The prompt with its marker line rewritten for `words`.
  function withWords(prompt, words) {
    const text = textOf(prompt).trim();
    const at = text.indexOf(kMarker);
    const lineEnd = at < 0 ? -1 : text.indexOf('\n', at);
    if (words.length === 0) {
      if (at < 0) return text;
      const after = lineEnd < 0 ? '' : text.slice(lineEnd + 1);
      return (text.slice(0, at).trim() + '\n' + after).trim();
    }
    const line = kMarker + words.join('、');
    if (at < 0) return text === '' ? line : text + '\n' + line;
    return text.slice(0, at) + line + (lineEnd < 0 ? '' : text.slice(lineEnd));
  }

  function filterWords(words, search) {
    const needle = textOf(search).toLowerCase();
    return words.filter((word) => word.toLowerCase().includes(needle));
  }

  // ----- Models -------------------------------------------------------------------------------

  function supportsThinking(entry) {
    const model = entry || {};
    return hasThinking(model) || /o1|o3/.test(textOf(model.model)) ||
      textOf(model.id).includes('thinking');
  }

  function hasThinking(entry) {
    const value = entry.thinking;
    return value !== undefined && value !== null && value !== '' && value !== false;
  }

  function isMessagesKind(entry) {
    return textOf(entry.api) === 'anthropic';
  }

  function chatAddress(entry) {
    const base = typeof entry.api_url === 'string' ? entry.api_url : '';
    if (base === '') return isMessagesKind(entry) ? kDefaultAddresses.anthropic : kDefaultAddresses.other;
    if (base.endsWith(kChatSuffix)) return base;
    return (base.endsWith('/') ? base.slice(0, -1) : base) + kChatSuffix;
  }

  function chatHeaders(entry, key) {
    const headers = { 'Content-Type': 'application/json' };
    if (isMessagesKind(entry)) {
      headers['x-api-key'] = key;
      headers['anthropic-version'] = '2023-06-01';
    } else {
      headers.Authorization = 'Bearer ' + key;
    }
    return headers;
  }

  // The request body. The messages kind reads its system text from a top-level field rather
  // than from a message.
  function chatBody(entry, system, user, thinkingOn) {
    const parameters = isPlainObject(entry.parameters) ? entry.parameters : {};
    const present = (name) => parameters[name] !== undefined && parameters[name] !== null;
    const messages = [];
    const body = { model: textOf(entry.model), messages };
    if (system !== null && system !== undefined) {
      if (isMessagesKind(entry)) body.system = system;
      else messages.push({ role: 'system', content: system });
    }
    messages.push({ role: 'user', content: user });
    body.max_tokens = present('max_tokens') && parameters.max_tokens !== 0 ? parameters.max_tokens : 4096;
    body.temperature = present('temperature') ? parameters.temperature : 0.7;
    if (thinkingOn && hasThinking(entry)) {
      const value = entry.thinking;
      if (value === true || value === 'true') body.thinking = true;
      else if (value === 'enabled') body.thinking = { type: 'enabled' };
      else body.thinking = value;
    }
    return body;
  }

  // The system prompt from `system_prompt.json`: its lines when it is a non-empty array.
  function systemText(config) {
    return Array.isArray(config) && config.length > 0 ? config.map(textOf).join('\n') : null;
  }

  // ----- Answers ------------------------------------------------------------------------------

  function step(value, ...path) {
    let at = value;
    for (const name of path) {
      if (at === null || typeof at !== 'object') return undefined;
      at = at[name];
    }
    return at;
  }

  function stringOr(value, fallback) {
    return typeof value === 'string' ? value : fallback;
  }

  // The model's text from a successful answer body, by kind; empty when a step is missing.
  function answerText(entry, body) {
    const kind = textOf(entry.api);
    const chat = step(body, 'choices', 0, 'message', 'content');
    if (kind === 'anthropic') return stringOr(step(body, 'content', 0, 'text'), '');
    if (kind === '' || kind === 'openai') return stringOr(chat, '');
    if (typeof chat === 'string') return chat;
    return stringOr(step(body, 'text'), '');
  }

  // What a bridge answer means: { text } for a success (perhaps empty), { failure } for a
  // failure of the bridge (its message, perhaps empty), { refusal } for another status (the
  // service's message, or null when it gave none).
  function readAnswer(entry, answer) {
    if (!answer || answer.err !== 'ok') {
      return { failure: answer ? textOf(answer.err) : '' };
    }
    const data = isPlainObject(answer.data) ? answer.data : {};
    const status = Number(data.status);
    if (status === 200 || status === 201) return { text: answerText(entry, data.body) };
    const message = step(data.body, 'error', 'message');
    if (message !== undefined && message !== null && message !== '') return { refusal: textOf(message) };
    const text = step(data.body, 'text');
    if (text !== undefined && text !== null && text !== '') return { refusal: textOf(text) };
    return { refusal: null };
  }

  // ----- Songs --------------------------------------------------------------------------------

  // The songs of an answer: "title|lyric|style" separated by "||".
  function parseSongs(text) {
    const songs = [];
    for (const song of textOf(text).split('||')) {
      const parts = song.trim().split('|');
      if (song.trim() === '' || parts.length < 2) continue;
      const content = parts[1].trim();
      if (content === '') continue;
      songs.push({
        title: parts[0].trim() || '未命名',
        content,
        style: parts.length > 2 ? parts[2].trim() : '',
      });
    }
    return songs;
  }

  // The row stored for one song.
  function lyricRow(song, nowSeconds) {
    return {
      title: song.title, content: song.content, style: song.style,
      fav: 0, state: 1, created_at: nowSeconds, updated_at: nowSeconds,
    };
  }

  window.lyricWriting = {
    marker: kMarker, textOf, valuesOf, shuffle, pickOptions, replacePlaceholders,
    wordList, chosenWords, withWords, filterWords,
    supportsThinking, chatAddress, chatHeaders, chatBody, systemText,
    answerText, readAnswer, parseSongs, lyricRow,
  };
})();
