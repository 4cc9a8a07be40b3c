#include "media/mp4/ffmpeg.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace melodane {
namespace {

constexpr const char* kBareName = "ffmpeg";

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> absolute_home() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::nullopt;
    return std::string(home);
}

std::optional<std::string> running_program_folder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.has_parent_path()) return std::nullopt;
    return program.parent_path().string();
}

std::string joined(std::string folder, std::string_view rest) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + std::string(rest);
}

// Starts the bare name with "-version"; what it prints is dropped.
std::optional<uint32_t> probe_exit_code() {
    const RunResult result = run_ffmpeg({kBareName, {"-version"}, std::nullopt, {}});
    if (const auto* ended = std::get_if<RunEnded>(&result)) return ended->exit_code;
    return std::nullopt;
}

std::vector<std::string> path_candidates(FfmpegList list, const FfmpegPlaces& places) {
    std::vector<std::string> candidates;
    if (list == FfmpegList::B && places.program_folder) {
        candidates.push_back(joined(*places.program_folder, "ffmpeg"));
        candidates.push_back(joined(*places.program_folder, "bin/ffmpeg"));
    }
    for (const std::string& folder : places.system_folders) {
        candidates.push_back(joined(folder, "ffmpeg"));
    }
    if (list == FfmpegList::A && places.home) {
        candidates.push_back(joined(*places.home, "ffmpeg/bin/ffmpeg"));
        candidates.push_back(joined(*places.home, ".ffmpeg/bin/ffmpeg"));
    }
    return candidates;
}

}  // namespace

FfmpegPlaces system_ffmpeg_places() {
    return {{"/usr/local/bin", "/usr/bin"}, absolute_home(), running_program_folder()};
}

std::optional<std::string> find_ffmpeg(FfmpegList list, const FfmpegPlaces& places) {
    // List A takes any FFmpeg on the search path that starts; list B only one that answers
    // "-version" with success.
    const std::optional<uint32_t> probe = probe_exit_code();
    if (probe && (list == FfmpegList::A || *probe == 0)) return std::string(kBareName);
    for (const std::string& candidate : path_candidates(list, places)) {
        if (exists(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace melodane
