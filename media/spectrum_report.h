#pragma once

#include "media/media_records.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace melodane {

// The text of the spectrum report: the call's figures, the first frames, the frames around the
// first one that carries sound, and frame 100.
std::string spectrum_report_text(const SpectrumResult& result, uint32_t sample_rate, float peak);

// Puts the report in place as "spectrum_debug.txt" in the temporary folder and gives its path,
// or nothing when it could not be written. The text goes to a fresh file of its own that is then
// renamed over the report, so a link planted at the report's name is replaced, never followed,
// and reports of overlapping calls never mix.
std::optional<std::filesystem::path> write_spectrum_report(const std::string& text);

}  // namespace melodane
