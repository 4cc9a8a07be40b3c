#pragma once

#include "media/media_records.h"
#include "media/mp4/ffmpeg.h"
#include "media/mp4/scratch_video.h"

#include <chrono>
#include <functional>
#include <string>

namespace melodane {

// How one command tells the end of its FFmpeg run. Outputs are handed over read as UTF-8.
struct FfmpegOutcomeWords {
    // Logs a run that did not start, given the system's reason.
    std::function<void(const std::string& reason)> log_not_started;
    // Logs a run that ended with a non-zero code of its own and gives the answer's message.
    std::function<std::string(const std::string& standard_output,
                              const std::string& standard_error)>
        failure;
    // The command's tail of FFmpeg's standard error, shown under a one-line cause.
    std::function<std::string(const std::string& standard_error)> tail;
    // Logs every other failure, given the answer's message.
    std::function<void(const std::string& standard_output, const std::string& standard_error,
                       const std::string& message)>
        log_failure;
    // The log line on success, before the output path, and the answer's message.
    std::string success_log;
    std::string success_message;
};

// The command's answer for its finished run, which wrote into `scratch`: "执行 FFmpeg 失败:
// <reason>" when it did not start; "FFmpeg 无响应: …" when it was killed for making no progress;
// "FFmpeg 错误: FFmpeg 被信号 …" when a signal ended it; the command's own failure when it ended
// with a non-zero code; "FFmpeg 错误: <what is wrong>" when the video does not read back whole;
// "保存视频失败: <reason>" when it cannot take its final name; else success with the output.
// The failures with a one-line cause put the command's tail of FFmpeg's standard error under it.
// On every failure the scratch file is removed and an earlier file of the final name stays.
VideoResult ffmpeg_outcome(const RunResult& result, const FfmpegOutcomeWords& words,
                           ScratchVideo& scratch, std::chrono::seconds stall_limit,
                           const std::string& output);

}  // namespace melodane
