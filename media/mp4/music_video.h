#pragma once

#include "media/media_records.h"
#include "media/mp4/ffmpeg.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace melodane {

// The frame size of the generated video.
struct VideoSettings {
    uint32_t width = 1080;
    uint32_t height = 1920;
};

// Makes video.mp4 in the song folder from its audio, cover and lyrics.
VideoResult generate_music_video(const std::string& song_folder, const std::string& title,
                                 const FfmpegPlaces& places = system_ffmpeg_places(),
                                 std::chrono::seconds stall_limit = kFfmpegStallLimit);

// Encodes the gradient background, the cover and the burnt-in subtitles with the audio.
VideoResult generate_music_video_impl(const std::string& audio, const std::string& cover,
                                      const std::optional<std::string>& subtitles,
                                      const std::string& output, const VideoSettings& settings,
                                      const FfmpegPlaces& places = system_ffmpeg_places(),
                                      std::chrono::seconds stall_limit = kFfmpegStallLimit);

// The audio's length from FFmpeg's "Duration: hh:mm:ss.xx" line; none when no line gives one.
std::optional<double> parse_duration(std::string_view probe_output);

// The filter graph of the generated video.
std::string video_filter_graph(const VideoSettings& settings, double used_duration,
                               bool cover_present, const std::optional<std::string>& subtitles);

// A path as the quoted option value of the ass filter inside a filter graph.
std::string filter_graph_path(std::string_view path);

// The fonts folder that the subtitle renderer is pointed at.
std::string subtitle_fonts_folder();

}  // namespace melodane
