#pragma once

#include "base/result.h"
#include "media/media_records.h"

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace melodane {

constexpr size_t kSpectrumBlock = 256;

using SpectrumBlock = std::array<std::complex<float>, kSpectrumBlock>;

// Decodes the MP3 file, mixes it to one channel and gives 128 levels per analysis frame at fps
// frames per second, as the JSON text of the answer, or the message that says why not. Prints
// its diagnostics and writes the report file in the temporary folder.
Result<std::string> compute_audio_spectrum_impl(const std::string& audio_path, uint32_t fps,
                                                std::optional<double> duration_limit);

// The analysis block that starts at that sample: each present sample weighed by a Hann window
// whose ends are zero, and zero where the block reaches past the end of the signal.
SpectrumBlock hann_window_frame(uint64_t start, std::span<const float> mono);

// The 128 levels of a transformed block: twice each magnitude over the block length, at most 1.
std::array<float, kSpectrumBins> spectrum_bins(const SpectrumBlock& transformed);

// A float-to-integer conversion that never overflows: not-a-number and negative values give 0,
// values past the range give the largest value.
uint64_t saturating_u64(double value);

// Sum of a frame's levels in bin order, and its largest level (at least 0).
float bin_sum(const SpectrumFrame& frame);
float largest_bin(const SpectrumFrame& frame);

}  // namespace melodane
