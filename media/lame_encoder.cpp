#include "media/lame_encoder.h"

#include <lame/lame.h>

#include <climits>
#include <memory>
#include <string>

namespace melodane {
namespace {

constexpr int kBitRate = 320;
constexpr int kBestQuality = 0;
constexpr size_t kBufferReserve = 7200;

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

Result<std::vector<unsigned char>> encode_mp3_320kbps(std::span<const int16_t> pcm,
                                                      uint32_t sample_rate, uint8_t channels) {
    auto lame = create_encoder(sample_rate, channels);
    if (!lame) return Error{lame.error()};
    const size_t values = pcm.size();
    const size_t buffer_size = values + (values + 3) / 4 + kBufferReserve;
    const size_t per_channel = channels == 2 ? values / 2 : values;
    // LAME counts in int; a buffer beyond that range cannot be handed over whole.
    if (buffer_size > INT_MAX || per_channel > INT_MAX) {
        return Error{"编码失败: " + encode_error_name(-1)};
    }
    std::vector<unsigned char> mp3(buffer_size);
    int encoded = 0;
    if (channels == 2) {
        // LAME reads the samples only; its interface just lacks the const.
        encoded = lame_encode_buffer_interleaved(lame->get(), const_cast<short*>(pcm.data()),
                                                 static_cast<int>(per_channel), mp3.data(),
                                                 static_cast<int>(buffer_size));
    } else {
        encoded =
            lame_encode_buffer(lame->get(), pcm.data(), pcm.data(), static_cast<int>(per_channel),
                               mp3.data(), static_cast<int>(buffer_size));
    }
    if (encoded < 0) return Error{"编码失败: " + encode_error_name(encoded)};
    const size_t used = static_cast<size_t>(encoded);
    // LAME reads a size of 0 as "no limit", so a full buffer must not reach it as 0.
    if (used >= buffer_size) return Error{"刷新缓冲区失败: " + encode_error_name(-1)};
    // The final flush also encodes the samples that LAME still holds back, padding the last
    // frame, so the end of the audio is kept.
    const int flushed = lame_encode_flush(lame->get(), mp3.data() + used,
                                                static_cast<int>(buffer_size - used));
    if (flushed < 0) return Error{"刷新缓冲区失败: " + encode_error_name(flushed)};
    mp3.resize(used + static_cast<size_t>(flushed));
    return mp3;
}

}  // namespace melodane
