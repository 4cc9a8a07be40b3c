#include "media/mp3_encoder.h"

#include "base/log.h"
#include "files/file_io.h"
#include "media/audio_text.h"
#include "media/lame_encoder.h"
#include "media/mp3_decoder.h"

#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace melodane {
namespace {

// After this many frames the decoder's guess at the stream's length is good enough to reserve by.
constexpr uint64_t kReserveAfterFrames = 16;

std::string system_text(int error) {
    return std::generic_category().message(error);
}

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
    if (!outcome) return Error{"打开文件失败: " + outcome.error()};
    if (outcome->stop == Mp3DecodeStop::ReadError) {
        return Error{"解码错误: Io(" + outcome->message + ")"};
    }
    if (outcome->stop == Mp3DecodeStop::DecoderError) return Error{"解码错误: " + outcome->message};
    if (pcm.samples.empty()) return Error{"解码失败: PCM 数据为空"};
    return pcm;
}

// Creates or truncates the file and writes the bytes; the error is the system's text.
Status write_file(const std::string& path, std::span<const unsigned char> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Error{system_text(errno)};
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            const int error = errno;
            ::close(fd);
            return Error{system_text(error)};
        }
        done += static_cast<size_t>(wrote);
    }
    if (::close(fd) != 0) return Error{system_text(errno)};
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
        return Error{"重命名文件失败: " + system_text(error)};
    }
    return success();
}

Json result_data(const std::string& input_path, const std::string& output_path, const Pcm& pcm) {
    struct stat info {};
    const uint64_t size =
        ::stat(output_path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    return Json{{"bitrate", "320kbps"},       {"channels", pcm.channels},
                {"file_size", size},          {"input_path", input_path},
                {"output_path", output_path}, {"sample_rate", pcm.sample_rate}};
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

    auto pcm = decode_pcm(input_path);
    if (!pcm) return failure(pcm.error());
    log_line("✅ 解码完成: " + std::to_string(pcm->samples.size()) + " 采样点, " +
             std::to_string(pcm->sample_rate) + " Hz, " + std::to_string(pcm->channels) + " 声道");

    auto mp3 = encode_mp3_320kbps(pcm->samples, pcm->sample_rate, pcm->channels);
    if (!mp3) return failure(mp3.error());
    log_line("✅ 编码完成: " + std::to_string(mp3->size) + " 字节");
    // The PCM is no longer needed; its memory goes back before the file is written.
    std::vector<int16_t>().swap(pcm->samples);

    const bool replaces_input = !output_path || same_file(*output_path, input_path);
    if (auto stored = store_result(mp3->bytes(), destination, replaces_input); !stored) {
        return failure(stored.error());
    }
    return {"ok", result_data(input_path, destination, *pcm)};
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
