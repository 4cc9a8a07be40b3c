#!/usr/bin/env bash
# The music-video maker in the real window, under Xvfb: preview speed, export speed, the whole
# export beside FFmpeg by hand, and memory. MAKER_BENCH_SECONDS sets the song's length.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export MELODANE_PROGRAM="${BUILD_DIR}/app/shell/melodane"
"${here}/../tests/shell/with_xvfb.sh" dbus-run-session -- node "${here}/maker.bench.mjs" 2>/dev/null
