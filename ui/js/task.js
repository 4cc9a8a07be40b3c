// The song-task engine: polls the music service for every pending music row, saves each song's
// files into a folder of its own and moves the row on (1 submitted, 2 saved but still streaming,
// 10 done, 0 failed).
(function () {
  'use strict';

  const kTickMs = 30000;
  const kPolledKinds = "('generate', 'stems', 'all_stems', 'cover', 'extend')";
  // Song ids become folder and file names, so only plain ones are accepted.
  const kSongId = /^[A-Za-z0-9_-]{1,128}$/;
  // `list` hands back any text that reads as JSON parsed, so a task id made of digits would
  // come back as a number, and past 2^53 as a different one. A copy behind a letter never reads
  // as JSON and stays the text that was stored.
  const kTextColumns = ['task_id', 'title', 'filename'];
  const kSelect = 'SELECT *, ' +
    kTextColumns.map((column) => "'t' || " + column + ' AS text_' + column).join(', ') +
    ' FROM music WHERE ';

  const poller = { running: false, rowId: null, timer: null, pass: null };

  // ----- Small helpers ------------------------------------------------------------------------

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function textOf(value) {
    if (value === undefined || value === null) return '';
    return typeof value === 'object' ? JSON.stringify(value) : String(value);
  }

  function rowText(row, column) {
    const stored = row['text_' + column];
    return typeof stored === 'string' ? stored.slice(1) : textOf(row[column]);
  }

  // The engine writes every path it makes with "/" whatever the platform.
  function joinParts(...parts) {
    return parts.filter((part) => part !== undefined && part !== null && part !== '')
      .join('/').replace(/\\/g, '/').replace(/\/+/g, '/');
  }

  function rowIdOf(id) {
    if (id === undefined || id === null || id === '' || id === 0) return null;
    const number = Number(id);
    if (Number.isSafeInteger(number) && number > 0) return number;
    console.warn('not a music row id: ' + id);
    return null;
  }

  function songIdOf(song) {
    const id = isObject(song) ? song.id : undefined;
    return typeof id === 'string' || Number.isSafeInteger(id) ? String(id) : null;
  }

  function now() {
    return Math.floor(Date.now() / 1000);
  }

  function untitled() {
    return typeof window.t === 'function' ? t('action-no_name') : '未命名';
  }

  function toast(kind, text) {
    if (typeof window[kind] === 'function') window[kind](text);
  }

  // ----- Native calls ---------------------------------------------------------------------------

  async function succeeded(what, call) {
    try {
      const answer = await call();
      if (answer && answer.err === 'ok') return answer;
      console.warn(what + ' failed: ' + (answer ? answer.err : 'no answer'));
    } catch (error) {
      console.warn(what + ' failed:', error);
    }
    return null;
  }

  async function download(url, folder, name) {
    const done = await succeeded('downloading ' + name, () => api.file_save(url, folder, name));
    return done ? joinParts(folder, name) : null;
  }

  async function saveText(text, folder, name) {
    const done = await succeeded('saving ' + name, () => api.text_save(text, folder, name));
    return done ? joinParts(folder, name) : null;
  }

  async function updateRow(table, data, id) {
    const condition = 'WHERE id = ' + id;
    return Boolean(await succeeded('updating ' + table + ' ' + id,
                                   () => api.update(table, data, condition)));
  }

  async function readRows(sql) {
    const answer = await succeeded('reading music rows', () => api.list(sql));
    return answer ? Object.values(answer.list || {}) : null;
  }

  // ----- Song folders ---------------------------------------------------------------------------

  // The base folder is the runtime's rule (init.js), shared with pages that run no engine.
  const getBasePath = (row) => window.getBasePath(row);

  // A stem recorded at the first save is used again as long as it is one the stem rule could
  // have made; anything else is made anew from the title.
  function recordedStem(stems, position, title) {
    const stored = stems[position];
    return stored && window.fileStem(stored) === stored ? stored : window.fileStem(title);
  }

  // ----- Timing -------------------------------------------------------------------------------

  function startSeconds(value) {
    const number = typeof value === 'number' ? value
      : typeof value === 'string' && value.trim() !== '' ? Number(value) : 0;
    return Number.isFinite(number) && number > 0 ? number : 0;
  }

  window.lrcTime = (value) => {
    const seconds = startSeconds(value);
    const minutes = String(Math.floor(seconds / 60)).padStart(2, '0');
    return '[' + minutes + ':' + (seconds % 60).toFixed(2).padStart(5, '0') + ']';
  };

  // One line per timed line that still has words once its bracketed section tags are gone.
  window.lrcText = (lines) => {
    if (!Array.isArray(lines)) return '';
    let text = '';
    for (const line of lines) {
      if (!isObject(line)) continue;
      const words = typeof line.text === 'string' || typeof line.text === 'number'
        ? String(line.text).replace(/\[[^\]]*\]/g, '').trim() : '';
      if (words) text += window.lrcTime(line.start_s) + words + '\n';
    }
    return text;
  };

  window.timingFileText = (data, song) => JSON.stringify({
    timeline: data.aligned_lyrics ?? [],
    words: data.aligned_words ?? [],
    audioId: song.id,
    title: song.title,
  }, null, 2);

  // Line and word timing for each saved song: its LRC file and its timing file. A song whose
  // timing cannot be had is passed over.
  async function fetchAndSaveLrc(records, base) {
    const key = await window.getZuvoApiKey();
    if (!key) return;
    const url = await window.zuvoEndpoint('timing');
    for (const record of records) {
      const answer = await window.zuvoCall(url, key, { audio_id: record.id });
      const data = answer.ok ? window.zuvoTiming(answer.body) : null;
      if (!data) continue;
      const folder = joinParts(base, record.id);
      const lrc = window.lrcText(data.aligned_lyrics);
      if (lrc) await saveText(lrc, folder, record.filename + '.lrc');
      if (data.aligned_lyrics != null || data.aligned_words != null) {
        await saveText(window.timingFileText(data, record), folder, record.id + '_timing.json');
      }
    }
  }

  // ----- Saving a task's songs ------------------------------------------------------------------

  function refreshSongList() {
    if (!window.is_music || typeof window.load !== 'function') return;
    window.page = 1;
    window.can_load = 1;
    window.load();
  }

  // Saves one song's files at the first save. Answers its record and how many of its downloads
  // succeeded.
  async function saveSongFiles(song, base, title) {
    const id = songIdOf(song);
    const stem = window.fileStem(title);
    const folder = joinParts(base, id);
    const record = { id, title, filename: stem };
    let downloaded = 0;
    const fetchFile = async (url, name) => {
      const path = await download(String(url), folder, name);
      if (path) downloaded += 1;
      return path;
    };
    if (window.hasAudio(song)) {
      const mp3 = window.isMp3Url(song.audio_url);
      const path = await fetchFile(song.audio_url, stem + (mp3 ? '.mp3' : '.m4a'));
      if (path) Object.assign(record, { audio_path: path, audio_url: song.audio_url, is_mp3: mp3 });
    }
    if (song.image_url) {
      const path = await fetchFile(song.image_url, stem + '.jpeg');
      if (path) Object.assign(record, { image_path: path, image_url: song.image_url });
    }
    if (song.video_url) {
      const path = await fetchFile(song.video_url, stem + '.mp4');
      if (path) record.video_path = path;
    }
    if (song.lyric) {
      const path = await saveText(textOf(song.lyric), folder, stem + '.txt');
      if (path) record.lrc_path = path;
    }
    await saveText(JSON.stringify(song, null, 2), folder, id + '_info.txt');
    return { record, downloaded };
  }

  async function saveInitialData(row, songs) {
    const rowTitle = rowText(row, 'title') || untitled();
    const base = await getBasePath(row);
    const records = [];
    let downloaded = 0;
    for (const song of songs) {
      const done = await saveSongFiles(song, base, textOf(song.title) || rowTitle);
      records.push(done.record);
      downloaded += done.downloaded;
    }
    // Without any audio offered yet the row waits; the next pass writes these files again.
    if (!songs.some(window.hasAudio)) return;
    const complete = records.every((record) => record.is_mp3 === true);
    const title = records[0].title || rowTitle;
    const updated = await updateRow('music', {
      state: complete ? 10 : 2, title,
      audio_id: records.map((record) => record.id).join(','),
      filename: records.map((record) => record.filename).join(','),
      path: base, data: JSON.stringify(records), updated_at: now(),
    }, row.id);
    if (!updated) return;
    const lyricId = Number(row.lyric_id);
    if (Number.isSafeInteger(lyricId) && lyricId > 0) await updateRow('lyrics', { fav: 1 }, lyricId);
    refreshSongList();
    await fetchAndSaveLrc(records, base);
    // A save whose every download failed is no success to announce.
    if (downloaded > 0) toast('msg', t('action-generate') + ': ' + title);
  }

  async function checkAndSaveMp3(row, songs) {
    const rowTitle = rowText(row, 'title');
    const base = textOf(row.path) || await getBasePath(row);
    const stems = rowText(row, 'filename').split(',');
    const records = [];
    let complete = true;
    for (const [position, song] of songs.entries()) {
      const record = { id: songIdOf(song) };
      records.push(record);
      if (!window.hasAudio(song)) {
        complete = false;
        continue;
      }
      record.is_mp3 = window.isMp3Url(song.audio_url);
      record.title = textOf(song.title) || rowTitle || '未命名';
      record.filename = recordedStem(stems, position, record.title);
      if (!record.is_mp3) {
        complete = false;
        continue;
      }
      const path = await download(song.audio_url, joinParts(base, record.id),
                                  record.filename + '.mp3');
      if (path) Object.assign(record, { audio_path: path, audio_url: song.audio_url });
      else complete = false;
    }
    if (!complete) return;
    const updated = await updateRow('music', {
      state: 10, data: JSON.stringify(records), updated_at: now(),
    }, row.id);
    if (!updated) return;
    await fetchAndSaveLrc(records, base);
    refreshSongList();
    toast('msg', t('action-generate') + ' 完成: ' + isolate(rowTitle));
  }

  async function failRow(row, reason) {
    if (await updateRow('music', { state: 0, error: reason }, row.id)) {
      toast('err', t('action-music_creat_false') + ': ' + reason);
    }
  }

  async function processTask(row, pass) {
    const answer = await window.zuvoCall(pass.url, pass.key,
                                         { id: rowText(row, 'task_id'), action: 'retrieve' });
    if (!answer.ok) return;
    const read = window.parseDataList(answer.body);
    if (read.error !== undefined) {
      await failRow(row, read.error);
      return;
    }
    if (!read.songs) {
      const reason = window.zuvoUnreadable(answer.body, answer.status);
      if (reason) pass.unreadable.push('#' + row.id + ' ' + reason);
      return;
    }
    const refused = read.songs.find((song) => !kSongId.test(songIdOf(song) ?? ''));
    if (refused !== undefined) {
      await failRow(row, '无效的歌曲 ID: ' + textOf(isObject(refused) ? refused.id : refused));
      return;
    }
    if (Number(row.state) === 2) await checkAndSaveMp3(row, read.songs);
    else await saveInitialData(row, read.songs);
  }

  // ----- The poller ---------------------------------------------------------------------------

  function stopPoller() {
    poller.running = false;
    poller.rowId = null;
    clearInterval(poller.timer);
    poller.timer = null;
  }

  async function checkAndStopTask() {
    const rows = await readRows('SELECT COUNT(*) as count FROM music WHERE state IN (1, 2) ' +
                                'AND c IN ' + kPolledKinds);
    if (!rows || !rows.length || Number(rows[0].count) !== 0) return;
    stopPoller();
    try {
      if (typeof window.onAllTasksComplete === 'function') window.onAllTasksComplete();
    } catch (error) {
      console.error('onAllTasksComplete failed:', error);
    }
    $(document).trigger('zuvo:tasks_complete');
  }

  async function runPass(rowId) {
    const rows = await readRows(kSelect + (rowId === null
      ? 'state IN (1, 2) AND c IN ' + kPolledKinds + ' ORDER BY id ASC'
      : 'id = ' + rowId + ' AND state IN (1, 2)'));
    if (!rows || !rows.length) {
      stopPoller();
      return;
    }
    const key = await window.getZuvoApiKey();
    if (!key) {
      stopPoller();
      if (typeof window.openZuvoApiKeyDialog === 'function') window.openZuvoApiKeyDialog();
      return;
    }
    const pass = { key, url: await window.zuvoEndpoint('task_url'), unreadable: [] };
    rows.sort((a, b) => Number(a.id) - Number(b.id));
    for (const row of rows) {
      try {
        if (!Number.isSafeInteger(row.id)) throw new Error('row without an integer id');
        await processTask(row, pass);
      } catch (error) {
        console.error('music row ' + textOf(row.id) + ' failed:', error);
      }
    }
    // An answer of no known form would otherwise leave its row pending without a word.
    if (pass.unreadable.length) {
      console.warn('unreadable task answers: ' + pass.unreadable.join('; '));
      toast('warn', '任务查询失败: ' + pass.unreadable.join('; '));
    }
    await checkAndStopTask();
  }

  // One pass over the pending rows, or over the row `id`. A call that comes while another pass
  // still runs (a tick during long downloads) starts nothing and answers the running pass, so
  // no two passes share a row.
  function zuvo_task(id) {
    const rowId = rowIdOf(id);
    if (poller.pass) return poller.pass;
    if (!poller.running && rowId === null) return Promise.resolve();
    poller.pass = runPass(rowId)
      .catch((error) => console.error('a task pass failed:', error))
      .finally(() => { poller.pass = null; });
    return poller.pass;
  }

  function startZuvoTask(id) {
    if (poller.running) return;
    poller.running = true;
    poller.rowId = rowIdOf(id);
    poller.timer = setInterval(() => zuvo_task(poller.rowId), kTickMs);
    zuvo_task(poller.rowId);
  }

  // The pass under way, or a settled promise when there is none.
  const zuvoTaskPass = () => poller.pass || Promise.resolve();

  Object.assign(window, {
    startZuvoTask, stopZuvoTask: stopPoller, zuvo_task, zuvoTaskPass, fetchAndSaveLrc,
  });
})();
