#pragma once

#include "app/result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace melodane {

// Encodes the whole PCM buffer (16-bit, interleaved for two channels) as constant 320 kbit/s MP3
// at LAME's best quality, in one buffer of n + n/4 + 7200 bytes for n values. The error is the
// full failure message of the step that failed.
Result<std::vector<unsigned char>> encode_mp3_320kbps(std::span<const int16_t> pcm,
                                                      uint32_t sample_rate, uint8_t channels);

}  // namespace melodane
