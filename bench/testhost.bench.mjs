// Round trip of one small synchronous command through the test host's HTTP bridge.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const host = process.argv[2];
const calls = 1000;
const home = mkdtempSync(join(tmpdir(), 'melodane-bench-'));
const child = spawn(host, ['--port', '0'], {
  env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data') },
  stdio: ['ignore', 'pipe', 'inherit'],
});
const first = await new Promise((resolve) => createInterface({ input: child.stdout }).once('line', resolve));
const [, url, token] = /^listening (\S+) token (\w+)$/.exec(first);

async function call(command, args) {
  const response = await fetch(url + '__invoke/' + command, {
    method: 'POST',
    headers: { 'X-Melodane-Token': token },
    body: JSON.stringify(args),
  });
  return response.text();
}

// A command that every build answers: an unknown name costs the same road up to the table.
const command = process.argv[3] ?? 'check_file_exists';
const args = { path: '/' };
for (let i = 0; i < 50; i++) await call(command, args);
const times = [];
for (let i = 0; i < calls; i++) {
  const start = process.hrtime.bigint();
  await call(command, args);
  times.push(Number(process.hrtime.bigint() - start) / 1e3);
}
times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(1);
console.log(`test host round trip of ${command} over ${calls} calls: p50 ${at(0.5)} µs, p99 ${at(0.99)} µs`);
child.kill('SIGKILL');
rmSync(home, { recursive: true, force: true });
