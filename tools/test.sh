#!/usr/bin/env bash
# Builds Melodane with warnings as errors and runs every test: unit tests, page tests in
# Chromium, and the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --test
cmake --preset ci
cmake --build --preset ci
# Every test runs once and its verdict stands: a test that fails only sometimes is a fault to
# mend, not one to hide behind a second run.
ctest --preset ci -j "$(nproc)" "$@"
