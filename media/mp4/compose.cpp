#include "media/mp4/compose.h"

#include "base/text.h"
#include "media/mp4/ffmpeg_outcome.h"
#include "media/mp4/media_io.h"
#include "media/mp4/scratch_video.h"
#include "media/mp4/song_folder_lock.h"
#include "media/mp4/text_forms.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace melodane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "🎬 [ComposeVideo] ";
constexpr size_t kTailBytes = 800;

void log(std::string_view text) {
    log_line(std::string(kTag) + std::string(text));
}

void log_request(const ComposeRequest& r) {
    log("开始合成视频");
    log("目录: " + r.song_folder);
    log("标题: " + r.title);
    log("音频: " + r.audio_path);
    log("FPS: " + std::to_string(r.fps));
    log("总帧数: " + std::to_string(r.total_frames.value_or(0)));
}

size_t count_entries(const std::string& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    size_t count = 0;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) ++count;
    return count;
}

// Logs the first five entries in byte order of their names and returns the first one's path.
std::optional<std::string> log_listing(const std::string& folder) {
    log("帧文件列表:");
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    std::vector<fs::path> entries;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    for (size_t i = 0; i < entries.size() && i < 5; ++i) {
        std::error_code size_error;
        const uintmax_t size =
            fs::is_regular_file(entries[i], size_error) ? fs::file_size(entries[i], size_error) : 0;
        log_line("  - " + lossy_utf8(entries[i].filename().native()) + " (" +
                 std::to_string(size_error ? 0 : size) + " bytes)");
    }
    log_line("  - ... 共 " + std::to_string(entries.size()) + " 个文件");
    if (entries.empty()) return std::nullopt;
    return entries.front().native();
}

void check_first_frame(const std::string& path) {
    Result<std::string> bytes = read_file_bytes(path);
    if (!bytes) return log("读取第一帧失败: " + bytes.error());
    std::string shown = "[";
    for (size_t i = 0; i < bytes->size() && i < 10; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>((*bytes)[i]));
        shown += (i > 0 ? ", " : "") + std::string(hex);
    }
    log("第一帧前10字节: " + shown + "]");
    if (bytes->size() < 3) return;
    const auto b0 = static_cast<unsigned char>((*bytes)[0]);
    const auto b1 = static_cast<unsigned char>((*bytes)[1]);
    if (b0 == 0x89 && b1 == 0x50) return log("第一帧是有效的 PNG");
    if (b0 == 0xFF && b1 == 0xD8) return log("第一帧是有效的 JPEG");
    log("第一帧格式未知");
}

// The canonical form of an existing path, else the path as given.
std::string canonical_or(const fs::path& path, const std::string& fallback) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    return error ? fallback : lossy_utf8(canonical.native());
}

// FFmpeg runs inside the frames folder, so a relative audio path is read from there, as FFmpeg
// itself would read it.
fs::path audio_in_frames_folder(const std::string& folder, const std::string& audio) {
    const fs::path path(audio);
    return path.is_absolute() ? path : fs::path(folder) / path;
}

// The audio always reaches FFmpeg as an absolute path, which FFmpeg reads as a local file and
// never as a protocol: a text such as "tcp://host:port?listen=1", "http://…" or "file:<FIFO>"
// names a file inside the frames folder that does not exist, and FFmpeg's own error answers.
std::string audio_argument(const std::string& folder, const std::string& audio) {
    const fs::path path = audio_in_frames_folder(folder, audio);
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return canonical_or(path, error ? path.native() : absolute.native());
}

// The output is always made absolute against this program's working folder, where the song
// folder lies: left relative, FFmpeg would write it inside the frames folder that is removed
// once the video is made.
std::string output_argument(const std::string& output) {
    std::error_code error;
    const fs::path absolute = fs::weakly_canonical(fs::absolute(output, error), error);
    return error ? output : absolute.native();
}

// The names FFmpeg reads through "frame_%05d.jpg": "frame_", a number of at least five digits
// without further leading zeros, ".jpg".
bool is_frame_name(std::string_view name) {
    if (!name.starts_with("frame_") || !name.ends_with(".jpg")) return false;
    const std::string_view digits = name.substr(6, name.size() - 10);
    if (digits.size() < 5 || (digits.size() > 5 && digits.front() == '0')) return false;
    return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Why the frames cannot be handed to FFmpeg, or nothing: each entry that FFmpeg will read must be
// a regular file once links are followed, since a FIFO or a device there would hold FFmpeg for
// ever and a folder or a dangling link would end the video early. Other entries are not read.
std::optional<std::string> frame_entry_problem(const std::string& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().native();
        if (!is_frame_name(name)) continue;
        struct stat info {};
        std::string reason;
        if (::stat(it->path().c_str(), &info) != 0) {
            reason = system_error_text(errno);
        } else if (S_ISDIR(info.st_mode)) {
            reason = system_error_text(EISDIR);
        } else if (!S_ISREG(info.st_mode)) {
            reason = "Not a regular file";
        } else {
            continue;
        }
        return "无法读取帧文件 " + lossy_utf8(name) + ": " + reason;
    }
    return std::nullopt;
}

