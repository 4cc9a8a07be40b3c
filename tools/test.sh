#!/usr/bin/env bash
# Builds Melodane with warnings as errors and runs every test: unit tests, page tests in
# Chromium, the real window under Xvfb, then the unit tests and fuzzing targets under sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --test
# The checked-in style holds for every C++ file, and the base library reaches no folder above it.
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
if grep -rn '#include "' base/ | grep -v '#include "base/'; then
    echo "base/ includes a file from a folder above it" >&2
    exit 1
fi
cmake --preset ci
cmake --build --preset ci
# Every test runs once and its verdict stands: a test that fails only sometimes is a fault to
# mend, not one to hide behind a second run.
ctest --preset ci -j "$(nproc)" "$@"
# The README's picture of the home page follows the page: the real-window test saves it, and a
# run in which every test passed brings it into the tree when its pixels changed.
if [ -f build/ci/test-artifacts/home.png ]; then
    tools/home_picture.sh build/ci/test-artifacts/home.png docs/home.png
fi
# The unit tests once more, and each fuzzing target for a short while, built by clang under the
# address and undefined-behaviour sanitizers (tools/fuzz.sh runs the fuzzing targets for longer).
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize -j "$(nproc)"
