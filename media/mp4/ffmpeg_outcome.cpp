/*
 * Turns the result of an FFmpeg run into the answer for the caller, with the wording and logging
 * supplied by the caller. The checks run from failed start through stall or signal and exit code
 * to the scratch file itself. Only a run that passes them all gives the scratch file its final
 * name, and success is reported after that.
 */
#include "media/mp4/ffmpeg_outcome.h"

#include "base/text.h"
#include "media/mp4/media_io.h"

#include <cstring>

namespace melodane {
namespace {

// The first line of a failure that has one cause: what happened, in one line.
std::string cause_of(const RunEnded& ended, std::chrono::seconds stall_limit) {
    if (ended.stalled) {
        return "FFmpeg 无响应: " + std::to_string(stall_limit.count()) + " 秒没有进展，已终止";
    }
    const char* description = ::sigdescr_np(ended.signal);
    return "FFmpeg 错误: FFmpeg 被信号 " + std::to_string(ended.signal) + " (" +
           (description != nullptr ? description : "Unknown signal") + ") 终止";
}

}  // namespace

VideoResult ffmpeg_outcome(const RunResult& result, const FfmpegOutcomeWords& words,
                           ScratchVideo& scratch, std::chrono::seconds stall_limit,
                           const std::string& output) {
    if (const auto* failed = std::get_if<RunFailedToStart>(&result)) {
        words.log_not_started(failed->error);
        return VideoResult::failed("执行 FFmpeg 失败: " + failed->error);
    }
    const auto& ended = std::get<RunEnded>(result);
    const std::string out = lossy_utf8(ended.standard_output);
    const std::string err = lossy_utf8(ended.standard_error);
    std::string cause;
    // This comes before the exit code test because a signal also sets a nonzero code: signal 9
    // gives 128 + 9 = 137, which would otherwise be worded as an ordinary FFmpeg failure.
    if (ended.stalled || ended.signal != 0) {
        cause = cause_of(ended, stall_limit);
    } else if (ended.exit_code != 0) {
        return VideoResult::failed(words.failure(out, err));
    } else if (std::optional<std::string> problem = scratch.problem(err)) {
        cause = "FFmpeg 错误: " + *problem;
    } else if (Status moved = scratch.take_final_name(); !moved) {
        const std::string message = "保存视频失败: " + moved.error();
        words.log_failure(out, err, message);
        return VideoResult::failed(message);
    } else {
        log_line(words.success_log + output);
        return {true, words.success_message, output};
    }
    // Only a stall, a signal or a scratch file problem gets here, each with cause filled; the
    // other branches have returned.
    const std::string message = cause + "\n" + words.tail(err);
    words.log_failure(out, err, message);
    return VideoResult::failed(message);
}

}  // namespace melodane
