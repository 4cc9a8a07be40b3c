/*
 * Encodes 16-bit PCM to MP3 through LAME. An encoder is set up by create, fed by encode one run at
 * a time and finished by one flush, and negative LAME codes become error messages on the way. Both
 * encode and flush write to the same buffer m_out, so encode_mp3_320kbps copies each result to the
 * end of its own buffer before the next call overwrites it.
 */
#include "media/lame_encoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace melodane {
namespace {

constexpr int kBitRate = 320;
// LAME's scale runs from 0, the best and slowest, to 9.
constexpr int kBestQuality = 0;
constexpr size_t kBufferReserve = 7200;
// Samples per channel in one MPEG-1 Layer III frame.
constexpr size_t kFrameSamples = 1152;
// Frames' worth of samples handed to LAME per call.
constexpr size_t kRunFrames = 64;

std::string other_code(int code) {
    return "Other(" + std::to_string(code) + ")";
}

// Names of the codes that the set-up calls return.
std::string setup_error_name(int code) {
    switch (code) {
        case -1:
            return "Generic";
        case -10:
            return "NoMem";
        case -11:
            return "BadBRate";
        case -12:
            return "BadSampleFreq";
        case -13:
            return "InternalError";
        default:
            return other_code(code);
    }
}

// Names of the codes that the encode and flush calls return.
std::string encode_error_name(int code) {
    // The same number means different things in the two groups of calls: -1 is "Generic" during
    // set-up but "BufferTooSmall" here, so the tables must stay apart.
    switch (code) {
        case -1:
            return "BufferTooSmall";
        case -2:
            return "NoMem";
        case -3:
            return "InvalidState";
        case -4:
            return "PsychoAcoustic";
        default:
            return other_code(code);
    }
}

// LAME's own bound on the output of n values: n + n/4 + 7200 bytes.
size_t output_bound(size_t values) {
    // The quarter is rounded up, so 5 values give 5 + 2 + 7200 = 7207 bytes. Values are counted
    // over all channels.
    return values + (values + 3) / 4 + kBufferReserve;
}

// LAME takes the buffer size as an int; a larger size is understated rather than turned negative
// by the cast.
int room(size_t bytes) {
    return static_cast<int>(std::min<size_t>(bytes, INT_MAX));
}

}  // namespace

void Mp3StreamEncoder::Closer::operator()(lame_global_struct* flags) const {
    lame_close(flags);
}

Mp3StreamEncoder::Mp3StreamEncoder(lame_global_struct* lame, uint8_t channels)
    : m_lame(lame),
      m_channels(channels),
      m_out_capacity(output_bound(kRunFrames * kFrameSamples * channels)) {
    // Allocated in the body because m_out is declared before m_out_capacity and would be
    // initialised before the size is known. For two channels that is 147456 values and 191520
    // bytes.
    m_out.reset(new unsigned char[m_out_capacity]);
}

Result<Mp3StreamEncoder> Mp3StreamEncoder::create(uint32_t sample_rate, uint8_t channels) {
    lame_global_flags* gf = lame_init();
    if (gf == nullptr) return Error{"创建编码器失败"};
    // The encoder owns the handle from here on, so each early return below also closes it.
    Mp3StreamEncoder encoder(gf, channels);
    if (int code = lame_set_num_channels(gf, channels); code < 0) {
        return Error{"设置声道数失败: " + setup_error_name(code)};
    }
    if (int code = lame_set_in_samplerate(gf, static_cast<int>(sample_rate)); code < 0) {
        return Error{"设置采样率失败: " + setup_error_name(code)};
    }
    if (int code = lame_set_brate(gf, kBitRate); code < 0) {
        return Error{"设置码率失败: " + setup_error_name(code)};
    }
    if (int code = lame_set_quality(gf, kBestQuality); code < 0) {
        return Error{"设置质量失败: " + setup_error_name(code)};
    }
    // Must follow the setters, as LAME works out its internal configuration from their values
    // here.
    if (int code = lame_init_params(gf); code < 0) {
        return Error{"初始化编码器失败: " + setup_error_name(code)};
    }
    return encoder;
}

size_t Mp3StreamEncoder::run_values(uint8_t channels) {
    return kRunFrames * kFrameSamples * channels;
}

Result<std::span<const unsigned char>> Mp3StreamEncoder::encode(std::span<const int16_t> run) {
    int encoded = 0;
    // LAME counts samples per channel, so a stereo run of 147456 values is passed as 73728.
    if (m_channels == 2) {
        // LAME reads the samples only; its interface just lacks the const.
        encoded = lame_encode_buffer_interleaved(m_lame.get(), const_cast<short*>(run.data()),
                                                 static_cast<int>(run.size() / 2), m_out.get(),
                                                 room(m_out_capacity));
    } else {
        // The one channel is given as both left and right, and the count is the whole run.
        encoded =
            lame_encode_buffer(m_lame.get(), run.data(), run.data(), static_cast<int>(run.size()),
                               m_out.get(), room(m_out_capacity));
    }
    // Zero is no error: LAME may hold samples back until a frame is complete, and the span is then
    // empty.
    if (encoded < 0) return Error{"编码失败: " + encode_error_name(encoded)};
    return std::span<const unsigned char>(m_out.get(), static_cast<size_t>(encoded));
}

Result<std::span<const unsigned char>> Mp3StreamEncoder::flush() {
    const int flushed = lame_encode_flush(m_lame.get(), m_out.get(), room(m_out_capacity));
    if (flushed < 0) return Error{"刷新缓冲区失败: " + encode_error_name(flushed)};
    return std::span<const unsigned char>(m_out.get(), static_cast<size_t>(flushed));
}

Result<Mp3Bytes> encode_mp3_320kbps(std::span<const int16_t> pcm, uint32_t sample_rate,
                                    uint8_t channels) {
    auto encoder = Mp3StreamEncoder::create(sample_rate, channels);
    if (!encoder) return Error{encoder.error()};
    const size_t values = pcm.size();
    Mp3Bytes mp3;
    mp3.capacity = output_bound(values);
    mp3.data.reset(new unsigned char[mp3.capacity]);
    // Does not check for room itself; the callers compare sizes first.
    const auto keep = [&mp3](std::span<const unsigned char> bytes) {
        std::memcpy(mp3.data.get() + mp3.size, bytes.data(), bytes.size());
        mp3.size += bytes.size();
    };
    // The samples go in runs rather than all at once: LAME copies what it is given into buffers
    // of its own, so a whole song at once would double the memory, and short runs stay in cache.
    const size_t run_values = Mp3StreamEncoder::run_values(channels);
    // 300000 stereo values go in as 147456, 147456 and 5088. With no values the loop is skipped
    // and only the flush adds output.
    for (size_t start = 0; start < values; start += run_values) {
        auto encoded = encoder->encode(pcm.subspan(start, std::min(run_values, values - start)));
        if (!encoded) return Error{encoded.error()};
        // LAME's own check covers m_out alone, so the room left in the whole result is checked
        // here and reported under the same name. The subtraction cannot wrap, because size never
        // exceeds capacity.
        if (encoded->size() > mp3.capacity - mp3.size) {
            return Error{"编码失败: " + encode_error_name(-1)};
        }
        keep(*encoded);
    }
    auto flushed = encoder->flush();
    if (!flushed) return Error{flushed.error()};
    if (flushed->size() > mp3.capacity - mp3.size) {
        return Error{"刷新缓冲区失败: " + encode_error_name(-1)};
    }
    keep(*flushed);
    return mp3;
}

}  // namespace melodane
