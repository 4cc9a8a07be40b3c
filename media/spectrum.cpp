#include "media/spectrum.h"

#include "base/log.h"
#include "media/audio_text.h"
#include "media/fft.h"
#include "media/mp3_decoder.h"
#include "media/spectrum_report.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace melodane {
namespace {

constexpr float kSilencePeak = 0.001f;
constexpr float kTwoPi = 6.2831855f;
// After this many frames the decoder's guess at the stream's length is good enough to reserve by.
constexpr uint64_t kReserveAfterFrames = 16;

struct MonoSignal {
    std::vector<float> samples;
    // The largest absolute value among the samples.
    float peak = 0.0f;
    uint32_t sample_rate = 0;
    uint8_t channels = 0;
    uint64_t frames = 0;
};

// Mixes one frame down and appends it. Each mono sample is the sum, from zero and in channel
// order, of every channel's value over 32768, divided by the channel count; the common channel
// counts are written out so that the loop stays tight, with the same arithmetic.
void append_mixed(MonoSignal& signal, std::span<const int16_t> samples, size_t channels) {
    const size_t count = samples.size() / channels;
    const size_t old_size = signal.samples.size();
    signal.samples.resize(old_size + count);
    float* out = signal.samples.data() + old_size;
    const int16_t* in = samples.data();
    if (channels == 1) {
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) / 32768.0f;
    } else if (channels == 2) {
        for (size_t i = 0; i < count; ++i) {
            const float left = static_cast<float>(in[2 * i]) / 32768.0f;
            const float right = static_cast<float>(in[2 * i + 1]) / 32768.0f;
            out[i] = (left + right) / 2.0f;
        }
    } else {
        const float divisor = static_cast<float>(channels);
        for (size_t i = 0; i < count; ++i) {
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c) {
                sum += static_cast<float>(in[i * channels + c]) / 32768.0f;
            }
            out[i] = sum / divisor;
        }
    }
    float peak = signal.peak;
    for (size_t i = 0; i < count; ++i) {
        const float magnitude = std::abs(out[i]);
        peak = magnitude > peak ? magnitude : peak;
    }
    signal.peak = peak;
}

// Each frame is mixed with its own channel count; the format left at the end is the last frame's.
Result<MonoSignal> decode_mono(const std::string& path) {
    MonoSignal signal;
    auto outcome = decode_mp3_file(path, [&signal](const Mp3Frame& frame) {
        signal.sample_rate = frame.sample_rate;
        signal.channels = frame.channels;
        if (frame.channels == 0) return;
        if (frame.index == kReserveAfterFrames) {
            // Memory reserved but never touched costs nothing, so the guess is rounded up.
            signal.samples.reserve(frame.estimated_values / frame.channels * 9 / 8);
        }
        append_mixed(signal, frame.samples, frame.channels);
    });
    if (!outcome) return Error{"无法打开音频文件: " + outcome.error()};
    if (outcome->stop != Mp3DecodeStop::EndOfData) {
        log_error_line("解码警告: " + outcome->message);
    }
    signal.frames = outcome->frames;
    return signal;
}

// The weights of the analysis window, worked out in 32-bit floats step by step: the angle
// (i * 2pi) / 255, its cosine, then (1 - cos) * 0.5. Both ends are zero.
std::array<float, kSpectrumBlock> hann_window() {
    std::array<float, kSpectrumBlock> window{};
    for (size_t i = 0; i < kSpectrumBlock; ++i) {
        const float angle =
            (static_cast<float>(i) * kTwoPi) / static_cast<float>(kSpectrumBlock - 1);
        window[i] = (1.0f - std::cos(angle)) * 0.5f;
    }
    return window;
}

std::vector<SpectrumFrame> analyse(std::span<const float> mono, uint32_t fps, uint64_t hop,
                                   uint64_t frame_count) {
    std::vector<SpectrumFrame> frames;
    frames.reserve(std::min<uint64_t>(frame_count, mono.size() / std::max<uint64_t>(hop, 1) + 1));
    const FftPlan plan(kSpectrumBlock);
    for (uint64_t m = 0; m < frame_count; ++m) {
        if (hop != 0 && m > std::numeric_limits<uint64_t>::max() / hop) break;
        const uint64_t start = m * hop;
        if (start >= mono.size()) break;
        SpectrumBlock block = hann_window_frame(start, mono);
        plan.forward(block);
        SpectrumFrame frame;
        frame.time = static_cast<double>(m) / static_cast<double>(fps);
        frame.data = spectrum_bins(block);
        if (m % 100 == 0) {
            log_line("[Spectrum] 帧 " + std::to_string(m) +
                     ": 频谱总和 = " + fixed_number(bin_sum(frame), 2));
        }
        frames.push_back(frame);
    }
    return frames;
}

}  // namespace

