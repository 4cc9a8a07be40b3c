#!/usr/bin/env bash
# The window's start on a fresh profile and on a used one, under Xvfb.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export MELODANE_PROGRAM="${BUILD_DIR}/app/shell/melodane"
"${here}/../tests/shell/with_xvfb.sh" dbus-run-session -- node "${here}/startup.bench.mjs" 2>/dev/null
