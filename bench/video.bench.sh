#!/usr/bin/env bash
# Each FFmpeg road of the video commands, as a whole melodane-cli process, against the same FFmpeg
# command line run by hand on the same inputs; the goal is an overhead within 5%. The inputs are
# sized so that the encode takes a few seconds, as real songs take far longer.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
invoke="$(realpath "${BUILD_DIR}/tools/cli/melodane-cli")"
readback="$(realpath "${BUILD_DIR}/bench/melodane_readback")"
pairs="${BENCH_PAIRS:-7}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
# A profile of its own: the start-up steps write the database and the configuration there.
export HOME="$work" XDG_DATA_HOME="$work/data"

make() { ffmpeg -hide_banner -loglevel error -y "$@"; }
make -f lavfi -i testsrc=s=1280x720:r=25:d=8 -f lavfi -i sine=f=440:d=8 \
    -c:v libvpx -b:v 500k -c:a libopus rec.webm
make -f lavfi -i sine=f=330:d=8 song.mp3
mkdir -p song frames_src
make -f lavfi -i testsrc=s=400x400 -frames:v 1 song/Song.jpg
make -f lavfi -i sine=f=330:d=4 song/Song.mp3
printf '[00:00.50]Hello\n[00:02.00]World\n' > song/Song.lrc
make -f lavfi -i testsrc=s=1280x720:r=25 -frames:v 200 frames_src/frame_%05d.jpg

row() { python3 "$here/paired.py" --pairs "$pairs" "$@"; }

row convert_video_to_mp4 \
    "$invoke convert_video_to_mp4 '{\"webmPath\":\"$work/rec.webm\",\"audioPath\":\"$work/song.mp3\",\"outputPath\":\"$work\",\"title\":\"ours\"}'" \
    "ffmpeg by hand" \
    "ffmpeg -y -i $work/rec.webm -i $work/song.mp3 -map 0:v -map 1:a -c:a copy -fps_mode vfr -c:v libx264 -preset slow -crf 18 -pix_fmt yuv420p -movflags +faststart -sn $work/direct.mp4"

row --prepare "rm -rf $work/frames && cp -r $work/frames_src $work/frames" \
    compose_video_from_frames \
    "$invoke compose_video_from_frames '{\"dirPath\":\"$work\",\"title\":\"composed\",\"audioPath\":\"$work/song.mp3\",\"fps\":25}'" \
    "ffmpeg by hand" \
    "cd $work/frames && ffmpeg -y -framerate 25 -i frame_%05d.jpg -i $work/song.mp3 -c:v libx264 -preset slow -crf 18 -c:a copy -pix_fmt yuv420p -movflags +faststart -shortest $work/composed_direct.mp4"

# The command's own log gives the filter graph and the length it chose; the line by hand runs
# with the same font settings the command gives FFmpeg. The command must learn the song's length
# from FFmpeg's own reading of the file before it can encode (the gradient's length and `-t` come
# from it), so a second row sets it beside both runs by hand, the reading and the encode.
log="$("$invoke" generate_music_video "{\"dirPath\":\"$work/song\",\"title\":\"t\"}")"
graph="$(sed -n 's/^🎬 \[Video\] 滤镜: //p' <<<"$log")"
seconds="$(sed -n 's/^🎬 \[Video\] 音频时长: .* 使用时长: \(.*\) 秒$/\1/p' <<<"$log")"
row generate_music_video \
    "$invoke generate_music_video '{\"dirPath\":\"$work/song\",\"title\":\"t\"}'" \
    "ffmpeg by hand" \
    "FONTCONFIG_PATH=$work/.fonts FONTCONFIG_FILE=fonts.conf ffmpeg -y -i $work/song/Song.mp3 -loop 1 -i $work/song/Song.jpg -filter_complex \"$graph\" -map 0:a -map '[v]' -c:v libx264 -preset ultrafast -crf 28 -c:a aac -b:a 128k -pix_fmt yuv420p -t $seconds $work/song/direct.mp4"
row "generate_music_video, beside both of its FFmpeg runs" \
    "$invoke generate_music_video '{\"dirPath\":\"$work/song\",\"title\":\"t\"}'" \
    "length reading and ffmpeg by hand" \
    "ffmpeg -i $work/song/Song.mp3 -hide_banner 2>/dev/null; FONTCONFIG_PATH=$work/.fonts FONTCONFIG_FILE=fonts.conf ffmpeg -y -i $work/song/Song.mp3 -loop 1 -i $work/song/Song.jpg -filter_complex \"$graph\" -map 0:a -map '[v]' -c:v libx264 -preset ultrafast -crf 28 -c:a aac -b:a 128k -pix_fmt yuv420p -t $seconds $work/song/direct.mp4"

# The read-back check that a composition makes of its video before the video takes its name,
# beside the composition itself, for a 4-minute export at 30 fps. The check reads the index
# only, whose size follows the number of frames and audio packets, not the picture size, so the
# frames are small (360 × 640) to keep the encode short: the ratio is then larger than for a
# full-size export's, never smaller.
mkdir -p export/frames
make -f lavfi -i sine=f=330:d=240 export/Song.mp3
make -f lavfi -i testsrc=s=360x640:r=30:d=240 -q:v 3 -start_number 0 export/frames/frame_%05d.jpg
started="$(date +%s.%N)"
"$invoke" compose_video_from_frames "{\"dirPath\":\"$work/export\",\"title\":\"Song\",\"audioPath\":\"$work/export/Song.mp3\",\"fps\":30,\"totalFrames\":7200}" >/dev/null
ended="$(date +%s.%N)"
check_ms="$("$readback" "$work/export/Song.mp4" 201)"
python3 - "$started" "$ended" "$check_ms" <<'PY'
import sys
compose = float(sys.argv[2]) - float(sys.argv[1])
check = float(sys.argv[3]) / 1000
print(f"bench-row: read-back check of a 4-minute composition (7,200 frames) | {check * 1000:.2f} ms | "
      f"the composition itself {compose:.1f} s | {check / compose * 100:.4f}% | one composition, check median of 201")
PY
