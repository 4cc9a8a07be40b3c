#!/usr/bin/env bash
# Re-encoding and spectrum figures on one 4-minute stereo MP3, each beside its anchor in the same
# run: whole process against whole process, in pairs that alternate, with the median of each side,
# the ratio pair by pair (min, median, max) and the load at the time.
# Prints figures only; nothing here fails on a slow result.
#   PAIRS_SPECTRUM, PAIRS_MP3: pairs to time (11 and 5).
#   BUSY_LOOPS: that many spinning processes run beside the re-encoding pairs, for the loaded figure.
set -euo pipefail
cli="$(realpath "${BUILD_DIR}/tools/cli/melodane-cli")"
work="$(mktemp -d)"
busy_pids=()
cleanup() {
    for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export TMPDIR="$work"

# Two channels of tones under noise, so that the encoder has real work in every band.
ffmpeg -nostdin -v error -f lavfi \
    -i "aevalsrc=0.25*sin(2*PI*330*t)*(1+0.5*sin(2*PI*0.7*t))+0.15*(random(0)-0.5)|0.25*sin(2*PI*495*t)+0.2*sin(2*PI*2600*t)*sin(2*PI*0.3*t)+0.15*(random(1)-0.5):s=44100:d=240" \
    -c:a libmp3lame -b:a 192k in.mp3
echo "input: 4-minute stereo MP3, 44.1 kHz, 192 kbit/s, $(stat -c %s in.mp3) bytes"

now_ns() { date +%s%N; }

# paired LABEL_A COMMAND_A LABEL_B COMMAND_B PAIRS: one pair to warm up, then PAIRS pairs, A and
# B in turn (the order swapped every pair), each command run by bash with its output thrown away.
paired() {
    local label_a="$1" cmd_a="$2" label_b="$3" cmd_b="$4" pairs="$5"
    local i t0 t1 ta tb
    bash -c "$cmd_a" >/dev/null 2>&1
    bash -c "$cmd_b" >/dev/null 2>&1
    : >times.txt
    for ((i = 0; i < pairs; i++)); do
        if ((i % 2 == 0)); then
            t0=$(now_ns); bash -c "$cmd_a" >/dev/null 2>&1; t1=$(now_ns); ta=$((t1 - t0))
            t0=$(now_ns); bash -c "$cmd_b" >/dev/null 2>&1; t1=$(now_ns); tb=$((t1 - t0))
        else
            t0=$(now_ns); bash -c "$cmd_b" >/dev/null 2>&1; t1=$(now_ns); tb=$((t1 - t0))
            t0=$(now_ns); bash -c "$cmd_a" >/dev/null 2>&1; t1=$(now_ns); ta=$((t1 - t0))
        fi
        echo "$ta $tb" >>times.txt
    done
    python3 - "$label_a" "$label_b" <<'EOF'
import statistics, sys
pairs = [tuple(int(x) / 1e9 for x in line.split()) for line in open("times.txt")]
a = [p[0] for p in pairs]
b = [p[1] for p in pairs]
ratios = sorted(x / y for x, y in pairs)
print(f"  {sys.argv[1]}: median {statistics.median(a):.3f} s (min {min(a):.3f}, max {max(a):.3f})")
print(f"  {sys.argv[2]}: median {statistics.median(b):.3f} s (min {min(b):.3f}, max {max(b):.3f})")
print(f"  ratio pair by pair, {len(pairs)} pairs: median {statistics.median(ratios):.3f}"
      f" (min {ratios[0]:.3f}, max {ratios[-1]:.3f})")
print(f"bench-row: {sys.argv[1]} | {statistics.median(a):.3f} s | {sys.argv[2]} {statistics.median(b):.3f} s"
      f" | {statistics.median(ratios):.3f}× | {ratios[0]:.3f}–{ratios[-1]:.3f} ({len(pairs)} pairs)")
EOF
    echo "  load: $(uptime | sed 's/.*load average/load average/')"
}

peak_kib() {
    /usr/bin/time -f %M -o peak.txt "$@" >/dev/null 2>&1
    cat peak.txt
}

spectrum="$cli compute_audio_spectrum '{\"audioPath\":\"in.mp3\",\"fps\":30}'"
decode="mpg123 -q -s in.mp3"
convert="$cli convert_mp3_to_320kbps '{\"inputPath\":\"in.mp3\",\"outputPath\":\"out-cli.mp3\"}'"
pipeline="mpg123 -q -s in.mp3 | lame --quiet -r -s 44.1 -b 320 -q 0 - out-lame.mp3"

echo
echo "-- spectrum at 30 fps (goal: at most 1.3 times decoding alone)"
paired "compute_audio_spectrum fps 30" "$spectrum" "mpg123 -s (decoding alone)" "$decode" \
    "${PAIRS_SPECTRUM:-11}"

echo
echo "-- re-encoding at 320 kbit/s, quality 0 (goal: at most 1.0 times mpg123 -s | lame)"
for ((i = 0; i < ${BUSY_LOOPS:-0}; i++)); do
    bash -c 'while :; do :; done' &
    busy_pids+=("$!")
done
((${BUSY_LOOPS:-0} > 0)) && echo "  with ${BUSY_LOOPS} spinning processes beside it"
paired "convert_mp3_to_320kbps" "$convert" "mpg123 -s | lame -b 320 -q 0" "$pipeline" \
    "${PAIRS_MP3:-5}"
for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
busy_pids=()

echo
echo "-- peak memory (maximum resident set size)"
echo "  convert_mp3_to_320kbps: $(peak_kib "$cli" convert_mp3_to_320kbps \
    '{"inputPath":"in.mp3","outputPath":"out-cli.mp3"}') KiB"
mpg123 -q -s in.mp3 | /usr/bin/time -f %M -o lame-peak.txt \
    lame --quiet -r -s 44.1 -b 320 -q 0 - out-lame.mp3 2>/dev/null
echo "  mpg123 -s | lame: $(peak_kib mpg123 -q -s in.mp3) + $(cat lame-peak.txt) KiB" \
    "(the two processes' peaks)"
echo "  compute_audio_spectrum fps 30: $(peak_kib "$cli" compute_audio_spectrum \
    '{"audioPath":"in.mp3","fps":30}') KiB"
echo "  mpg123 -s (decoding alone): $(peak_kib mpg123 -q -s in.mp3) KiB"
