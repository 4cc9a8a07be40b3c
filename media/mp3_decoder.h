#pragma once

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace melodane {

// One decoded MP3 frame: its own format and its samples, 16-bit and interleaved by channel.
struct Mp3Frame {
    uint32_t sample_rate = 0;
    uint8_t channels = 0;
    std::span<const int16_t> samples;
    // How many frames came before this one.
    uint64_t index = 0;
    // A guess at how many sample values the whole stream gives, from the bytes that the frames
    // so far took and the size of the file; 0 while there is nothing to go by. Good for reserving
    // memory, never for anything that must be exact.
    uint64_t estimated_values = 0;
};

enum class Mp3DecodeStop {
    EndOfData,
    // Reading the file failed part way; what was decoded before stays valid.
    ReadError,
    // The decoder itself gave up (for example out of memory).
    DecoderError,
};

struct Mp3DecodeOutcome {
    Mp3DecodeStop stop = Mp3DecodeStop::EndOfData;
    // The read error's or the decoder's description when decoding did not reach the end.
    std::string message;
    // Frames that yielded samples.
    uint64_t frames = 0;
};

using Mp3FrameSink = std::function<void(const Mp3Frame&)>;

// Opens the file and decodes it frame by frame, handing every frame's samples to the sink. Bytes
// that form no frame are skipped, and a Xing or Info frame counts as an ordinary (silent) frame,
// with no gapless trimming, so every frame of the stream is delivered whole. The error is the
// system's text when the file cannot be opened for reading (a folder included), "Not a regular
// file" for a device, FIFO or socket, and "File too large: ..." beyond the read commands' bound.
Result<Mp3DecodeOutcome> decode_mp3_file(const std::string& path, const Mp3FrameSink& sink);

}  // namespace melodane
