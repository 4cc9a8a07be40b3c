#include "media/mp4/compose.h"

#include "base/text.h"
#include "media/mp4/ffmpeg_outcome.h"
#include "media/mp4/media_io.h"
#include "media/mp4/text_forms.h"

#include <algorithm>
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

std::string audio_argument(const std::string& folder, const std::string& audio) {
    return canonical_or(audio_in_frames_folder(folder, audio), audio);
}

// The output is always made absolute against this program's working folder, where the song
// folder lies: left relative, FFmpeg would write it inside the frames folder that is removed
// once the video is made.
std::string output_argument(const std::string& output) {
    std::error_code error;
    const fs::path absolute = fs::weakly_canonical(fs::absolute(output, error), error);
    return error ? output : lossy_utf8(absolute.native());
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
    args.insert(args.end(),
                {"-pix_fmt", "yuv420p", "-movflags", "+faststart", "-shortest", std::move(output)});
    return args;
}

// FFmpeg writes the video under this name beside the final one, and the video takes its final
// name only once FFmpeg has succeeded: a failed or cut-short run would otherwise leave a broken
// file under the final name and destroy an earlier video of that name. The name is short and
// fixed per title (FNV-1a of the final name), so it fits wherever the final name fits, and two
// titles composed in one folder at the same time do not share it.
std::string scratch_name(const std::string& final_name) {
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : final_name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return ".composing-" + std::string(hex) + ".mp4";
}

// Moves the finished video over the final name; answers the system's error text on failure.
std::optional<std::string> move_into_place(const std::string& scratch, const std::string& output) {
    std::error_code error;
    fs::rename(fs::path(scratch), fs::path(output), error);
    if (!error) return std::nullopt;
    return error.message();
}

VideoResult answer_run(const RunResult& result, const std::string& folder,
                       const std::string& scratch, const std::string& output) {
    const auto* ended = std::get_if<RunEnded>(&result);
    if (ended != nullptr && !ended->standard_output.empty()) {
        log("FFmpeg stdout: " + lossy_utf8(ended->standard_output));
    }
    std::error_code ignored;
    if (ended != nullptr && ended->exit_code == 0) {
        if (const std::optional<std::string> reason = move_into_place(scratch, output)) {
            log("保存视频失败: " + *reason);
            fs::remove(fs::path(scratch), ignored);
            return VideoResult::failed("保存视频失败: " + *reason);
        }
    } else {
        fs::remove(fs::path(scratch), ignored);
    }
    VideoResult answer =
        ffmpeg_outcome(result,
                       {[](const std::string& reason) { log("执行 FFmpeg 失败: " + reason); },
                        [](const std::string&, const std::string& error) {
                            const std::string tail = error_tail(error);
                            log("FFmpeg 错误: " + tail);
                            return "FFmpeg 错误: " + tail;
                        },
                        std::string(kTag) + "视频合成成功: ", "视频生成成功"},
                       output);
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
                                           const FfmpegPlaces& places) {
    log_request(request);
    const std::string folder = join_path(request.song_folder, "frames");
    if (!path_exists(folder)) return VideoResult::failed("帧目录不存在");
    const size_t count = count_entries(folder);
    log("帧文件数量: " + std::to_string(count));
    if (count == 0) return VideoResult::failed("没有找到帧文件");
    if (const std::optional<std::string> first = log_listing(folder)) check_first_frame(*first);
    // A missing audio still goes to FFmpeg, whose run tells what became of it.
    if (auto problem = ffmpeg_input_problem(audio_in_frames_folder(folder, request.audio_path))) {
        return VideoResult::failed("无法打开音频文件: " + *problem);
    }

    const std::string final_name = fitted_file_name(file_name_title(request.title), ".mp4");
    const std::string output = lossy_utf8(join_path(request.song_folder, final_name));
    const std::string scratch =
        lossy_utf8(join_path(request.song_folder, scratch_name(final_name)));
    const std::optional<std::string> program = find_ffmpeg(FfmpegList::A, places).program;
    if (!program) {
        remove_frames(folder, false);
        return VideoResult::failed("未找到 FFmpeg");
    }
    log("使用 FFmpeg: " + *program);

    std::string audio = audio_argument(folder, request.audio_path);
    std::string output_arg = output_argument(scratch);
    log("当前目录: " + quoted_text(folder));
    log("音频路径: " + audio);
    log("输出路径: " + output_arg);

    const RunResult result = run_ffmpeg(
        {*program, encode_arguments(request, std::move(audio), std::move(output_arg)), folder, {}});
    return answer_run(result, folder, scratch, output);
}

}  // namespace melodane
