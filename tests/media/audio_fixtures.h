#pragma once

#include "base/json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace melodane::test {

struct ProgramRun {
    int exit_code = -1;
    std::string output;  // standard output, whole
};

// Starts a program by name with an argument list, standard error discarded, and waits for it.
ProgramRun run_program(const std::vector<std::string>& args);

// What an MP3 fixture holds. `expression` is an FFmpeg aevalsrc expression per channel, joined
// with '|' (for example "0.5*sin(2*PI*440*t)").
struct ToneRecipe {
    std::string expression;
    int sample_rate = 44100;
    double seconds = 1.0;
    // Without the leading Info frame, FFmpeg's own decoder gives the same samples as every
    // frame decoded whole.
    bool info_frame = true;
    std::string bitrate = "192k";
};

// Encodes the fixture with FFmpeg's libmp3lame; fails the calling test when FFmpeg does.
void make_mp3(const std::filesystem::path& path, const ToneRecipe& recipe);

// The file's streams and packets as ffprobe reports them.
Json probe(const std::filesystem::path& path);

// The file decoded by FFmpeg into 16-bit samples, interleaved, with no resampling or mixing.
std::vector<int16_t> decode_with_ffmpeg(const std::filesystem::path& path);

}  // namespace melodane::test
