#!/usr/bin/env bash
# The real window's bridge and start-up, under Xvfb.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export MELODANE_PROGRAM="${BUILD_DIR}/app/shell/melodane"
"${here}/../tests/shell/with_xvfb.sh" dbus-run-session -- node "${here}/shell.bench.mjs" 2>/dev/null
