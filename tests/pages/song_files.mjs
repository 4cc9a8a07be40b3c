// Short real songs made by FFmpeg for the song pages, and a stand-in for the desktop's opener.
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const SOURCES = {
  mp3: (seconds) => ['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-b:a', '64k'],
  wav: (seconds) => ['-f', 'lavfi', '-i', `sine=frequency=330:duration=${seconds}`, '-ar', '8000'],
  // What the music service streams while a song is still being made: AAC in an MP4 box.
  m4a: (seconds) => ['-f', 'lavfi', '-i', `sine=frequency=550:duration=${seconds}`, '-c:a', 'aac', '-b:a', '64k'],
  jpeg: () => ['-f', 'lavfi', '-i', 'color=purple:s=32x32', '-frames:v', '1'],
};

// Runs FFmpeg, ffprobe or another tool that must succeed; answers what it printed.
export function runTool(program, args) {
  const result = spawnSync(program, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${program} failed: ${result.stderr || result.error}`);
  return result.stdout;
}

// Writes <folder>/<stem>.<kind> for each kind asked; returns the paths by kind.
export function makeSong(folder, stem, kinds, seconds = 4) {
  mkdirSync(folder, { recursive: true });
  const paths = {};
  for (const kind of kinds) {
    const path = join(folder, `${stem}.${kind}`);
    const made = spawnSync('ffmpeg', ['-v', 'error', '-y', ...SOURCES[kind](seconds), path]);
    if (made.status !== 0) throw new Error(`ffmpeg could not make ${path}: ${made.stderr}`);
    paths[kind] = path;
  }
  return paths;
}

// A folder holding an xdg-open that only records what it was asked to open. Put `bin` first on
// the PATH of the program under test.
export function standInOpener(root) {
  const bin = join(root, 'bin');
  const log = join(root, 'opened');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >>'${log}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  return {
    bin,
    path: `${bin}:${process.env.PATH}`,
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}
