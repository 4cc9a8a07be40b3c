// The window's start: from the program's start to its home page loaded, the first start on a fresh
// profile (empty caches) against a later start on the same profile, in pairs. Beside the wall time,
// the processor time spent until then by the program and the web view's processes, which a loaded
// machine disturbs far less.
import { readdirSync, readFileSync } from 'node:fs';
import { makeProfile, startProgram, waitFor } from '../tests/shell/webdriver.mjs';

const TICKS_PER_SECOND = 100;

// User and system time, in ms, of the process that runs the profile's wrapper and all below it.
function treeProcessorMs(profile) {
  const processes = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const command = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      processes.push({ pid: Number(name), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]), command });
    } catch {
      // Gone meanwhile.
    }
  }
  const inside = new Set(processes.filter((p) => p.command.includes(profile.wrapper)).map((p) => p.pid));
  for (let grown = true; grown;) {
    grown = false;
    for (const p of processes) {
      if (!inside.has(p.pid) && inside.has(p.ppid)) {
        inside.add(p.pid);
        grown = true;
      }
    }
  }
  return processes.filter((p) => inside.has(p.pid)).reduce((sum, p) => sum + p.ticks, 0) * 1000 / TICKS_PER_SECOND;
}

const pairs = Number(process.env.BENCH_PAIRS ?? 5);

async function startOnce(profile) {
  const program = await startProgram({ profile });
  let wall;
  let cpu;
  try {
    await waitFor(() => program.session.execute('return document.readyState === "complete"'), 'index.html', 60000);
    const loadedAt = await program.session.execute(
      'return performance.timeOrigin + performance.getEntriesByType("navigation")[0].loadEventEnd');
    wall = loadedAt - profile.startedAt();
    cpu = treeProcessorMs(profile);
  } finally {
    // The program ends as the page's close asks, so that the next start on this profile finds
    // its files let go.
    await program.session.execute('hostBridge.invoke("close", {}).catch(() => {})').catch(() => {});
    await waitFor(() => profile.exitCode() !== null, 'the program to end', 60000);
    await program.stop();
  }
  return { wall, cpu };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const first = [];
const later = [];
for (let i = 0; i < pairs; i++) {
  const profile = makeProfile();
  try {
    first.push(await startOnce(profile));
    later.push(await startOnce(profile));
  } finally {
    profile.remove();
  }
  console.log(`start ${i + 1}: first ${first[i].wall.toFixed(0)} ms (processor ${first[i].cpu.toFixed(0)} ms), ` +
              `later ${later[i].wall.toFixed(0)} ms (processor ${later[i].cpu.toFixed(0)} ms)`);
}
for (const [what, key] of [['start to home page, fresh profile (goal < 1.5 s)', 'wall'],
                           ['processor time of that start', 'cpu']]) {
  const ratios = first.map((run, i) => run[key] / later[i][key]);
  console.log(`bench-row: ${what} | ${median(first.map((r) => r[key])).toFixed(0)} ms | ` +
              `later start ${median(later.map((r) => r[key])).toFixed(0)} ms | ${median(ratios).toFixed(2)}× | ` +
              `${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)} (${pairs} pairs)`);
}
