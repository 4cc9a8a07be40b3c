#include "media/mp3_encoder.h"

#include "base/log.h"
#include "base/text.h"
#include "files/file_io.h"
#include "media/audio_text.h"
#include "media/block_pipe.h"
#include "media/lame_encoder.h"
#include "media/mp3_decoder.h"
#include "media/mp3_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>

namespace melodane {
namespace {

// After this many frames the decoder's guess at the stream's length is good enough to reserve by.
constexpr uint64_t kReserveAfterFrames = 16;

ConvertResult failure(std::string message) {
    return {std::move(message), std::nullopt};
}

// The span of the path's last named component, ignoring trailing separators and "." components;
// empty when the path ends in no name (a root, ".", ".." or nothing).
std::string_view last_name(std::string_view path, size_t& start) {
    for (;;) {
        if (path.ends_with('/')) {
            path.remove_suffix(1);
        } else if (path.ends_with("/.")) {
            path.remove_suffix(2);
        } else {
            break;
        }
    }
    const size_t slash = path.rfind('/');
    start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = path.substr(start);
    if (name == "." || name == "..") return {};
    return name;
}

struct Pcm {
    std::vector<int16_t> samples;
    uint32_t sample_rate = 44100;
    uint8_t channels = 2;
};

// Why decoding gave nothing to encode, if it did not: the full message.
std::optional<std::string> decode_failure(const Result<Mp3DecodeOutcome>& outcome,
                                          uint64_t values) {
    if (!outcome) return "打开文件失败: " + outcome.error();
    if (outcome->stop == Mp3DecodeStop::ReadError) return "解码错误: Io(" + outcome->message + ")";
    if (outcome->stop == Mp3DecodeStop::DecoderError) return "解码错误: " + outcome->message;
    if (values == 0) return "解码失败: PCM 数据为空";
    return std::nullopt;
}

void print_decoded(uint64_t values, uint32_t sample_rate, uint8_t channels) {
    log_line("✅ 解码完成: " + std::to_string(values) + " 采样点, " + std::to_string(sample_rate) +
             " Hz, " + std::to_string(channels) + " 声道");
}

// The whole input as 16-bit PCM; the format is the last frame's. The error is the full message.
Result<Pcm> decode_pcm(const std::string& input_path) {
    Pcm pcm;
    auto outcome = decode_mp3_file(input_path, [&pcm](const Mp3Frame& frame) {
        if (frame.index == kReserveAfterFrames) {
            // Memory reserved but never touched costs nothing, so the guess is rounded up.
            pcm.samples.reserve(frame.estimated_values * 9 / 8);
        }
        pcm.samples.insert(pcm.samples.end(), frame.samples.begin(), frame.samples.end());
        pcm.sample_rate = frame.sample_rate;
        pcm.channels = frame.channels;
    });
    if (auto failed = decode_failure(outcome, pcm.samples.size())) return Error{*failed};
    return pcm;
}

// Creates or truncates the file and writes the bytes; the error is the system's text.
Status write_file(const std::string& path, std::span<const unsigned char> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Error{system_error_text(errno)};
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            const int error = errno;
            ::close(fd);
            return Error{system_error_text(error)};
        }
        done += static_cast<size_t>(wrote);
    }
    if (::close(fd) != 0) return Error{system_error_text(errno)};
    return success();
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Puts the encoded file at its destination. Replacing the input goes through a scratch file
// that is renamed over it in one step, so a failure at any point leaves the input whole.
Status store_result(std::span<const unsigned char> mp3, const std::string& destination,
                    bool replaces_input) {
    if (!replaces_input) {
        const std::string_view bytes(reinterpret_cast<const char*>(mp3.data()), mp3.size());
        if (auto written = write_file_bytes(destination, bytes); !written) {
            return Error{"保存文件失败: " + written.error()};
        }
        return success();
    }
    const std::string scratch = in_place_scratch_path(destination);
    if (auto written = write_file(scratch, mp3); !written) {
        ::unlink(scratch.c_str());
        return Error{"保存文件失败: " + written.error()};
    }
    if (std::rename(scratch.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        ::unlink(scratch.c_str());
        return Error{"重命名文件失败: " + system_error_text(error)};
    }
    return success();
}

Json result_data(const std::string& input_path, const std::string& output_path,
                 uint32_t sample_rate, uint8_t channels) {
    struct stat info {};
    const uint64_t size =
        ::stat(output_path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    return Json{{"bitrate", "320kbps"},       {"channels", channels},
                {"file_size", size},          {"input_path", input_path},
                {"output_path", output_path}, {"sample_rate", sample_rate}};
}

// How many runs of samples may wait for the encoder.
constexpr size_t kPipeDepth = 8;

// A run of samples on its way to the encoder, left uninitialised until the decoder fills it.
struct PcmRun {
    std::unique_ptr<int16_t[]> values;
    size_t size = 0;
};

// The encoding side of a streamed conversion, on a thread of its own: it takes runs from the
// pipe until the pipe closes, and keeps the first failure of each kind, so that the failures
// are answered in the order of the whole-buffer conversion (encoding before storing).
class EncodeSide {
  public:
    EncodeSide(BlockPipe<PcmRun>& pipe, OutputFile& output) : m_pipe(pipe), m_output(output) {}

    void start(uint32_t sample_rate, uint8_t channels) {
        m_thread = std::thread([this, sample_rate, channels] { run(sample_rate, channels); });
    }
    // Ends the thread once the runs sent so far are taken; with `abandon` they are not encoded.
    void finish(bool abandon) {
        m_abandoned = abandon;
        m_pipe.close();
        if (m_thread.joinable()) m_thread.join();
    }
    const std::optional<std::string>& error() const { return m_error; }
    uint64_t bytes() const { return m_bytes; }

  private:
    void run(uint32_t sample_rate, uint8_t channels) {
        auto encoder = Mp3StreamEncoder::create(sample_rate, channels);
        if (!encoder) m_error = encoder.error();
        while (auto run = m_pipe.receive()) {
            if (!m_error && !m_abandoned) {
                keep(encoder->encode({run->values.get(), run->size}));
            }
            run->size = 0;
            m_pipe.give_back(std::move(*run));
        }
        if (!m_error && !m_abandoned) keep(encoder->flush());
    }

    void keep(const Result<std::span<const unsigned char>>& encoded) {
        if (!encoded) {
            m_error = encoded.error();
            return;
        }
        m_bytes += encoded->size();
        m_output.write(*encoded);
    }

    BlockPipe<PcmRun>& m_pipe;
    OutputFile& m_output;
    std::thread m_thread;
    std::atomic<bool> m_abandoned = false;
    std::optional<std::string> m_error;
    uint64_t m_bytes = 0;
};

// The format of a conversion, the last frame's, as the whole-buffer conversion reports it.
struct Format {
    uint32_t sample_rate = 44100;
    uint8_t channels = 2;
};

struct Streamed {
    // The full failure message, when the conversion failed.
    std::optional<std::string> error;
    // A frame with another format than the first: the conversion is to be done again whole.
    bool formats_differ = false;
    Format format;
};

// Decodes on this thread while a second one encodes and writes, so that the two overlap and at
// most a few runs of samples are held at a time. The runs are cut exactly as the whole-buffer
// encode cuts them, so the bytes are the same.
Streamed convert_streamed(const std::string& input_path, OutputFile& output) {
    BlockPipe<PcmRun> pipe(kPipeDepth);
    EncodeSide encoder(pipe, output);
    struct Abandon {
        EncodeSide& encoder;
        ~Abandon() { encoder.finish(true); }
    } abandon{encoder};
    Streamed streamed;
    std::optional<Format> first;
    uint64_t values = 0;
    size_t run_values = 0;
    PcmRun run;
    const auto send = [&] {
        if (run.size == 0) return;
        pipe.send(std::move(run));
        run = pipe.take_empty();
    };
    auto outcome = decode_mp3_file(input_path, [&](const Mp3Frame& frame) {
        streamed.format = {frame.sample_rate, frame.channels};
        values += frame.samples.size();
        if (!first) {
            first = streamed.format;
            run_values = Mp3StreamEncoder::run_values(frame.channels);
            encoder.start(frame.sample_rate, frame.channels);
        } else if (first->sample_rate != frame.sample_rate || first->channels != frame.channels) {
            streamed.formats_differ = true;
        }
        if (streamed.formats_differ || run_values == 0) return;
        for (auto rest = frame.samples; !rest.empty();) {
            if (!run.values) run.values = std::make_unique_for_overwrite<int16_t[]>(run_values);
            const size_t count = std::min(rest.size(), run_values - run.size);
            std::copy_n(rest.data(), count, run.values.get() + run.size);
            run.size += count;
            rest = rest.subspan(count);
            if (run.size == run_values) send();
        }
    });
    if (auto failed = decode_failure(outcome, values)) {
        streamed.error = *failed;
        return streamed;
    }
    if (streamed.formats_differ) return streamed;
    print_decoded(values, streamed.format.sample_rate, streamed.format.channels);
    send();
    encoder.finish(false);
    if (encoder.error()) {
        streamed.error = *encoder.error();
        return streamed;
    }
    log_line("✅ 编码完成: " + std::to_string(encoder.bytes()) + " 字节");
    if (auto stored = output.store(); !stored) streamed.error = stored.error();
    return streamed;
}

// Decodes the whole input and then encodes it, for a stream whose format changes on the way.
ConvertResult convert_whole(const std::string& input_path, const std::string& destination,
                            bool replaces_input) {
    auto pcm = decode_pcm(input_path);
    if (!pcm) return failure(pcm.error());
    print_decoded(pcm->samples.size(), pcm->sample_rate, pcm->channels);

    auto mp3 = encode_mp3_320kbps(pcm->samples, pcm->sample_rate, pcm->channels);
    if (!mp3) return failure(mp3.error());
    log_line("✅ 编码完成: " + std::to_string(mp3->size) + " 字节");
    // The PCM is no longer needed; its memory goes back before the file is written.
    std::vector<int16_t>().swap(pcm->samples);

    if (auto stored = store_result(mp3->bytes(), destination, replaces_input); !stored) {
        return failure(stored.error());
    }
    return {"ok", result_data(input_path, destination, pcm->sample_rate, pcm->channels)};
}
}  // namespace

std::string in_place_scratch_path(const std::string& input_path) {
    size_t start = 0;
    const std::string_view name = last_name(input_path, start);
    if (name.empty()) return input_path + ".mp3.tmp";
    const size_t dot = name.rfind('.');
    const size_t stem = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    return input_path.substr(0, start + stem) + ".mp3.tmp";
}

std::string batch_output_path(const std::string& output_dir, const std::string& input_path) {
    size_t start = 0;
    const std::string_view name = last_name(input_path, start);
    return output_dir + "/" + (name.empty() ? std::string("output.mp3") : std::string(name));
}

ConvertResult convert_to_320kbps(const std::string& input_path,
                                 const std::optional<std::string>& output_path) {
    struct stat info {};
    if (::stat(input_path.c_str(), &info) != 0) return failure("输入文件不存在: " + input_path);
    const std::string target = output_path ? *output_path : in_place_scratch_path(input_path);
    const std::string destination = output_path ? *output_path : input_path;
    log_line("🎵 开始转换 MP3: " + input_path + " -> " + target);
    log_line("📊 目标码率: 320kbps, 质量: 最佳");

    const bool replaces_input = !output_path || same_file(*output_path, input_path);
    OutputFile output(destination, replaces_input);
    const Streamed streamed = convert_streamed(input_path, output);
    if (streamed.formats_differ) {
        output.discard();
        return convert_whole(input_path, destination, replaces_input);
    }
    if (streamed.error) return failure(*streamed.error);
    return {"ok", result_data(input_path, destination, streamed.format.sample_rate,
                              streamed.format.channels)};
}

std::vector<ConvertResult> batch_convert_to_320kbps(const std::vector<std::string>& input_paths,
                                                    const std::optional<std::string>& output_dir) {
    std::vector<ConvertResult> results;
    results.reserve(input_paths.size());
    for (const std::string& input : input_paths) {
        std::optional<std::string> output;
        if (output_dir) output = batch_output_path(*output_dir, input);
        results.push_back(convert_to_320kbps(input, output));
    }
    return results;
}

}  // namespace melodane
