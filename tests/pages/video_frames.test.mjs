// The maker's frame store and composition as its page reaches them, through the test host: the
// calls on one song folder take turns in the media lane's queue, never on its workers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as pause } from 'node:timers/promises';
import { startHost } from './harness.mjs';
import { runTool } from './song_files.mjs';
import { childrenNamed } from '../shell/processes.mjs';

let host;

before(async () => {
  // Two workers, as on a machine with four logical processors or fewer.
  host = await startHost({ mediaLane: 2 });
});

after(async () => {
  await host?.stop();
});

// Sends a call; resolves with its answer once the host has queued it, so that calls sent one
// after the other reach the lane in that order.
async function send(command, args) {
  const line = '📨 [TESTHOST] call taken: ' + command;
  const taken = host.log.filter((printed) => printed === line).length;
  const answer = fetch(host.url + '__invoke/' + command, {
    method: 'POST',
    headers: { 'X-Melodane-Token': host.token },
    body: JSON.stringify(args),
  }).then((response) => response.json());
  await host.printed(line, taken + 1);
  return { answer };
}

const frameNames = (folder) => readdirSync(join(folder, 'frames')).sort();

function jpegDataUrl() {
  const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=s=64x36', '-frames:v', '1',
    '-c:v', 'mjpeg', '-f', 'image2pipe', '-']);
  if (made.status !== 0) throw new Error(`ffmpeg could not make a frame: ${made.stderr}`);
  return 'data:image/jpeg;base64,' + made.stdout.toString('base64');
}

// The FFmpeg the host runs for `composition`, once it is there.
async function hostFfmpeg(composition) {
  let answered = false;
  composition.answer.then(() => { answered = true; });
  for (;;) {
    const [pid] = childrenNamed(host.child.pid, 'ffmpeg');
    if (pid) return pid;
    if (answered) throw new Error('the composition ended before its FFmpeg was found');
    await pause(10);
  }
}

test('a new export of a song that is still composing writes its frames after the composition, and other songs go on meanwhile', async () => {
  const song = join(host.home, 'songs', 'composing');
  const other = join(host.home, 'songs', 'other');
  // The earlier export's frames, large and noisy, so that the composition lasts long enough to be
  // held: its FFmpeg is stopped as soon as it is found, and let go once the other song is served.
  mkdirSync(join(song, 'frames'), { recursive: true });
  runTool('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=s=1280x720:r=30,noise=alls=60:allf=t',
    '-frames:v', '30', join(song, 'frames', 'frame_%05d.jpg')]);
  runTool('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-b:a', '64k',
    join(song, 'Song.mp3')]);
  const picture = jpegDataUrl();

  const composition = await send('compose_video_from_frames',
    { dirPath: song, title: 'First', audioPath: join(song, 'Song.mp3'), fps: 30, totalFrames: 30 });
  const ffmpeg = await hostFfmpeg(composition);
  process.kill(ffmpeg, 'SIGSTOP');
  const answered = [];
  const noted = (name, { answer }) => answer.then((value) => {
    answered.push(name);
    return value;
  });
  let batches;
  try {
    // The page sends batch 1 before batch 0 is answered; both wait for the composition.
    batches = [
      noted('batch 0', await send('save_video_frames', { dirPath: song, batchIndex: 0, frames: Array(100).fill(picture) })),
      noted('batch 1', await send('save_video_frames', { dirPath: song, batchIndex: 1, frames: Array(20).fill(picture) })),
    ];
    const elsewhere = await (await send('save_video_frames', { dirPath: other, batchIndex: 0, frames: [picture] })).answer;
    assert.deepEqual(elsewhere, { ok: true, value: { err: 'ok', saved: 1 } });
    assert.deepEqual(frameNames(other), ['frame_00000.jpg']);
    assert.deepEqual(answered, [], 'a batch of the composing song was answered before its composition ended');
  } finally {
    // Gone when the run was held past the host's stall limit, which ends it.
    try { process.kill(ffmpeg, 'SIGCONT'); } catch { /* already ended */ }
  }

  const composed = await composition.answer;
  assert.equal(composed.ok, true, JSON.stringify(composed));
  assert.equal(composed.value.success, true, JSON.stringify(composed.value));
  assert.ok(existsSync(join(song, 'First.mp4')));
  const [first, second] = await Promise.all(batches);
  assert.deepEqual([first, second], [{ ok: true, value: { err: 'ok', saved: 100 } }, { ok: true, value: { err: 'ok', saved: 20 } }]);
  assert.deepEqual(frameNames(song), Array.from({ length: 120 }, (_, i) => `frame_${String(i).padStart(5, '0')}.jpg`));
});
