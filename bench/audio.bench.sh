#!/usr/bin/env bash
# Re-encoding and spectrum figures on one 4-minute stereo MP3, beside the reference tools.
# Prints figures only; nothing here fails on a slow result.
set -euo pipefail
cli="$(realpath "${BUILD_DIR}/tools/cli/melodane-cli")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export TMPDIR="$work"

# Two channels of tones under noise, so that the encoder has real work in every band.
ffmpeg -nostdin -v error -f lavfi \
    -i "aevalsrc=0.25*sin(2*PI*330*t)*(1+0.5*sin(2*PI*0.7*t))+0.15*(random(0)-0.5)|0.25*sin(2*PI*495*t)+0.2*sin(2*PI*2600*t)*sin(2*PI*0.3*t)+0.15*(random(1)-0.5):s=44100:d=240" \
    -c:a libmp3lame -b:a 192k in.mp3
echo "input: 4-minute stereo MP3, 44.1 kHz, 192 kbit/s, $(stat -c %s in.mp3) bytes"

echo
echo "-- re-encoding at 320 kbit/s (goal: no slower than mpg123 | lame)"
hyperfine --style basic --warmup 1 --runs 3 \
    -n "convert_mp3_to_320kbps" \
    "$cli convert_mp3_to_320kbps '{\"inputPath\":\"in.mp3\",\"outputPath\":\"out-cli.mp3\"}'" \
    -n "mpg123 -s | lame -b 320 -q 0" \
    "mpg123 -q -s in.mp3 | lame --quiet -r -s 44.1 -b 320 -q 0 - out-lame.mp3" \
    -n "ffmpeg libmp3lame 320k" \
    "ffmpeg -nostdin -v error -y -i in.mp3 -c:a libmp3lame -b:a 320k -compression_level 0 out-ffmpeg.mp3"

echo
echo "-- spectrum at 30 fps (goal: within 1.3 times of decoding alone)"
hyperfine --style basic --warmup 1 --runs 10 \
    -n "compute_audio_spectrum fps 30" \
    "$cli compute_audio_spectrum '{\"audioPath\":\"in.mp3\",\"fps\":30}'" \
    -n "mpg123 -s (decoding alone)" \
    "mpg123 -q -s in.mp3"

echo
echo "-- peak memory (maximum resident set size)"
peak() {
    local label="$1"
    shift
    /usr/bin/time -v "$@" 2>time.txt >/dev/null
    echo "$label: $(awk -F': ' '/Maximum resident set size/ {print $2}' time.txt) KiB"
}
peak "convert_mp3_to_320kbps" \
    "$cli" convert_mp3_to_320kbps '{"inputPath":"in.mp3","outputPath":"out-cli.mp3"}'
peak "compute_audio_spectrum fps 30" "$cli" compute_audio_spectrum '{"audioPath":"in.mp3","fps":30}'
peak "mpg123 -s (decoding alone)" mpg123 -q -s in.mp3
