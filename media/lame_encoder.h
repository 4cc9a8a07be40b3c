#pragma once

#include "base/result.h"

#include <cstdint>
#include <memory>
#include <span>

struct lame_global_struct;

namespace melodane {

// An encoded file. The buffer is left uninitialised past what the encoder wrote, so that the
// generous room it is given costs no memory until it is used.
struct Mp3Bytes {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
    size_t capacity = 0;

    std::span<const unsigned char> bytes() const { return {data.get(), size}; }
};

// Encodes 16-bit PCM (interleaved for two channels) as constant 320 kbit/s MP3 at LAME's best
// quality, one run of samples at a time, as the samples arrive. Handing the samples over in runs
// of run_values() values, the last one shorter, gives the same bytes as the whole-buffer encode.
class Mp3StreamEncoder {
  public:
    // The error is the full failure message of the set-up step that failed.
    static Result<Mp3StreamEncoder> create(uint32_t sample_rate, uint8_t channels);

    // The values handed over per call for that channel count.
    static size_t run_values(uint8_t channels);

    // The bytes that this run completes, valid until the next call; the error is the full
    // failure message. After an error the encoder takes no more samples.
    Result<std::span<const unsigned char>> encode(std::span<const int16_t> run);
    // Encodes what LAME still holds back, padding the last frame, so the end of the audio is kept.
    Result<std::span<const unsigned char>> flush();

  private:
    struct Closer {
        void operator()(lame_global_struct* flags) const;
    };

    Mp3StreamEncoder(lame_global_struct* lame, uint8_t channels);

    std::unique_ptr<lame_global_struct, Closer> m_lame;
    uint8_t m_channels;
    // Room for the output of one run; left uninitialised, as LAME writes before anything reads.
    std::unique_ptr<unsigned char[]> m_out;
    size_t m_out_capacity;
};

// Encodes the whole PCM buffer (16-bit, interleaved for two channels) as constant 320 kbit/s MP3
// at LAME's best quality, in one buffer of n + n/4 + 7200 bytes for n values. The error is the
// full failure message of the step that failed.
Result<Mp3Bytes> encode_mp3_320kbps(std::span<const int16_t> pcm, uint32_t sample_rate,
                                    uint8_t channels);

}  // namespace melodane
