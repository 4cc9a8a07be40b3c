#!/usr/bin/env bash
# Builds the benchmarks, runs every bench/*.bench.sh and prints the figures, then the table of
# rows: each script prints its rows as
#   bench-row: what | now | anchor and its figure | ratio | spread
# (bench/paired.py prints them for two whole processes timed in alternating pairs); the machine's
# load is added to each row as it is printed. BENCH_ONLY=<pattern> runs only the scripts whose
# name matches it. Nothing here fails on a slow figure.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --test
cmake --preset release -DMELODANE_BUILD_TESTS=ON -DMELODANE_BUILD_BENCH=ON
cmake --build --preset release
rows="$(mktemp)"
trap 'rm -f "$rows"' EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }

if [[ -z "${BENCH_ONLY:-}" ]]; then build/release/bench/melodane_bench; fi
for script in bench/*.bench.sh; do
    [[ -e "$script" ]] || continue
    [[ -z "${BENCH_ONLY:-}" || "$script" == *${BENCH_ONLY}* ]] || continue
    echo "== ${script} (load $(load))"
    { BUILD_DIR=build/release bash "$script" || echo "== ${script} failed"; } | while IFS= read -r line; do
        echo "$line"
        if [[ "$line" == "bench-row: "* ]]; then echo "| ${line#bench-row: } | $(load) |" >>"$rows"; fi
    done
done

echo
echo "| what | now | anchor in the same run | ratio | spread | load (1, 5, 15 min) |"
echo "|---|---|---|---|---|---|"
cat "$rows"
echo "($(nproc) cores; $(uptime))"
