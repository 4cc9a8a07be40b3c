/*
 * Replaces ffmpeg in tests with a shell script in a temporary folder that comes first on PATH. The
 * test and the script talk through small files in that folder: the setters write what the script
 * reads at each start, and the script appends a record to "calls", which runs() takes apart again.
 * A file lock on "hold" lets a test stop runs midway and let them go. A minimal MP4 built here
 * byte by byte is what a successful run writes unless the test sets other bytes.
 */
#include "tests/media/standin_ffmpeg.h"

#include "media/mp4/media_io.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace melodane::test {
namespace {

// \036 ends a record, \037 separates its fields, so that arguments may hold any text.
constexpr const char* kScript = R"sh(#!/bin/sh
here="$(dirname "$0")"
if [ "$1" = "-version" ]; then exit "$(cat "$here/probe_exit" 2>/dev/null || echo 0)"; fi
# A record is written in several pieces; the lock keeps those of runs started together apart.
(
  flock 9
  {
    printf '%s' "$(pwd)"
    printf '\037%s' "${FONTCONFIG_PATH-<unset>}" "${FONTCONFIG_FILE-<unset>}"
    for a in "$@"; do printf '\037%s' "$a"; done
    printf '\036'
  } >> "$here/calls"
) 9>> "$here/calls.lock"
for last in "$@"; do :; done
if [ "$last" != "-hide_banner" ]; then
  cat "$here/stdout" 2>/dev/null
  cat "$here/stderr" >&2 2>/dev/null
fi
# While the test holds the gate, a run waits here; 20 seconds at most, so that a test that never
# lets go still ends.
if [ -e "$here/hold" ]; then flock -s -w 20 "$here/hold" true; fi
if [ "$last" = "-hide_banner" ]; then
  cat "$here/probe_output" >&2 2>/dev/null
  exit 1
fi
if [ -e "$here/signal" ]; then kill -"$(cat "$here/signal")" $$; fi
code="$(cat "$here/exit" 2>/dev/null || echo 0)"
if [ "$code" = 0 ]; then cat "$here/video" > "$last"; fi
exit "$code"
)sh";

// Returns the former value for the caller to restore. It is copied before setenv, which may
// invalidate the pointer from getenv.
std::string replace_path(const std::string& value) {
    const char* old = std::getenv("PATH");
    const std::string previous = old != nullptr ? old : "";
    ::setenv("PATH", value.c_str(), 1);
    return previous;
}

// Big-endian, as MP4 stores its numbers: 1000 becomes 00 00 03 E8. Bits above the low 32 are
// dropped.
std::string be32(uint64_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    return out;
}

// The size field counts its own four bytes and the four of the type, so a payload of 10 bytes
// gives 18.
std::string box(const std::string& type, const std::string& payload) {
    return be32(8 + payload.size()) + type + payload;
}

std::vector<std::string> split(const std::string& text, char separator) {
    // Starting with one part keeps empty fields: n separators give n + 1 parts, so an empty
    // argument is not lost.
    std::vector<std::string> parts{""};
    for (char c : text) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

}  // namespace

std::string small_mp4() {
    const std::string ftyp = box("ftyp", "isom" + be32(512) + "isomiso2avc1mp41");
    const std::string data = "one sample";
    // mvhd and mdhd, version 0: times, a timescale of 1000 and a length of one second.
    const std::string times = be32(0) + be32(0) + be32(0) + be32(1000) + be32(1000);
    // Version 0 of mvhd has a payload of 100 bytes: the 20 above and 80 more, left zero here.
    const std::string mvhd = box("mvhd", times + std::string(80, '\0'));
    const std::string mdhd = box("mdhd", times + std::string(4, '\0'));
    const std::string hdlr = box("hdlr", be32(0) + be32(0) + "vide" + std::string(13, '\0'));
    // A sample size other than zero applies to all samples, so no table of sizes follows the
    // count.
    const std::string stsz = box("stsz", be32(0) + be32(data.size()) + be32(1));
    // The index has to hold the position of data that comes after it. The offset takes four bytes
    // whatever its value, so the size of moov can be measured with 0 and the box then built again
    // with the real offset.
    const auto moov_with = [&](uint64_t chunk) {
        const std::string stco = box("stco", be32(0) + be32(1) + be32(chunk));
        return box(
            "moov",
            mvhd + box("trak", box("mdia", mdhd + hdlr + box("minf", box("stbl", stsz + stco)))));
    };
    // The last 8 bytes are the header of mdat: 32 + 253 + 8 = 293 is where the sample starts.
    const size_t chunk = ftyp.size() + moov_with(0).size() + 8;
    return ftyp + moov_with(chunk) + box("mdat", data);
}

