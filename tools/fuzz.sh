#!/usr/bin/env bash
# Builds the fuzzing targets under the address and undefined-behaviour sanitizers and runs them
# side by side for a longer while: the first argument gives the seconds per target (default 600).
# What they learn stays in build/sanitize/fuzz-corpus/<target>; an input that fails a target is
# kept in build/sanitize/fuzz-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
tools/setup.sh --test
cmake --preset sanitize
cmake --build --preset sanitize
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
build=build/sanitize
mkdir -p "$build/fuzz-findings"
pids=()
names=()
for target in "$build"/tests/fuzz/fuzz_*; do
    [[ -x "$target" ]] || continue
    name=$(basename "$target")
    mkdir -p "$build/fuzz-corpus/$name"
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-findings/$name-" \
        "$build/fuzz-corpus/$name" "tests/fuzz/seeds/$name" >"$build/fuzz-findings/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        echo "ok      ${names[$i]}"
    else
        echo "FAILED  ${names[$i]} (see $build/fuzz-findings/${names[$i]}.log)"
        failed=1
    fi
done
exit "$failed"
