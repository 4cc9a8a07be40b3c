#include "media/mp4/convert.h"

#include "base/text.h"
#include "media/mp4/ffmpeg_outcome.h"
#include "media/mp4/media_io.h"
#include "media/mp4/scratch_video.h"
#include "media/mp4/text_forms.h"

namespace melodane {
namespace {

constexpr std::string_view kTag = "🎬 [Convert] ";

void log(std::string_view text) {
    log_line(std::string(kTag) + std::string(text));
}

void log_request(const ConvertRequest& r) {
    log("开始转换 WebM 到 MP4");
    log("WebM: " + r.webm_path);
    log("音频: " + optional_form(r.audio_path));
    log("输出目录: " + r.output_folder);
    log("标题: " + r.title);
    log("CRF: " + optional_form(r.crf));
    log("Preset: " + optional_form(r.preset));
}

// Adds the separate audio file and its codec. MP3 is copied as it is; everything else, WAV
// included, is encoded as AAC, since the MP4 muxer takes no PCM stream.
void add_audio(std::vector<std::string>& args, const std::optional<std::string>& audio_path) {
    if (!audio_path) return;
    if (!path_exists(*audio_path)) {
        log("音频文件不存在，使用 WebM 内置音频");
        return;
    }
    log("使用音频文件: " + *audio_path);
    args.insert(args.end(), {"-i", *audio_path, "-map", "0:v", "-map", "1:a"});
    const std::string extension = lower_extension(*audio_path).value_or("");
    if (extension == "mp3") {
        log("检测到 MP3 音频，直接复制");
        args.insert(args.end(), {"-c:a", "copy"});
        return;
    }
    log("检测到 " + extension + " 音频，转码为 AAC");
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "320k"});
}

}  // namespace

VideoResult convert_video_to_mp4_impl(const ConvertRequest& request, const FfmpegPlaces& places,
                                      std::chrono::seconds stall_limit) {
    log_request(request);
    if (!path_exists(request.webm_path)) {
        return VideoResult::failed("WebM 文件不存在: " + request.webm_path);
    }
    if (auto problem = ffmpeg_input_problem(request.webm_path)) {
        return VideoResult::failed("无法打开 WebM 文件: " + *problem);
    }
    if (request.audio_path) {
        if (auto problem = ffmpeg_input_problem(*request.audio_path)) {
            return VideoResult::failed("无法打开音频文件: " + *problem);
        }
    }
    const std::optional<std::string> program = find_ffmpeg(FfmpegList::A, places).program;
    if (!program) return VideoResult::failed("未找到 FFmpeg，请安装 FFmpeg 或将其添加到系统 PATH");
    log("使用 FFmpeg: " + *program);

    const std::string file_name = fitted_file_name(file_name_title(request.title), ".mp4");
    // The system would cut the name at a NUL and write over another file of the folder.
    if (std::optional<std::string> problem = file_name_problem(file_name)) {
        return VideoResult::failed(*problem);
    }
    const std::string output = lossy_utf8(join_path(request.output_folder, file_name));
    log("输出文件: " + output);
    Result<ScratchVideo> scratch =
        ScratchVideo::create(join_path(request.output_folder, file_name));
    if (!scratch) {
        log_line("❌ [Convert] 保存视频失败: " + scratch.error());
        return VideoResult::failed("保存视频失败: " + scratch.error());
    }

    std::vector<std::string> args{"-y", "-i", request.webm_path};
    add_audio(args, request.audio_path);
    // A browser recording stamps its frames in milliseconds and names no frame rate; without
    // this FFmpeg fills every millisecond of the MP4 with a copied frame (a 1000 fps video whose
    // encoding takes many times the song's length).
    args.insert(args.end(), {"-fps_mode", "vfr"});
    // The scratch file's name has no ".mp4", so the format is named.
    args.insert(args.end(), {"-c:v", "libx264", "-preset", request.preset.value_or("slow"), "-crf",
                             std::to_string(request.crf.value_or(18)), "-pix_fmt", "yuv420p",
                             "-movflags", "+faststart", "-sn", "-f", "mp4", scratch->path()});
    log("FFmpeg 参数: " + list_form(args));

    RunRequest run{*program, std::move(args), std::nullopt, {}};
    run.stall_limit = stall_limit;
    const auto log_failure = [](const std::string&, const std::string&,
                                const std::string& message) { log_line("❌ [Convert] " + message); };
    return ffmpeg_outcome(
        run_ffmpeg(run),
        {[](const std::string& reason) { log_line("❌ [Convert] 执行 FFmpeg 失败: " + reason); },
         [](const std::string&, const std::string& error) {
             log_line("❌ [Convert] FFmpeg 失败: " + error);
             return "FFmpeg 失败: " + error;
         },
         [](const std::string& error) { return error; }, log_failure,
         "✅ [Convert] 转换成功: ", "转换成功"},
        *scratch, stall_limit, output);
}

}  // namespace melodane
