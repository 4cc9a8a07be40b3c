/*
 * Makes a music video from a song folder by running FFmpeg. generate_music_video picks the audio,
 * cover and lyrics out of the folder, turns LRC lyrics into ASS subtitles, and hands the paths to
 * generate_music_video_impl. That one vets the inputs, finds FFmpeg, learns the audio's length
 * from a probe, and builds a filter graph and an argument list that must agree on input numbers
 * and on the [v] label. The encode writes into a scratch file, and ffmpeg_outcome decides whether
 * that becomes the output.
 */
#include "media/mp4/music_video.h"

#include "base/text.h"
#include "media/mp4/ffmpeg_outcome.h"
#include "media/mp4/media_io.h"
#include "media/mp4/scan_dir.h"
#include "media/mp4/scratch_video.h"
#include "media/mp4/text_forms.h"
#include "media/video/subtitle.h"

#include <pwd.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace melodane {
namespace {

// Serves both as the cap on a video's length and as the length assumed when the probe gives none.
constexpr double kMaxSeconds = 30.0;

void log_video(std::string_view text) {
    log_line("🎬 [Video] " + std::string(text));
}
void log_mp4(std::string_view text) {
    log_line("🎬 [MP4] " + std::string(text));
}

// The root folder "/" becomes empty, so adding "/lyrics.ass" still gives "/lyrics.ass" and not a
// doubled slash.
std::string without_trailing_slashes(std::string folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

// Writes lyrics.ass from the folder's LRC file; none when it cannot be read or written.
std::optional<std::string> subtitles_from_lrc(const std::string& song_folder,
                                              const std::string& lrc_path) {
    const std::string ass_path = without_trailing_slashes(song_folder) + "/lyrics.ass";
    // Removed before the LRC is read, so that a failed read does not leave an earlier run's
    // subtitles beside the song.
    if (path_exists(ass_path)) ::unlink(ass_path.c_str());
    Result<std::string> lrc = read_utf8_file(lrc_path);
    if (!lrc) {
        log_mp4("读取 LRC 失败: " + lrc.error());
        return std::nullopt;
    }
    if (Status written = write_file_bytes(ass_path, lrc_to_ass(*lrc)); !written) {
        log_mp4("写入 ASS 失败: " + written.error());
        return std::nullopt;
    }
    log_mp4("LRC 转换 ASS 成功: " + ass_path);
    return ass_path;
}

// "-i <audio>" with no output: FFmpeg describes the input, its length included, and ends.
std::vector<std::string> duration_probe_arguments(const std::string& audio) {
    // With no output named FFmpeg ends with an error code although it has described the input, so
    // used_duration goes by the text on standard error and does not look at the code.
    return {"-i", audio, "-hide_banner"};
}

// The audio's length from the probe's run, at most 30 seconds; 30 when it cannot be had or is
// not a number.
double used_duration(const RunResult& probe) {
    const auto* ended = std::get_if<RunEnded>(&probe);
    const std::optional<double> duration =
        ended != nullptr ? parse_duration(lossy_utf8(ended->standard_error)) : std::nullopt;
    if (!duration) log_video("无法获取音频时长，使用默认 30 秒");
    // A probe of 205.5 seconds gives a video of 30, and one of 12.34 keeps its 12.34. The log line
    // below shows both the length found and the length used.
    const double seconds = duration.value_or(kMaxSeconds);
    // NaN compares false with everything, so it is caught before the cap.
    const double used = std::isnan(seconds) ? kMaxSeconds : std::min(seconds, kMaxSeconds);
    log_video("音频时长: " + two_decimals(seconds) + " 秒, 使用时长: " + two_decimals(used) +
              " 秒");
    return used;
}

// The last count lines joined by newlines, with none at the end; with 12 lines and a count of 10
// the first two are dropped. A shorter text keeps all its lines.
std::string last_lines(std::string_view text, size_t count) {
    const std::vector<std::string_view> lines = split_lines(text);
    const size_t first = lines.size() > count ? lines.size() - count : 0;
    std::string out;
    for (size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += '\n';
        out += lines[i];
    }
    return out;
}

// The order of the inputs matters: the audio is input 0, mapped as 0:a, and the cover is input 1,
// which the graph reads as [1:v]. The same cover_present must therefore go to video_filter_graph,
// or the graph would name an input that is not there.
std::vector<std::string> encode_arguments(const std::string& audio, const std::string& cover,
                                          bool cover_present, std::string graph,
                                          double used_duration, const std::string& output) {
    std::vector<std::string> args{"-y", "-i", audio};
    // The loop option repeats the single picture as an endless stream, so the encode relies on the
    // -t option below to end.
    if (cover_present) args.insert(args.end(), {"-loop", "1", "-i", cover});
    args.insert(args.end(), {"-filter_complex",
                             std::move(graph),
                             "-map",
                             "0:a",
                             "-map",
                             "[v]",
                             "-c:v",
                             "libx264",
                             "-preset",
                             "ultrafast",
                             "-crf",
                             "28",
                             "-c:a",
                             "aac",
                             "-b:a",
                             "128k",
                             "-pix_fmt",
                             "yuv420p",
                             "-t",
                             two_decimals(used_duration),
                             "-f",
                             "mp4",
                             output});
    return args;
}

}  // namespace

std::optional<double> parse_duration(std::string_view probe_output) {
    constexpr std::string_view kKey = "Duration:";
    for (std::string_view line : split_lines(probe_output)) {
        const size_t at = line.find(kKey);
        if (at == std::string_view::npos) continue;
        std::string_view piece = line.substr(at + kKey.size());
        // When neither mark is found, both searches give npos and the rest of the line is kept
        // whole.
        piece = piece.substr(0, std::min(piece.find(kKey), piece.find(',')));
        piece = trim_white_space(piece);
        std::vector<std::string_view> fields;
        for (size_t start = 0;;) {
            const size_t colon = piece.find(':', start);
            fields.push_back(piece.substr(start, colon - start));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        // A length given as "N/A" is one field, so the search goes on to later lines. Three fields
        // that are not all numbers end it with no answer instead.
        if (fields.size() != 3) continue;
        const std::optional<double> h = parse_decimal(fields[0]);
        const std::optional<double> m = parse_decimal(fields[1]);
        const std::optional<double> s = parse_decimal(fields[2]);
        if (!h || !m || !s) return std::nullopt;
        return *h * 3600 + *m * 60 + *s;
    }
    return std::nullopt;
}

// Two layers of escaping, undone by FFmpeg in the reverse order, so they must be applied in this
// one. The path /a:b becomes '/a\:b', and /a'b first becomes /a\'b and then '/a\'\''b'.
std::string filter_graph_path(std::string_view path) {
    // First the ass filter's option value: backslash, quote, colon and "=" are escaped so that
    // the option parser gives back the path byte for byte; then the graph's own quoting, where a
    // quote closes the quoted text, is escaped and reopens it.
    std::string value;
    for (char c : path) {
        if (c == '\\' || c == '\'' || c == ':' || c == '=') value += '\\';
        value += c;
    }
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Builds one graph whose final picture is always labelled [v], the name that encode_arguments
// maps. The subtitles come after the blur and the cover, so that they stay sharp and lie on top of
// both.
std::string video_filter_graph(const VideoSettings& settings, double used_duration,
                               bool cover_present, const std::optional<std::string>& subtitles) {
    const uint32_t w = settings.width;
    const uint32_t h = settings.height;
    const auto n = [](uint32_t value) { return std::to_string(value); };
    // The cover is a square of 55 percent of the width, centred across and 150 pixels above the
    // middle. At 1080 by 1920 the side is 594, left is (1080 - 594) / 2 = 243 and top is (1920 -
    // 594) / 2 - 150 = 513.
    const uint32_t side = static_cast<uint32_t>(w * 0.55);
    const uint32_t left = (w - side) / 2;
    const uint32_t top = (h - side) / 2 - 150;
    // A moving gradient as long as the video, with tinted boxes over the upper left quarter, the
    // lower right quarter and the centre. The blur comes last in the chain so that it melts the
    // boxes' hard edges into soft patches of colour.
    const std::string background =
        "gradients=s=" + n(w) + "x" + n(h) +
        ":c0=0x0a0a1a:c1=0x1a0a2e:c2=0x2d1b4e:c3=0x1e3a5a:d=" + plain_number(used_duration) +
        ":speed=0.3,format=yuv420p,drawbox=x=0:y=0:w=" + n(w / 2) + ":h=" + n(h / 2) +
        ":color=0x3d1a6d@0.5:t=fill,drawbox=x=" + n(w / 2) + ":y=" + n(h / 2) + ":w=" + n(w / 2) +
        ":h=" + n(h / 2) + ":color=0x4d1a3d@0.4:t=fill,drawbox=x=" + n(w / 4) + ":y=" + n(h / 3) +
        ":w=" + n(w / 2) + ":h=" + n(h / 3) + ":color=0x2a2a5a@0.35:t=fill,gblur=sigma=50";
    // Without a cover the background runs straight on to [v] as a single chain, and no second
    // input is mentioned.
    if (!cover_present) {
        return background + (subtitles ? ",ass=" + filter_graph_path(*subtitles) : "") + "[v]";
    }
    // The copy filter changes nothing; it is there to give the picture the label [v] when there
    // are no subtitles to draw.
    return background + "[bg];[1:v]scale=" + n(side) + ":" + n(side) +
           ",format=yuv420p[cover];[bg][cover]overlay=" + n(left) + ":" + n(top) + "[withcover];" +
           (subtitles ? "[withcover]ass=" + filter_graph_path(*subtitles) + "[v]"
                      : "[withcover]copy[v]");
}

// The folder handed to Fontconfig through FONTCONFIG_PATH. HOME counts only when it is absolute,
// since a relative one would depend on the working folder; next comes the user's entry in the
// password database, then a fixed folder.
std::string subtitle_fonts_folder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return join_path(home, ".fonts");
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r also returns 0 when the user has no entry, and only the null found tells that
    // case apart. The strings of the entry live in buffer, so they must be used before this
    // function returns.
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return join_path(found->pw_dir, ".fonts");
    }
    return "/etc/skel/.fonts";
}

// Runs FFmpeg up to twice itself, for the length and for the encode, and blocks until both are
// done. Everything that can be refused early is refused before the scratch file is made.
VideoResult generate_music_video_impl(const std::string& audio, const std::string& cover,
                                      const std::optional<std::string>& subtitles,
                                      const std::string& output, const VideoSettings& settings,
                                      const FfmpegPlaces& places,
                                      std::chrono::seconds stall_limit) {
    log_video("开始生成视频");
    log_video("音频: " + audio);
    log_video("封面: " + cover);
    log_video("字幕: " + optional_form(subtitles));
    log_video("输出: " + output);
    // A missing audio goes to FFmpeg as before, and a missing cover means a video without one.
    if (auto problem = ffmpeg_input_problem(audio)) {
        return VideoResult::failed("无法打开音频文件: " + *problem);
    }
    if (auto problem = ffmpeg_input_problem(cover)) {
        return VideoResult::failed("无法打开封面图片: " + *problem);
    }
    if (subtitles) {
        if (auto problem = ffmpeg_input_problem(*subtitles)) {
            return VideoResult::failed("无法打开字幕文件: " + *problem);
        }
    }
    // The duration probe goes beside the lookup's own probe: it needs the program's name only.
    FfmpegLookup found =
        find_ffmpeg(FfmpegList::B, places, duration_probe_arguments(audio), stall_limit);
    // Refers into found, which must outlive it; moving found.beside out below leaves the program's
    // name untouched.
    const std::optional<std::string>& program = found.program;
    if (!program) return VideoResult::failed("未找到 FFmpeg，请安装 FFmpeg 并添加到系统 PATH");
    log_video("FFmpeg: " + *program);

    const RunRequest probe{
        *program, duration_probe_arguments(audio), std::nullopt, {}, stall_limit};
    // The lookup may already have run the probe; only when it brought no result is the probe run
    // here.
    const double used = used_duration(found.beside ? std::move(*found.beside) : run_ffmpeg(probe));
    const std::string fonts = subtitle_fonts_folder();
    // Looked up once, so that the graph and the arguments are built on the same answer even if the
    // file comes or goes in between.
    const bool cover_present = path_exists(cover);
    log_video(std::string("封面存在: ") + (cover_present ? "true" : "false"));
    std::string graph = video_filter_graph(settings, used, cover_present, subtitles);
    log_video("滤镜: " + graph);

    Result<ScratchVideo> scratch = ScratchVideo::create(output);
    if (!scratch) {
        log_video("保存视频失败: " + scratch.error());
        return VideoResult::failed("保存视频失败: " + scratch.error());
    }
    // The scratch file's name has no ".mp4", so the format is named.
    RunRequest request{
        *program,
        encode_arguments(audio, cover, cover_present, std::move(graph), used, scratch->path()),
        std::nullopt,
        {{"FONTCONFIG_PATH", fonts}, {"FONTCONFIG_FILE", "fonts.conf"}}};
    request.stall_limit = stall_limit;
    log_video("执行命令...");
    const auto log_outputs = [](const std::string& out, const std::string& error) {
        log_video("FFmpeg stdout: " + out);
        log_video("FFmpeg stderr: " + error);
    };
    // The run is over before ffmpeg_outcome begins, so the scratch file is complete or abandoned
    // by the time it is judged.
    return ffmpeg_outcome(run_ffmpeg(request),
                          {[](const std::string& reason) { log_video("执行失败: " + reason); },
                           [log_outputs](const std::string& out, const std::string& error) {
                               log_outputs(out, error);
                               return "FFmpeg 错误:\n" + last_lines(error, 10);
                           },
                           [](const std::string& error) { return last_lines(error, 10); },
                           [log_outputs](const std::string& out, const std::string& error,
                                         const std::string& message) {
                               log_outputs(out, error);
                               // Only the first line is logged, because the tail of standard error
                               // that may follow it has just been logged in full. A message of one
                               // line is kept whole, as find then gives npos.
                               log_video(message.substr(0, message.find('\n')));
                           },
                           "🎬 [Video] 视频生成成功: ", "视频生成成功"},
                          *scratch, stall_limit, output);
}

// Both an audio and a cover are required on this road, although the function it calls can do
// without a cover.
VideoResult generate_music_video(const std::string& song_folder, const std::string& title,
                                 const FfmpegPlaces& places, std::chrono::seconds stall_limit) {
    log_mp4("开始生成视频, 目录: " + song_folder + ", 标题: " + title);
    const VideoFiles files = scan_video_dir(song_folder);
    log_mp4("检索到的文件: " + debug_form(files));
    if (!files.audio) return VideoResult::failed("未找到音频文件 (wav/mp3)");
    if (!files.cover) return VideoResult::failed("未找到封面图片 (jpeg/jpg)");
    const std::string output = song_folder + "/video.mp4";
    // An LRC file wins over an ASS file found in the folder. When its conversion fails the video
    // is made without subtitles; files.ass is not used in its place.
    const std::optional<std::string> subtitles =
        files.lyrics ? subtitles_from_lrc(song_folder, *files.lyrics) : files.ass;
    return generate_music_video_impl(*files.audio, *files.cover, subtitles, output, VideoSettings{},
                                     places, stall_limit);
}

}  // namespace melodane
