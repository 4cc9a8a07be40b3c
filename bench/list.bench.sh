#!/usr/bin/env bash
# `list` of 10,000 lyric rows as a whole process, beside the sqlite3 program writing the same rows
# as JSON from the same file (goal: within 1.5 times). The two run in alternating pairs, each
# pair's order switched, and each pair gives one ratio. Prints figures only.
set -euo pipefail
cli="$(realpath "${BUILD_DIR}/tools/cli/melodane-cli")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"
pairs="${PAIRS:-11}"
sql='SELECT * FROM lyrics ORDER BY id DESC'

# The start-up steps make the database with its schema; the rows are the benchmark's own lyrics
# of about 1.5 KB, with section marks and line breaks.
opened="$("$cli" query '{"sql":"SELECT 1"}' | tail -n 1)"
if [[ "$opened" != '{"err":"ok",'* ]]; then
    echo "-- list as a whole process: skipped, melodane-cli has no database here (${opened})"
    exit 0
fi
db="$(find "$XDG_DATA_HOME" -name melodane.db)"
sqlite3 "$db" <<'SQL'
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000),
lines(i, five) AS (
    SELECT i, replace(hex(zeroblob(5)), '00',
                      'The night is long and song ' || i || ' keeps "calling" me' || char(10))
    FROM n)
INSERT INTO lyrics (title, content, style, tags, state, fav, created_at, updated_at)
SELECT 'Song number ' || i,
       '[Verse 1]' || char(10) || five || char(10) || '[Chorus]' || char(10) || five || char(10) ||
       '[Verse 2]' || char(10) || five || char(10) || '[Chorus]' || char(10) || five || char(10) ||
       '[Verse 3]' || char(10) || five || char(10) || '[Chorus]' || char(10) || five || char(10),
       'pop, female vocal, 120 bpm, warm synths', '["pop","night"]', 1, i % 2, 1765900000,
       1765900000
FROM lines;
SQL
answer="$("$cli" list "{\"sql\":\"$sql\"}" | tail -n 1)"
bytes="${#answer}"
echo "-- list of 10,000 lyric rows as a whole process, a ${bytes}-byte answer; load: $(cut -d' ' -f1-3 /proc/loadavg)"

run_list() { "$cli" list "{\"sql\":\"$sql\"}" >/dev/null; }
run_sqlite() { sqlite3 -json "$db" "$sql" >/dev/null; }
seconds() {
    local start end
    start="$(date +%s%N)"
    "$@"
    end="$(date +%s%N)"
    echo "$(( (end - start) / 1000 ))"
}

run_list
run_sqlite
results="$work/pairs"
for ((pair = 0; pair < pairs; pair++)); do
    if ((pair % 2)); then
        b="$(seconds run_sqlite)"
        a="$(seconds run_list)"
    else
        a="$(seconds run_list)"
        b="$(seconds run_sqlite)"
    fi
    echo "$a $b" >>"$results"
done
awk -v pairs="$pairs" '
    function median(v, n,   i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { a[NR] = $1; b[NR] = $2; r[NR] = $1 / $2; if (NR == 1 || r[NR] < lo) lo = r[NR]; if (NR == 1 || r[NR] > hi) hi = r[NR] }
    END {
        printf "list (melodane-cli) %.0f ms; sqlite3 -json %.0f ms; ratio %.2f (pairs %.2f–%.2f, %d pairs)\n",
            median(a, NR) / 1000, median(b, NR) / 1000, median(r, NR), lo, hi, pairs
        printf "bench-row: `list` of 10,000 lyric rows, whole process | %.0f ms | sqlite3 -json %.0f ms | %.2f | %.2f–%.2f over %d pairs\n",
            median(a, NR) / 1000, median(b, NR) / 1000, median(r, NR), lo, hi, pairs
    }' "$results"