uint64_t saturating_u64(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    // 2^64 is exact as a double; anything at or above it does not fit.
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

SpectrumBlock hann_window_frame(uint64_t start, std::span<const float> mono) {
    static const std::array<float, kSpectrumBlock> window = hann_window();
    SpectrumBlock block{};
    for (size_t i = 0; i < kSpectrumBlock; ++i) {
        if (start >= mono.size() || i >= mono.size() - start) break;
        block[i] = {window[i] * mono[start + i], 0.0f};
    }
    return block;
}

std::array<float, kSpectrumBins> spectrum_bins(const SpectrumBlock& transformed) {
    std::array<float, kSpectrumBins> bins{};
    for (size_t k = 0; k < kSpectrumBins; ++k) {
        const float magnitude = std::hypot(transformed[k].real(), transformed[k].imag());
        const float level = (magnitude + magnitude) / static_cast<float>(kSpectrumBlock);
        // A comparison with not-a-number fails, so such a level becomes 1 as well.
        bins[k] = level < 1.0f ? level : 1.0f;
    }
    return bins;
}

float bin_sum(const SpectrumFrame& frame) {
    float sum = 0.0f;
    for (const float level : frame.data) sum += level;
    return sum;
}

float largest_bin(const SpectrumFrame& frame) {
    float largest = 0.0f;
    for (const float level : frame.data) largest = std::max(largest, level);
    return largest;
}

Result<SpectrumResult> compute_audio_spectrum_impl(const std::string& audio_path, uint32_t fps,
                                                   std::optional<double> duration_limit) {
    log_line("[Spectrum] 开始处理: " + audio_path);
    auto decoded = decode_mono(audio_path);
    if (!decoded) return Error{decoded.error()};
    const MonoSignal& signal = *decoded;
    log_line("[Spectrum] 解码完成: " + std::to_string(signal.frames) + " 帧, " +
             std::to_string(signal.samples.size()) + " 样本, " +
             std::to_string(signal.sample_rate) + " Hz, " + std::to_string(signal.channels) +
             " 声道");
    if (signal.samples.empty()) return Error{"音频数据为空"};

    const float peak = signal.peak;
    log_line("[Spectrum] 最大样本值: " + plain_float(peak));
    if (peak < kSilencePeak) return Error{"音频数据为静音"};

    const double rate = signal.sample_rate;
    double duration = static_cast<double>(signal.samples.size()) / rate;
    if (duration_limit && *duration_limit < duration) duration = *duration_limit;
    const uint64_t hop = saturating_u64(rate / static_cast<double>(fps));
    const uint64_t frame_count = saturating_u64(duration * static_cast<double>(fps));
    log_line("[Spectrum] 时长: " + fixed_number(duration, 1) +
             "s, 帧数: " + std::to_string(frame_count) + ", 每帧样本: " + std::to_string(hop));
    // With more frames a second than samples, every frame would start at the first sample, and
    // the frame count, which grows with fps alone, would fill memory with copies of one frame.
    if (hop == 0) {
        return Error{"帧率过高: 每秒 " + std::to_string(fps) + " 帧超过采样率 " +
                     std::to_string(signal.sample_rate) + " Hz"};
    }

    SpectrumResult result;
    result.duration = duration;
    result.fps = fps;
    result.frames = analyse(signal.samples, fps, hop, frame_count);
    log_line("[Spectrum] 完成, 帧数: " + std::to_string(result.frames.size()) +
             ", 时长: " + fixed_number(duration, 1) + "s");

    const auto report =
        write_spectrum_report(spectrum_report_text(result, signal.sample_rate, peak));
    if (report) log_line("[Spectrum] 调试信息已保存到: " + report->string());
    return result;
}

}  // namespace melodane
