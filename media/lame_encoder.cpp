#include "media/lame_encoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace melodane {
namespace {

constexpr int kBitRate = 320;
constexpr int kBestQuality = 0;
constexpr size_t kBufferReserve = 7200;
constexpr size_t kFrameSamples = 1152;
// Frames' worth of samples handed to LAME per call.
constexpr size_t kRunFrames = 64;

struct LameDeleter {
    void operator()(lame_global_flags* flags) const { lame_close(flags); }
};
using LameHandle = std::unique_ptr<lame_global_flags, LameDeleter>;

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

Result<LameHandle> create_encoder(uint32_t sample_rate, uint8_t channels) {
    LameHandle lame(lame_init());
    if (!lame) return Error{"创建编码器失败"};
    lame_global_flags* gf = lame.get();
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
    if (int code = lame_init_params(gf); code < 0) {
        return Error{"初始化编码器失败: " + setup_error_name(code)};
    }
    return lame;
}

}  // namespace

namespace {

// Room left in the buffer as LAME counts it.
int room_after(const Mp3Bytes& mp3) {
    return static_cast<int>(std::min<size_t>(mp3.capacity - mp3.size, INT_MAX));
}

// Hands one run of samples to LAME, writing behind what the buffer already holds. Returns the
// byte count or LAME's negative code.
int encode_run(lame_global_flags* lame, std::span<const int16_t> run, uint8_t channels,
               const Mp3Bytes& mp3) {
    // LAME reads a size of 0 as "no limit", so a full buffer must not reach it as 0.
    if (mp3.size >= mp3.capacity) return -1;
    unsigned char* out = mp3.data.get() + mp3.size;
    if (channels == 2) {
        // LAME reads the samples only; its interface just lacks the const.
        return lame_encode_buffer_interleaved(lame, const_cast<short*>(run.data()),
                                              static_cast<int>(run.size() / 2), out,
                                              room_after(mp3));
    }
    return lame_encode_buffer(lame, run.data(), run.data(), static_cast<int>(run.size()), out,
                              room_after(mp3));
}

}  // namespace

Result<Mp3Bytes> encode_mp3_320kbps(std::span<const int16_t> pcm, uint32_t sample_rate,
                                    uint8_t channels) {
    auto lame = create_encoder(sample_rate, channels);
    if (!lame) return Error{lame.error()};
    const size_t values = pcm.size();
    Mp3Bytes mp3;
    mp3.capacity = values + (values + 3) / 4 + kBufferReserve;
    mp3.data.reset(new unsigned char[mp3.capacity]);
    // The samples go in runs rather than all at once: LAME copies what it is given into buffers
    // of its own, so a whole song at once would double the memory, and short runs stay in cache.
    // The stream it writes is the same either way.
    const size_t run_values = kRunFrames * kFrameSamples * channels;
    for (size_t start = 0; start < values; start += run_values) {
        const auto run = pcm.subspan(start, std::min(run_values, values - start));
        const int encoded = encode_run(lame->get(), run, channels, mp3);
        if (encoded < 0) return Error{"编码失败: " + encode_error_name(encoded)};
        mp3.size += static_cast<size_t>(encoded);
    }
    if (mp3.size >= mp3.capacity) return Error{"刷新缓冲区失败: " + encode_error_name(-1)};
    // The final flush also encodes the samples that LAME still holds back, padding the last
    // frame, so the end of the audio is kept.
    const int flushed = lame_encode_flush(lame->get(), mp3.data.get() + mp3.size, room_after(mp3));
    if (flushed < 0) return Error{"刷新缓冲区失败: " + encode_error_name(flushed)};
    mp3.size += static_cast<size_t>(flushed);
    return mp3;
}

}  // namespace melodane
