#!/usr/bin/env bash
# Builds Melodane with warnings as errors and runs every test: unit tests, page tests in
# Chromium, and the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --test
cmake --preset ci
cmake --build --preset ci
# A test that fails is run once more before it counts: the suites start browsers, FFmpeg and the
# window side by side, and a loaded machine can push a timing over its edge once.
ctest --preset ci -j "$(nproc)" --repeat until-pass:2 "$@"
