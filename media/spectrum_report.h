#pragma once

#include "media/media_records.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace melodane {

// The text of the spectrum report: the call's figures, the first frames, the frames around the
// first one that carries sound, and frame 100.
std::string spectrum_report_text(const SpectrumResult& result, uint32_t sample_rate, float peak);

// The same from the first frames alone, of frame_count in all: those up to frame 100 and up to
// two past the first that carries sound (all of them while none does) are all the report reads.
std::string spectrum_report_text(std::span<const SpectrumFrame> frames, size_t frame_count,
                                 double duration, uint32_t sample_rate, float peak);

// A frame whose levels add up to more than this carries sound.
constexpr float kAudibleSum = 0.01f;

// Puts the report in place as "spectrum_debug.txt" in the temporary folder and gives its path,
// or nothing when it could not be written. The text goes to a fresh file of its own that is then
// renamed over the report, so a link planted at the report's name is replaced, never followed,
// and reports of overlapping calls never mix.
std::optional<std::filesystem::path> write_spectrum_report(const std::string& text);

}  // namespace melodane
