#pragma once

#include "media/media_records.h"
#include "media/mp4/ffmpeg.h"

#include <functional>
#include <string>

namespace melodane {

// How one command tells the end of its FFmpeg run. Outputs are handed over read as UTF-8.
struct FfmpegOutcomeWords {
    // Logs a run that did not start, given the system's reason.
    std::function<void(const std::string& reason)> log_not_started;
    // Logs a run that ended with a non-zero code and gives the answer's message.
    std::function<std::string(const std::string& standard_output,
                              const std::string& standard_error)>
        failure;
    // The log line on success, before the output path, and the answer's message.
    std::string success_log;
    std::string success_message;
};

// The command's answer for its finished run: "执行 FFmpeg 失败: <reason>" when it did not start,
// the command's own failure when it ended with a non-zero code, else success with the output.
VideoResult ffmpeg_outcome(const RunResult& result, const FfmpegOutcomeWords& words,
                           const std::string& output);

}  // namespace melodane
