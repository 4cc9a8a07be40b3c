#pragma once

#include "base/result.h"

#include <cstdint>
#include <memory>
#include <span>

namespace melodane {

// An encoded file. The buffer is left uninitialised past what the encoder wrote, so that the
// generous room it is given costs no memory until it is used.
struct Mp3Bytes {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
    size_t capacity = 0;

    std::span<const unsigned char> bytes() const { return {data.get(), size}; }
};

// Encodes the whole PCM buffer (16-bit, interleaved for two channels) as constant 320 kbit/s MP3
// at LAME's best quality, in one buffer of n + n/4 + 7200 bytes for n values. The error is the
// full failure message of the step that failed.
Result<Mp3Bytes> encode_mp3_320kbps(std::span<const int16_t> pcm, uint32_t sample_rate,
                                    uint8_t channels);

}  // namespace melodane