void remove_frames(const std::string& folder, bool log_failure) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (error && log_failure) log("清理帧目录失败: " + error.message());
}

std::vector<std::string> encode_arguments(const ComposeRequest& r, std::string audio,
                                          std::string output) {
    // Copying the audio suits MP3; WAV holds PCM, which MP4 cannot carry, so it is encoded.
    const bool copy = lower_extension(r.audio_path).value_or("") != "wav";
    std::vector<std::string> args{"-y",
                                  "-framerate",
                                  std::to_string(r.fps),
                                  "-i",
                                  "frame_%05d.jpg",
                                  "-i",
                                  std::move(audio),
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "slow",
                                  "-crf",
                                  "18"};
    if (copy) {
        args.insert(args.end(), {"-c:a", "copy"});
    } else {
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "320k"});
    }
    // The scratch file's name has no ".mp4", so the format is named.
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-movflags", "+faststart", "-shortest", "-f",
                             "mp4", std::move(output)});
    return args;
}

VideoResult answer_run(const RunResult& result, const std::string& folder, ScratchVideo& scratch,
                       std::chrono::seconds stall_limit, const std::string& output) {
    const auto* ended = std::get_if<RunEnded>(&result);
    if (ended != nullptr && !ended->standard_output.empty()) {
        log("FFmpeg stdout: " + lossy_utf8(ended->standard_output));
    }
    VideoResult answer = ffmpeg_outcome(
        result,
        {[](const std::string& reason) { log("执行 FFmpeg 失败: " + reason); },
         [](const std::string&, const std::string& error) {
             const std::string tail = error_tail(error);
             log("FFmpeg 错误: " + tail);
             return "FFmpeg 错误: " + tail;
         },
         [](const std::string& error) { return error_tail(error); },
         [](const std::string&, const std::string&, const std::string& message) { log(message); },
         std::string(kTag) + "视频合成成功: ", "视频生成成功"},
        scratch, stall_limit, output);
    if (answer.success) remove_frames(folder, true);
    return answer;
}

}  // namespace

std::string error_tail(std::string_view text) {
    if (text.size() <= kTailBytes) return std::string(text);
    size_t start = text.size() - kTailBytes;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return "..." + std::string(text.substr(start));
}

VideoResult compose_video_from_frames_impl(const ComposeRequest& request,
                                           const FfmpegPlaces& places,
                                           std::chrono::seconds stall_limit) {
    log_request(request);
    // Held to the end: a second composition of the folder then finds the frames that this one's
    // success removed gone, instead of having them vanish under its FFmpeg.
    const SongFolderLock hold(request.song_folder);
    const std::string folder = join_path(request.song_folder, "frames");
    if (!path_exists(folder)) return VideoResult::failed("帧目录不存在");
    const size_t count = count_entries(folder);
    log("帧文件数量: " + std::to_string(count));
    if (count == 0) return VideoResult::failed("没有找到帧文件");
    if (const std::optional<std::string> first = log_listing(folder)) check_first_frame(*first);
    if (std::optional<std::string> problem = frame_entry_problem(folder)) {
        log(*problem);
        return VideoResult::failed(*problem);
    }
    // A missing audio still goes to FFmpeg, whose run tells what became of it.
    if (auto problem = ffmpeg_input_problem(audio_in_frames_folder(folder, request.audio_path))) {
        return VideoResult::failed("无法打开音频文件: " + *problem);
    }

    const std::string final_name = fitted_file_name(file_name_title(request.title), ".mp4");
    // The system would cut the name at a NUL and write over another file of the folder.
    if (std::optional<std::string> problem = file_name_problem(final_name)) {
        return VideoResult::failed(*problem);
    }
    const std::string output = lossy_utf8(join_path(request.song_folder, final_name));
    const std::optional<std::string> program = find_ffmpeg(FfmpegList::A, places).program;
    if (!program) {
        remove_frames(folder, false);
        return VideoResult::failed("未找到 FFmpeg");
    }
    log("使用 FFmpeg: " + *program);
    Result<ScratchVideo> scratch = ScratchVideo::create(join_path(request.song_folder, final_name));
    if (!scratch) {
        log("保存视频失败: " + scratch.error());
        return VideoResult::failed("保存视频失败: " + scratch.error());
    }

    std::string audio = audio_argument(folder, request.audio_path);
    std::string output_arg = output_argument(scratch->path());
    log("当前目录: " + quoted_text(folder));
    log("音频路径: " + audio);
    log("输出路径: " + output_arg);

    RunRequest run{
        *program, encode_arguments(request, std::move(audio), std::move(output_arg)), folder, {}};
    run.stall_limit = stall_limit;
    return answer_run(run_ffmpeg(run), folder, *scratch, stall_limit, output);
}

}  // namespace melodane
