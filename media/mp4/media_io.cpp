/*
 * Tests a path ahead of FFmpeg: one stat tells a folder, and a trial open finds an unusable input,
 * while a missing path passes.
 */
#include "media/mp4/media_io.h"

#include <sys/stat.h>

namespace melodane {

bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> ffmpeg_input_problem(const std::filesystem::path& path) {
    if (!path_exists(path)) return std::nullopt;
    Result<OpenedFile> file = open_regular_file(path);
    if (!file) return file.error();
    return std::nullopt;
}

}  // namespace melodane
