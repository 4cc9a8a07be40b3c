#!/usr/bin/env bash
# Builds Melodane and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset release -DMELODANE_BUILD_TESTS=OFF -DMELODANE_BUILD_BENCH=OFF
cmake --build --preset release --target melodane
exec build/release/app/shell/melodane "$@"
