#!/usr/bin/env bash
# Builds Melodane with warnings as errors and runs every test: unit tests, page tests in
# Chromium, and the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --test
cmake --preset ci
cmake --build --preset ci
ctest --preset ci -j "$(nproc)" "$@"
