#include "media/spectrum.h"

#include "base/log.h"
#include "media/audio_text.h"
#include "media/block_pipe.h"
#include "media/mp3_decoder.h"
#include "media/spectrum_report.h"
#include "media/spectrum_stream.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace melodane {
namespace {

constexpr float kSilencePeak = 0.001f;
constexpr float kTwoPi = 6.2831855f;
// After this many frames the decoder's guess at the stream's length is good enough to reserve by.
constexpr uint64_t kReserveAfterFrames = 16;
// Mono samples handed from decoding to the analysis at a time, and how many such blocks may wait.
constexpr size_t kMonoBlock = size_t{1} << 16;
constexpr size_t kPipeDepth = 8;

// Mixes one frame down into `out`, which has room for its samples. Each mono sample is the sum,
// from zero and in channel order, of every channel's value over 32768, divided by the channel
// count; the common channel counts are written out so that the loop stays tight, with the same
// arithmetic.
void mix_into(float* out, std::span<const int16_t> samples, size_t channels) {
    const size_t count = samples.size() / channels;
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
}

// How decoding went; the format is the last frame's.
struct Decoded {
    uint64_t frames = 0;
    uint32_t sample_rate = 0;
    uint8_t channels = 0;
    // Why decoding stopped before the end, if it did.
    std::optional<std::string> warning;
    bool rates_differ = false;
};

struct Analysis {
    Decoded decoded;
    // Absent when no frame gave samples.
    std::optional<SpectrumStream> stream;
};

Result<Decoded> decoded_from(const Result<Mp3DecodeOutcome>& outcome, Decoded decoded) {
    if (!outcome) return Error{"无法打开音频文件: " + outcome.error()};
    if (outcome->stop != Mp3DecodeStop::EndOfData) decoded.warning = outcome->message;
    decoded.frames = outcome->frames;
    return decoded;
}

// A run of mono samples on its way to the analysis. The buffer is left uninitialised: every
// sample in it is written by the mix before it is read.
struct MonoBlock {
    std::unique_ptr<float[]> samples;
    size_t size = 0;
    size_t capacity = 0;
    // The decoder's guess at the length of the whole signal, once it has one.
    uint64_t expected_samples = 0;
};

// Decodes on this thread while a second one analyses what is decoded so far. The analysis takes
// the first frame's sample rate; when a later frame has another, the result is marked so that
// it can be worked out again at the last frame's rate.
Result<Analysis> analyse_streamed(const std::string& path, uint32_t fps,
                                  std::optional<double> duration_limit) {
    Analysis analysis;
    BlockPipe<MonoBlock> pipe(kPipeDepth);
    std::exception_ptr failure;
    std::thread worker;
    const auto stop_worker = [&] {
        pipe.close();
        if (worker.joinable()) worker.join();
    };
    struct Joiner {
        const decltype(stop_worker)& stop;
        ~Joiner() { stop(); }
    } joiner{stop_worker};
    const auto start_worker = [&](uint32_t rate) {
        analysis.stream.emplace(rate, fps, duration_limit);
        worker = std::thread([&pipe, &failure, &stream = *analysis.stream] {
            // A failure (out of memory) is handed to the decoding thread, and the blocks are
            // still taken so that decoding never waits for room that would not come.
            const auto attempt = [&failure](const auto& step) {
                if (failure) return;
                try {
                    step();
                } catch (...) {
                    failure = std::current_exception();
                }
            };
            while (auto block = pipe.receive()) {
                attempt([&] {
                    if (block->expected_samples != 0) {
                        stream.expect_samples(block->expected_samples);
                    }
                    stream.add({block->samples.get(), block->size});
                });
                block->size = 0;
                block->expected_samples = 0;
                pipe.give_back(std::move(*block));
            }
            attempt([&] { stream.finish(); });
        });
    };
    MonoBlock block;
    const auto send = [&] {
        if (block.size == 0) return;
        pipe.send(std::move(block));
        block = pipe.take_empty();
    };
    Decoded& decoded = analysis.decoded;
    auto outcome = decode_mp3_file(path, [&](const Mp3Frame& frame) {
        if (frame.index == 0) start_worker(frame.sample_rate);
        if (frame.index != 0 && frame.sample_rate != decoded.sample_rate) {
            decoded.rates_differ = true;
        }
        decoded.sample_rate = frame.sample_rate;
        decoded.channels = frame.channels;
        if (frame.channels == 0 || decoded.rates_differ) return;
        const size_t count = frame.samples.size() / frame.channels;
        if (block.capacity - block.size < count) {
            send();
            if (block.capacity < count) {
                block.capacity = std::max(kMonoBlock, count);
                block.samples = std::make_unique_for_overwrite<float[]>(block.capacity);
            }
        }
        if (frame.index == kReserveAfterFrames) {
            block.expected_samples = frame.estimated_values / frame.channels;
        }
        mix_into(block.samples.get() + block.size, frame.samples, frame.channels);
        block.size += count;
    });
    send();
    stop_worker();
    if (failure) std::rethrow_exception(failure);
    auto result = decoded_from(outcome, decoded);
    if (!result) return Error{result.error()};
    analysis.decoded = *result;
    return analysis;
}

// Decodes the whole file first and then analyses it at the last frame's sample rate.
Result<Analysis> analyse_whole(const std::string& path, uint32_t fps,
                               std::optional<double> duration_limit) {
    Decoded decoded;
    std::vector<float> mono;
    auto outcome = decode_mp3_file(path, [&](const Mp3Frame& frame) {
        decoded.sample_rate = frame.sample_rate;
        decoded.channels = frame.channels;
        if (frame.channels == 0) return;
        const size_t count = frame.samples.size() / frame.channels;
        mono.resize(mono.size() + count);
        mix_into(mono.data() + mono.size() - count, frame.samples, frame.channels);
    });
    auto result = decoded_from(outcome, decoded);
    if (!result) return Error{result.error()};
    Analysis analysis;
    analysis.decoded = *result;
    analysis.stream.emplace(analysis.decoded.sample_rate, fps, duration_limit);
    analysis.stream->add(mono);
    analysis.stream->finish();
    return analysis;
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

Result<std::string> compute_audio_spectrum_impl(const std::string& audio_path, uint32_t fps,
                                                std::optional<double> duration_limit) {
    log_line("[Spectrum] 开始处理: " + audio_path);
    auto analysed = analyse_streamed(audio_path, fps, duration_limit);
    if (analysed && analysed->decoded.rates_differ) {
        analysed = analyse_whole(audio_path, fps, duration_limit);
    }
    if (!analysed) return Error{analysed.error()};
    const Decoded& decoded = analysed->decoded;
    if (decoded.warning) log_error_line("解码警告: " + *decoded.warning);
    const uint64_t samples = analysed->stream ? analysed->stream->sample_count() : 0;
    log_line("[Spectrum] 解码完成: " + std::to_string(decoded.frames) + " 帧, " +
             std::to_string(samples) + " 样本, " + std::to_string(decoded.sample_rate) + " Hz, " +
             std::to_string(decoded.channels) + " 声道");
    if (samples == 0) return Error{"音频数据为空"};
    SpectrumStream& stream = *analysed->stream;

    const float peak = stream.peak();
    log_line("[Spectrum] 最大样本值: " + plain_float(peak));
    if (peak < kSilencePeak) return Error{"音频数据为静音"};

    const double rate = decoded.sample_rate;
    double duration = static_cast<double>(samples) / rate;
    if (duration_limit && *duration_limit < duration) duration = *duration_limit;
    const uint64_t hop = saturating_u64(rate / static_cast<double>(fps));
    const uint64_t frame_count = saturating_u64(duration * static_cast<double>(fps));
    log_line("[Spectrum] 时长: " + fixed_number(duration, 1) +
             "s, 帧数: " + std::to_string(frame_count) + ", 每帧样本: " + std::to_string(hop));
    // With more frames a second than samples, every frame would start at the first sample, and
    // the frame count, which grows with fps alone, would fill memory with copies of one frame.
    if (hop == 0) {
        return Error{"帧率过高: 每秒 " + std::to_string(fps) + " 帧超过采样率 " +
                     std::to_string(decoded.sample_rate) + " Hz"};
    }

    const size_t count = std::min<uint64_t>(frame_count, stream.frame_count());
    std::vector<SpectrumFrame> first_frames = stream.take_first_frames();
    if (first_frames.size() > count) first_frames.resize(count);
    const std::vector<float>& sums = stream.hundredth_sums();
    for (size_t i = 0; i < sums.size() && i * 100 < count; ++i) {
        log_line("[Spectrum] 帧 " + std::to_string(i * 100) +
                 ": 频谱总和 = " + fixed_number(sums[i], 2));
    }
    std::string answer = stream.take_answer(count, spectrum_json_head(duration, fps));
    log_line("[Spectrum] 完成, 帧数: " + std::to_string(count) +
             ", 时长: " + fixed_number(duration, 1) + "s");

    const auto report = write_spectrum_report(
        spectrum_report_text(first_frames, count, duration, decoded.sample_rate, peak));
    if (report) log_line("[Spectrum] 调试信息已保存到: " + report->string());
    return answer;
}

}  // namespace melodane
