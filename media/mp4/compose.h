#pragma once

#include "base/command_args.h"
#include "media/media_records.h"
#include "media/mp4/ffmpeg.h"

#include <cstdint>
#include <optional>
#include <string>

namespace melodane {

struct ComposeRequest {
    std::string song_folder;
    std::string title;
    std::string audio_path;
    uint32_t fps = 0;
    std::optional<uint64_t> total_frames;
    static constexpr auto fields() {
        return std::tuple{
            arg("dirPath", &ComposeRequest::song_folder), arg("title", &ComposeRequest::title),
            arg("audioPath", &ComposeRequest::audio_path), arg("fps", &ComposeRequest::fps),
            arg("totalFrames", &ComposeRequest::total_frames)};
    }
};

// Encodes the numbered frames of the song folder's frames folder with the audio into an MP4
// named by the title, and removes the frames folder once the video is made. Compositions of one
// song folder run one after another.
VideoResult compose_video_from_frames_impl(const ComposeRequest& request,
                                           const FfmpegPlaces& places = system_ffmpeg_places(),
                                           std::chrono::seconds stall_limit = kFfmpegStallLimit);

// The last 800 bytes of an error text behind "...", cut at a character boundary; the whole text
// when it is no longer.
std::string error_tail(std::string_view text);

}  // namespace melodane
