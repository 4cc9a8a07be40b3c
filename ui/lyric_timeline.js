// The timeline editor's rules without a document: time texts, lyric text parsing, the LRC and
// SRT writers and the export target. The page loads it before its own script; tests load it
// alone.
(function (root) {
  'use strict';

  const pad = (value, width) => String(value).padStart(width, '0');

  // A time as a whole number of milliseconds; what is not a finite, positive time counts as 0.
  function wholeMs(ms) {
    const value = Math.floor(Number(ms));
    return Number.isFinite(value) && value > 0 ? value : 0;
  }

  // mm:ss.fff; minutes take a third digit from 100 on.
  function formatTime(ms) {
    const whole = wholeMs(ms);
    const minutes = Math.floor(whole / 60000);
    const seconds = Math.floor((whole % 60000) / 1000);
    return pad(minutes, 2) + ':' + pad(seconds, 2) + '.' + pad(whole % 1000, 3);
  }

  // hh:mm:ss,fff as subtitle players expect it.
  function formatSrtTime(ms) {
    const whole = wholeMs(ms);
    const hours = Math.floor(whole / 3600000);
    const minutes = Math.floor((whole % 3600000) / 60000);
    const seconds = Math.floor((whole % 60000) / 1000);
    return pad(hours, 2) + ':' + pad(minutes, 2) + ':' + pad(seconds, 2) + ',' + pad(whole % 1000, 3);
  }

  // The digits a text begins with (after blanks), or null when it begins with none.
  function leadingInteger(text) {
    const found = /^\s*(\d+)/.exec(text);
    return found ? Number(found[1]) : null;
  }

  // Reads what a person types into a start field. The digits after the point count whole
  // milliseconds, so 01:02.5 is 62,005 ms. Null when the text is no time at all.
  function parseTime(text) {
    const parts = String(text).split(':');
    if (parts.length < 2) return null;
    const minutes = leadingInteger(parts[0]);
    const [secondsText, fractionText] = parts[1].split('.');
    const seconds = leadingInteger(secondsText);
    if (minutes === null || seconds === null) return null;
    const fraction = fractionText === undefined ? 0 : leadingInteger(fractionText);
    return minutes * 60000 + seconds * 1000 + (fraction === null ? 0 : fraction);
  }

  const kMetadataLabels = ['作词', '作曲', '歌手', '专辑'];
  const kTagLine = /^\[[A-Za-z]+:.+\]$/;
  // The time tags the export writes have minutes of two or more digits; they read back here.
  const kLeadingTimeTag = /^\[\d{2,}:\d{2}\.\d{2,3}\]/;
  const kTimeTags = /\[\d{2,}:\d{2}\.\d{2,3}\]/g;

  function metadataLines(title) {
    const first = { text: title ? String(title) : '未命名', isMetadata: true, label: '标题' };
    return [first].concat(kMetadataLabels.map((label) => ({ text: '', isMetadata: true, label })));
  }

  // The text a line of a lyric file contributes, or null for tag lines, headings and lines
  // whose time tags have another shape.
  function lyricPart(line) {
    if (kTagLine.test(line)) return null;
    if (!line.startsWith('[') || !line.includes(']')) return line;
    if (!kLeadingTimeTag.test(line)) return null;
    const rest = line.replace(kTimeTags, '').trim();
    return rest === '' ? null : rest;
  }

  // The lines of the lyric panel: five metadata lines, then every phrase of the text, commas of
  // either width splitting a line into phrases. Times in the text are not kept.
  function parseLyricsText(text, title) {
    const lines = metadataLines(title);
    for (const raw of String(text).split('\n')) {
      const line = raw.trim();
      if (line === '') continue;
      const part = lyricPart(line);
      if (part === null) continue;
      for (const phrase of part.split(/[,，]/)) {
        const trimmed = phrase.trim();
        if (trimmed !== '') lines.push({ text: trimmed, isMetadata: false });
      }
    }
    return lines;
  }

  const isBlank = (text) => String(text === undefined || text === null ? '' : text).trim() === '';

  function lrcText(timeline, name) {
    let text = '[ti:' + name + ']\n[ar:]\n[al:]\n[by:Melodane]\n\n';
    for (const item of timeline) {
      if (!isBlank(item.text)) text += '[' + formatTime(item.start) + ']' + item.text + '\n';
    }
    return text;
  }

  // Blank items write no block but keep their number, so block numbers are timeline positions.
  function srtText(timeline) {
    let text = '';
    timeline.forEach((item, position) => {
      if (isBlank(item.text)) return;
      text += (position + 1) + '\n' + formatSrtTime(item.start) + ' --> ' + formatSrtTime(item.end) +
        '\n' + item.text + '\n\n';
    });
    return text;
  }

  // A name that stays one file inside its folder: no characters that file names refuse, no
  // control characters, blanks as underscores, at most 50 UTF-16 units without a lone half of
  // a surrogate pair at the cut.
  function fileStem(name) {
    let stem = String(name)
      .replace(/[\\/:*?"<>|]/g, '')
      .replace(/\s+/g, '_')
      .replace(/[\u0000-\u001f\u007f]/g, '')
      .slice(0, 50);
    if (/[\ud800-\udbff]$/.test(stem)) stem = stem.slice(0, -1);
    return stem === '' ? '未命名' : stem;
  }

  // Where an export goes. `item` is the song item (or null), `rowTitle` the row's title text
  // (or null without a row), `desktop` the desktop folder, needed only without a song folder.
  function exportTarget(item, rowTitle, desktop) {
    if (item && item.path) {
      const name = String(item.title || rowTitle || '未命名');
      // ".lrc" and ".srt" take the same room.
      return { folder: String(item.path), name, stem: root.fitFileTitle(name, '.lrc') };
    }
    const name = rowTitle || 'lyrics';
    return { folder: desktop || '.', name, stem: fileStem(name) };
  }

  // Joins a song folder and a file name; either part empty gives nothing.
  function pathJoin(folder, name, windows) {
    const head = String(folder || '').replace(/\\/g, '/').replace(/\/+$/, '');
    const tail = String(name || '').replace(/\\/g, '/').replace(/^\/+/, '');
    if (head === '' || tail === '') return '';
    return head + (windows ? '\\' : '/') + tail;
  }

  // A file name without its extension: the last "." and what follows, when that is not empty
  // and holds no "/".
  function withoutExtension(name) {
    const text = String(name);
    const dot = text.lastIndexOf('.');
    if (dot < 0 || dot === text.length - 1 || text.slice(dot).includes('/')) return text;
    return text.slice(0, dot);
  }

  // The folder that holds a file: its path without the last component.
  function folderOf(path) {
    const text = String(path);
    const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
    return cut < 0 ? '' : text.slice(0, cut);
  }

  // The timeline of a stored copy, or null when the value is no stored copy. Items come back
  // with their three fields in their kinds, whatever hands the value went through.
  function storedTimeline(value) {
    let stored;
    try {
      stored = JSON.parse(value);
    } catch (error) {
      return null;
    }
    if (!stored || !Array.isArray(stored.timeline)) return null;
    return stored.timeline
      .filter((item) => item && typeof item === 'object')
      .map((item) => ({
        start: numberOrZero(item.start),
        end: numberOrZero(item.end),
        text: item.text === undefined || item.text === null ? '' : String(item.text),
      }));
  }

  function numberOrZero(value) {
    const number = Number(value);
    return Number.isFinite(number) ? number : 0;
  }

  root.lyricTimeline = {
    formatTime, formatSrtTime, parseTime, parseLyricsText, isBlank, lrcText, srtText, fileStem,
    exportTarget, pathJoin, withoutExtension, folderOf, storedTimeline,
  };
})(typeof window !== 'undefined' ? window : globalThis);
