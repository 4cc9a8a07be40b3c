#!/usr/bin/env bash
# Each FFmpeg road of the video commands timed against the same FFmpeg command line run directly
# on the same inputs; the goal is an overhead within 5%. The commands look FFmpeg up afresh on
# every call, which costs one start of "ffmpeg -version" (two FFmpeg starts more for the
# generated video, whose duration probe is a run of its own); that fixed cost is timed first, and
# the inputs are sized so that the encode takes a few seconds, as real songs take far longer.
set -euo pipefail
invoke="$(realpath "${BUILD_DIR}/tools/cli/melodane-cli")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

make() { ffmpeg -hide_banner -loglevel error -y "$@"; }
make -f lavfi -i testsrc=s=1280x720:r=25:d=8 -f lavfi -i sine=f=440:d=8 \
    -c:v libvpx -b:v 500k -c:a libopus rec.webm
make -f lavfi -i sine=f=330:d=8 song.mp3
mkdir -p song frames_src
make -f lavfi -i testsrc=s=400x400 -frames:v 1 song/Song.jpg
make -f lavfi -i sine=f=330:d=4 song/Song.mp3
printf '[00:00.50]Hello\n[00:02.00]World\n' > song/Song.lrc
make -f lavfi -i testsrc=s=1280x720:r=25 -frames:v 200 frames_src/frame_%05d.jpg

echo "-- the fixed cost: one FFmpeg start"
hyperfine --warmup 1 --runs 10 --style basic "ffmpeg -version"

results=()
compare() {
    local name="$1" ours="$2" direct="$3" prepare="${4:-true}"
    echo "-- ${name}"
    hyperfine --warmup 1 --runs 7 --style basic --prepare "$prepare" \
        --export-json "${name}.json" -n command "$ours" -n ffmpeg "$direct"
    results+=("$(python3 - "${name}.json" "$name" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours, direct = results["command"], results["ffmpeg"]
# On a shared machine the median is steadier than the mean.
print(f"{sys.argv[2]}: median {ours['median']:.3f} s against {direct['median']:.3f} s, "
      f"overhead {(ours['median'] / direct['median'] - 1) * 100:+.1f}% "
      f"(means {ours['mean']:.3f} s, {direct['mean']:.3f} s)")
PY
)")
}

compare convert_video_to_mp4 \
    "$invoke convert_video_to_mp4 '{\"webmPath\":\"$work/rec.webm\",\"audioPath\":\"$work/song.mp3\",\"outputPath\":\"$work\",\"title\":\"ours\"}'" \
    "ffmpeg -y -i $work/rec.webm -i $work/song.mp3 -map 0:v -map 1:a -c:a copy -c:v libx264 -preset slow -crf 18 -pix_fmt yuv420p -movflags +faststart -sn $work/direct.mp4"

compare compose_video_from_frames \
    "$invoke compose_video_from_frames '{\"dirPath\":\"$work\",\"title\":\"composed\",\"audioPath\":\"$work/song.mp3\",\"fps\":25}'" \
    "cd $work/frames && ffmpeg -y -framerate 25 -i frame_%05d.jpg -i $work/song.mp3 -c:v libx264 -preset slow -crf 18 -c:a copy -pix_fmt yuv420p -movflags +faststart -shortest $work/composed_direct.mp4" \
    "rm -rf $work/frames && cp -r $work/frames_src $work/frames"

log="$("$invoke" generate_music_video "{\"dirPath\":\"$work/song\",\"title\":\"t\"}")"
graph="$(sed -n 's/^🎬 \[Video\] 滤镜: //p' <<<"$log")"
seconds="$(sed -n 's/^🎬 \[Video\] 音频时长: .* 使用时长: \(.*\) 秒$/\1/p' <<<"$log")"
compare generate_music_video \
    "$invoke generate_music_video '{\"dirPath\":\"$work/song\",\"title\":\"t\"}'" \
    "ffmpeg -y -i $work/song/Song.mp3 -loop 1 -i $work/song/Song.jpg -filter_complex \"$graph\" -map 0:a -map '[v]' -c:v libx264 -preset ultrafast -crf 28 -c:a aac -b:a 128k -pix_fmt yuv420p -t $seconds $work/song/direct.mp4"

echo "== overhead of each command over FFmpeg alone (goal: within 5%)"
printf '%s\n' "${results[@]}"
