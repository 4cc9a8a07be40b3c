#!/usr/bin/env bash
# A quick command while long media work runs: text_save of a small file through the test host, with
# eight WebM conversions running and waiting in the media lane, beside the same calls on the idle
# host in the same run.
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Sized so that each conversion takes a few seconds: the saves are measured while they run.
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=s=640x360:r=25:d=5 \
    -f lavfi -i sine=f=440:d=5 -c:v libvpx -b:v 500k -c:a libopus "$work/rec.webm"
node "$(dirname "$0")/starve.bench.mjs" "${BUILD_DIR}/tools/testhost/melodane-testhost" "$work"
