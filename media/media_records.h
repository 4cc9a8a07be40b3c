#pragma once

#include "base/json.h"
#include "base/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace melodane {

// What a song folder holds for video work; each entry a path, or absent when not found.
struct VideoFiles {
    std::optional<std::string> audio;
    std::optional<std::string> wav;
    std::optional<std::string> cover;
    std::optional<std::string> lyrics;
    std::optional<std::string> ass;
};

struct SaveFramesResult {
    std::string err = "ok";
    uint64_t saved = 0;
};

struct VideoResult {
    bool success = false;
    std::string message;
    std::optional<std::string> output_path;

    static VideoResult failed(std::string message) { return {false, std::move(message), {}}; }
};

struct ConvertResult {
    std::string err = "ok";
    std::optional<Json> data;
};

constexpr size_t kSpectrumBins = 128;

struct SpectrumFrame {
    double time = 0;
    std::array<float, kSpectrumBins> data{};
};

struct SpectrumResult {
    double duration = 0;
    uint32_t fps = 0;
    std::vector<SpectrumFrame> frames;
};

// One word of a word-level timing.
struct AlignedWord {
    std::string word;
    bool success = false;
    double start_s = 0;
    double end_s = 0;
    double p_align = 0;
};

std::string to_json(const VideoFiles& files);
std::string to_json(const SaveFramesResult& result);
std::string to_json(const VideoResult& result);
std::string to_json(const ConvertResult& result);
std::string to_json(const std::vector<ConvertResult>& results);
std::string to_json(const SpectrumResult& result);

// The pieces of a spectrum's JSON text, for writing it as the frames come: the text up to the
// frames' opening bracket, and one frame's object. The frames are separated by commas and the
// text ends with "]}".
std::string spectrum_json_head(double duration, uint32_t fps);
void append_spectrum_frame(std::string& out, const SpectrumFrame& frame);
// Room for one frame's text with levels of up to 16 characters.
constexpr size_t kSpectrumFrameRoom = kSpectrumBins * 16 + 48;

// Reads one AlignedWord in its object or array form. On failure returns the reader's message.
struct AlignedWordRead {
    std::optional<AlignedWord> word;
    std::string error;
};
AlignedWordRead read_aligned_word(const Json& value);

// Reads the argument that holds a list of AlignedWord records, the reader of its command row.
Result<std::vector<AlignedWord>> read_aligned_words_arg(Json& value);

}  // namespace melodane
