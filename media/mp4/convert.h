#pragma once

#include "base/command_args.h"
#include "media/media_records.h"
#include "media/mp4/ffmpeg.h"

#include <cstdint>
#include <optional>
#include <string>

namespace melodane {

struct ConvertRequest {
    std::string webm_path;
    std::optional<std::string> audio_path;
    std::string output_folder;
    std::string title;
    std::optional<uint32_t> crf;
    std::optional<std::string> preset;
    static constexpr auto fields() {
        return std::tuple{arg("webmPath", &ConvertRequest::webm_path),
                          arg("audioPath", &ConvertRequest::audio_path),
                          arg("outputPath", &ConvertRequest::output_folder),
                          arg("title", &ConvertRequest::title),
                          arg("crf", &ConvertRequest::crf),
                          arg("preset", &ConvertRequest::preset)};
    }
};

// Encodes a WebM recording as an MP4 file named by the title in the output folder, the sound
// taken from the separate audio file when it exists, else from the recording.
VideoResult convert_video_to_mp4_impl(const ConvertRequest& request,
                                      const FfmpegPlaces& places = system_ffmpeg_places(),
                                      std::chrono::seconds stall_limit = kFfmpegStallLimit);

}  // namespace melodane
