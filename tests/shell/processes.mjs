// The program's processes as /proc shows them: its web view's process, how many threads and
// memory mappings a process holds, and resident memory.
import { readdirSync, readFileSync } from 'node:fs';

const read = (path) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
};

// Every process below `root`, its children's children too.
export function descendants(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = read(`/proc/${entry}/stat`);
    if (!stat) continue;
    const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const found = [];
  const stack = [...(children.get(root) || [])];
  while (stack.length) {
    const pid = stack.pop();
    found.push(pid);
    stack.push(...(children.get(pid) || []));
  }
  return found;
}

const named = (pid) => (read(`/proc/${pid}/comm`) || '').trim();

// The web process of the program `root` (the one web view's page runs in).
export function webProcess(root) {
  const pids = descendants(root).filter((pid) => named(pid).startsWith('WebKitWebProces'));
  if (pids.length !== 1) throw new Error(`expected one web process below ${root}, found ${pids.length}`);
  return pids[0];
}

// The child processes of `root` whose name is `name`, such as an FFmpeg run.
export const childrenNamed = (root, name) => descendants(root).filter((pid) => named(pid) === name);

// { threads, mappings } of a process.
export function threadsAndMappings(pid) {
  const status = read(`/proc/${pid}/status`) || '';
  const maps = read(`/proc/${pid}/maps`) || '';
  return { threads: Number((status.match(/Threads:\s+(\d+)/) || [0, 0])[1]), mappings: maps.split('\n').length - 1 };
}

// The resident memory of the given processes together, in MB.
export function residentMegabytes(pids) {
  let kilobytes = 0;
  for (const pid of pids) {
    const status = read(`/proc/${pid}/status`);
    if (status) kilobytes += Number((status.match(/VmRSS:\s+(\d+)/) || [0, 0])[1]);
  }
  return kilobytes / 1024;
}
