// Silent WAV recordings of a given length, written where a test wants them: 8 kHz, mono, 8-bit,
// so that four minutes stay under 2 MB and the length is exact to the sample.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

export function silentWav(seconds, rate = 8000) {
  const samples = Math.round(seconds * rate);
  const bytes = Buffer.alloc(44 + samples, 0x80);
  bytes.write('RIFF', 0, 'ascii');
  bytes.writeUInt32LE(36 + samples, 4);
  bytes.write('WAVEfmt ', 8, 'ascii');
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(rate, 24);
  bytes.writeUInt32LE(rate, 28);
  bytes.writeUInt16LE(1, 32);
  bytes.writeUInt16LE(8, 34);
  bytes.write('data', 36, 'ascii');
  bytes.writeUInt32LE(samples, 40);
  return bytes;
}

export function writeSilentWav(folder, name, seconds) {
  const path = join(folder, name);
  writeFileSync(path, silentWav(seconds));
  return path;
}
