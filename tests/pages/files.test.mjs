// The file, folder and configuration commands as pages reach them: through the test host, on a
// fresh profile, with the default configuration that the build places beside the host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startHost } from './harness.mjs';

const source = join(process.env.MELODANE_SOURCE_DIR, 'ui/config');
let host;
let bin;

async function invoke(command, args = {}) {
  const response = await fetch(host.url + '__invoke/' + command, {
    method: 'POST',
    headers: { 'X-Melodane-Token': host.token },
    body: JSON.stringify(args),
  });
  return response.json();
}

before(async () => {
  // A stand-in file manager, first on PATH, that records what it was asked to open. The record
  // appears whole, so that the test never reads it half written.
  bin = mkdtempSync(join(tmpdir(), 'melodane-bin-'));
  writeFileSync(join(bin, 'xdg-open'),
                '#!/bin/sh\nprintf "%s" "$1" > "$HOME/opened.part" && mv "$HOME/opened.part" "$HOME/opened.txt"\n');
  chmodSync(join(bin, 'xdg-open'), 0o755);
  host = await startHost({ env: { PATH: bin + ':' + process.env.PATH } });
});

after(async () => {
  await host?.stop();
  rmSync(bin, { recursive: true, force: true });
});

test('start-up copies the default configuration and reports it', async () => {
  const answer = await invoke('get_app_dir');
  const config = answer.value.data.config_dir;
  for (const name of readdirSync(source).filter((n) => n.endsWith('.json'))) {
    assert.deepEqual(readFileSync(join(config, name)), readFileSync(join(source, name)), name);
  }
  await sleep(100);
  assert.ok(host.log.includes('🔧 首次运行，正在初始化配置文件...'), host.log.join('\n'));
  assert.ok(host.log.includes('📄 配置文件数量: 15'), host.log.join('\n'));
});

test('configuration files are read by name', async () => {
  const answer = await invoke('file_open', { file: './config/llm.json' });
  assert.equal(answer.value.err, 'ok');
  assert.equal(answer.value.data, readFileSync(join(source, 'llm.json'), 'utf8'));
  assert.equal(JSON.parse(answer.value.data).length, 8);
});

test('reset_config restores from the copy beside the program', async () => {
  const { value: dirs } = await invoke('get_app_dir');
  writeFileSync(join(dirs.data.config_dir, 'zuvo.json'), 'edited');
  const { value } = await invoke('reset_config');
  assert.equal(value.err, 'ok');
  assert.equal(value.data.fail, 0);
  assert.equal(value.data.source, join(dirname(process.env.MELODANE_TESTHOST), 'config'));
  assert.deepEqual(
    readFileSync(join(dirs.data.config_dir, 'zuvo.json')),
    readFileSync(join(source, 'zuvo.json')),
  );
});

test('settings round-trip through save_set and get_set', async () => {
  assert.deepEqual((await invoke('get_set')).value, { err: 'ok', data: {} });
  const saved = await invoke('save_set', { jsonStr: '{"z":1,"a":"中"}' });
  assert.equal(saved.value.err, 'ok');
  assert.equal(readFileSync(saved.value.data.path, 'utf8'), '{\n  "a": "中",\n  "z": 1\n}');
  assert.deepEqual((await invoke('get_set')).value, { err: 'ok', data: { a: '中', z: 1 } });
});

test('open_folder starts the file manager with the folder', async () => {
  const { value } = await invoke('check_path', { path: './songs' });
  assert.equal(value.data.exists, true);
  assert.deepEqual((await invoke('open_folder', { path: './songs' })).value, { err: 'ok' });
  const record = join(host.home, 'opened.txt');
  // The file manager is started in the background; a loaded machine may take a while.
  for (let i = 0; i < 500 && !existsSync(record); i++) await sleep(20);
  assert.equal(readFileSync(record, 'utf8'), value.data.path);
});

test('an argument of the wrong type is a rejection', async () => {
  const answer = await invoke('hash', { data: 5 });
  assert.equal(answer.ok, false);
  assert.deepEqual((await invoke('hash', { data: 'abc' })).value.hash,
    'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
});
