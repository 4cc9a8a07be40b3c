// Runs a front-end script that keeps to plain functions on `window` inside Node, so that its
// pure parts can be tested as tables without a browser. `globals` stands in for what the script
// reaches at run time.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const kUiDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');

export function loadScript(relativePath, globals = {}) {
  const window = { ...globals };
  const source = readFileSync(join(kUiDir, relativePath), 'utf8');
  new Function('window', source)(window);
  return window;
}
