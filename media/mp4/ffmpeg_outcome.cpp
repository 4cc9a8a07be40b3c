#include "media/mp4/ffmpeg_outcome.h"

#include "base/text.h"
#include "media/mp4/media_io.h"

namespace melodane {

VideoResult ffmpeg_outcome(const RunResult& result, const FfmpegOutcomeWords& words,
                           const std::string& output) {
    if (const auto* failed = std::get_if<RunFailedToStart>(&result)) {
        words.log_not_started(failed->error);
        return VideoResult::failed("执行 FFmpeg 失败: " + failed->error);
    }
    const auto& ended = std::get<RunEnded>(result);
    if (ended.exit_code != 0) {
        return VideoResult::failed(
            words.failure(lossy_utf8(ended.standard_output), lossy_utf8(ended.standard_error)));
    }
    log_line(words.success_log + output);
    return {true, words.success_message, output};
}

}  // namespace melodane
