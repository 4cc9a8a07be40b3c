#!/usr/bin/env bash
# Builds the benchmarks and prints every figure.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --test
cmake --preset release -DMELODANE_BUILD_TESTS=ON -DMELODANE_BUILD_BENCH=ON
cmake --build --preset release
build/release/bench/melodane_bench
for script in bench/*.bench.sh; do
    [[ -e "$script" ]] || continue
    echo "== ${script}"
    BUILD_DIR=build/release bash "$script"
done
