// text_save of a small file while eight WebM conversions run and wait in the media lane, against
// the same calls on the idle host: p99 over 100 calls each.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const [host, work] = process.argv.slice(2);
const calls = 100;
const conversions = 8;
const child = spawn(host, ['--port', '0'], {
  env: { ...process.env, HOME: work, XDG_DATA_HOME: join(work, 'data') },
  stdio: ['ignore', 'pipe', 'inherit'],
});
const lines = createInterface({ input: child.stdout });
const first = await new Promise((resolve) => lines.once('line', resolve));
const [, url, token] = /^listening (\S+) token (\w+)$/.exec(first);
// The host's log is read and dropped, so that a full pipe never holds it up.
lines.on('line', () => {});

async function call(command, args) {
  const response = await fetch(url + '__invoke/' + command, {
    method: 'POST',
    headers: { 'X-Melodane-Token': token },
    body: JSON.stringify(args),
  });
  const answer = await response.json();
  if (!answer.ok) throw new Error(`${command}: ${answer.error}`);
  return answer.value;
}

// The FFmpeg children that the host has running now.
function runningFfmpeg() {
  let count = 0;
  for (const task of readdirSync(`/proc/${child.pid}/task`)) {
    const children = readFileSync(`/proc/${child.pid}/task/${task}/children`, 'utf8').trim();
    for (const pid of children ? children.split(' ') : []) {
      try {
        if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'ffmpeg') count++;
      } catch {
        // ended meanwhile
      }
    }
  }
  return count;
}

async function saves(label) {
  const times = [];
  for (let i = 0; i < calls; i++) {
    const start = process.hrtime.bigint();
    const answer = await call('text_save', { data: 'la la la\n', path: work, filename: `${label}.txt` });
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (answer.err !== 'ok') throw new Error(`text_save: ${answer.err}`);
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { p50: at(0.5), p99: at(0.99) };
}

for (let i = 0; i < 20; i++) await call('text_save', { data: 'warm', path: work, filename: 'warm.txt' });
const idle = await saves('idle');

let ended = 0;
const converting = [];
for (let i = 0; i < conversions; i++) {
  converting.push(
    call('convert_video_to_mp4', { webmPath: join(work, 'rec.webm'), outputPath: work, title: `out${i}` }).then(
      (result) => {
        ended++;
        if (!result.success) throw new Error(`convert_video_to_mp4: ${result.message}`);
      },
    ),
  );
}
// The measure starts once the lane is busy with FFmpeg runs.
while (runningFfmpeg() < 2) await new Promise((resolve) => setTimeout(resolve, 20));
const running = runningFfmpeg();
const loaded = await saves('loaded');
const endedDuring = ended;
await Promise.all(converting);

const ms = (value) => `${value.toFixed(2)} ms`;
console.log(
  `text_save over ${calls} calls: idle p50 ${ms(idle.p50)} p99 ${ms(idle.p99)}; with ${conversions} conversions ` +
    `(${running} FFmpeg runs at the start, ${endedDuring} conversions ended during the measure) ` +
    `p50 ${ms(loaded.p50)} p99 ${ms(loaded.p99)}`,
);
console.log(
  `bench-row: text_save p99, ${conversions} conversions running and queued | ${ms(loaded.p99)} | ` +
    `idle host p99 ${ms(idle.p99)} | ${(loaded.p99 / idle.p99).toFixed(2)}× | ` +
    `p50 ${ms(loaded.p50)} against ${ms(idle.p50)} (goal: p99 within 100 ms)`,
);
child.kill('SIGKILL');