// Before the first recorded run there is no "calls" file; the failed read then counts as no runs.
std::string StandInFfmpeg::calls_text() const {
    Result<std::string> text = read_file_bytes((m_dir / "calls").string());
    return text ? *text : std::string();
}

StandInFfmpeg::StandInFfmpeg() {
    put("ffmpeg", kScript);
    put("video", small_mp4());
    std::filesystem::permissions(m_dir / "ffmpeg", std::filesystem::perms::owner_all);
    m_old_path = replace_path(m_dir.path().string() + ":/usr/bin:/bin");
}

// The body runs before the members are destroyed, so PATH stops naming the folder while it still
// exists.
StandInFfmpeg::~StandInFfmpeg() {
    ::setenv("PATH", m_old_path.c_str(), 1);
}

// Replaces what the file held, and the stream is closed on return, so the next run reads the new
// bytes.
void StandInFfmpeg::put(const std::string& name, const std::string& bytes) const {
    std::ofstream(m_dir / name, std::ios::binary) << bytes;
}

void StandInFfmpeg::set_probe_exit(int code) {
    put("probe_exit", std::to_string(code));
}
void StandInFfmpeg::set_probe_output(const std::string& text) {
    put("probe_output", text);
}
// With a code other than 0 the script writes no video.
void StandInFfmpeg::set_exit(int code) {
    put("exit", std::to_string(code));
}
void StandInFfmpeg::set_written_video(const std::string& bytes) {
    put("video", bytes);
}
// The script sends the signal before it looks at the exit code, so a run ended by it writes no
// video.
void StandInFfmpeg::set_signal(int number) {
    put("signal", std::to_string(number));
}
void StandInFfmpeg::set_outputs(const std::string& out, const std::string& err) {
    put("stdout", out);
    put("stderr", err);
}

void StandInFfmpeg::hold_runs() {
    // O_CLOEXEC matters for release: a child that inherited the descriptor would keep the lock
    // after the test closes its own.
    m_hold = UniqueFd(::open((m_dir / "hold").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // The script asks for a shared lock, which this exclusive one blocks; on release, all waiting
    // runs can go on together.
    if (m_hold.get() < 0 || ::flock(m_hold.get(), LOCK_EX) != 0) {
        throw std::runtime_error("cannot hold the stand-in's runs");
    }
}

void StandInFfmpeg::release_runs() {
    // The lock ends with its descriptor. The file stays, but later runs get their shared lock at
    // once.
    m_hold = UniqueFd();
}

std::vector<StandInCall> StandInFfmpeg::runs() const {
    const std::string text = calls_text();
    std::vector<StandInCall> calls;
    for (const std::string& record : split(text, '\036')) {
        std::vector<std::string> fields = split(record, '\037');
        // Each record ends with its separator, so the last part is empty and is skipped here. A
        // run without arguments has exactly three fields, the folder and the two font variables,
        // and is kept.
        if (fields.size() < 3) continue;
        calls.push_back({fields[0], {fields.begin() + 3, fields.end()}, fields[1], fields[2]});
    }
    return calls;
}

// m_dir is declared before m_old_path and so exists when its path is used here. No system folder
// is added, so nothing else is found through PATH either.
NoFfmpegOnPath::NoFfmpegOnPath() : m_old_path(replace_path(m_dir.path().string())) {}
NoFfmpegOnPath::~NoFfmpegOnPath() {
    ::setenv("PATH", m_old_path.c_str(), 1);
}

}  // namespace melodane::test
