#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace melodane {

// The file that an FFmpeg road writes its video into: a fresh file of its own beside the video's
// final name, which no other run can pick, created by this program exclusively and without
// following links before FFmpeg starts. The video takes its final name only once FFmpeg has
// succeeded and the file reads back as a whole video, so a failed, killed or cut-short run never
// leaves a broken video under the final name nor destroys an earlier one. The scratch name has no
// ".mp4" (FFmpeg is told the format), so a scratch file that a killed program leaves is hidden
// and is taken for a video by nothing; the next road run in that folder removes it once it is a
// day old.
class ScratchVideo {
  public:
    // Removes the folder's stale scratch files, then creates the scratch file in the folder of
    // `final_path`. Fails with the system's text, or when the path holds NUL.
    static Result<ScratchVideo> create(const std::filesystem::path& final_path);

    ScratchVideo(ScratchVideo&& other) noexcept;
    ScratchVideo& operator=(ScratchVideo&&) = delete;
    ScratchVideo(const ScratchVideo&) = delete;
    ScratchVideo& operator=(const ScratchVideo&) = delete;
    // Removes the scratch file unless it has taken the final name.
    ~ScratchVideo();

    // The scratch file's absolute path, for FFmpeg's output argument: an absolute path is never
    // read by FFmpeg as a protocol.
    const std::string& path() const { return m_path; }

    // Why the file FFmpeg finished is not a whole video, or nothing when it is: an output error
    // that FFmpeg reported in its standard error but did not count in its exit code (its own
    // line is the answer), else what the read-back of the file found.
    std::optional<std::string> problem(std::string_view ffmpeg_errors) const;

    // Renames the scratch file over the final name. A link at the final name is replaced, never
    // followed. The error is the system's text.
    Status take_final_name();

  private:
    ScratchVideo(std::string path, std::filesystem::path final_path);

    std::string m_path;
    std::filesystem::path m_final;
};

}  // namespace melodane
