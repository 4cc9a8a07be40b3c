#include "media/mp4/ffmpeg.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>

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

FfmpegLookup find_ffmpeg(FfmpegList list, const FfmpegPlaces& places,
                         const std::optional<std::vector<std::string>>& beside,
                         std::chrono::seconds stall_limit) {
    FfmpegLookup found;
    // The probe starts the bare name with "-version"; what it prints is dropped. List A takes any
    // FFmpeg on the search path that starts; list B only one that answers with success.
    RunStart probe = start_ffmpeg({kBareName, {"-version"}, std::nullopt, {}, stall_limit});
    if (auto* started = std::get_if<StartedRun>(&probe)) {
        RunStart beside_run =
            beside ? start_ffmpeg({kBareName, *beside, std::nullopt, {}, stall_limit})
                   : RunStart(RunFailedToStart{});
        bool passes = true;
        if (list == FfmpegList::A) {
            // Its start is the whole test, and the start has succeeded once the spawn returns:
            // the rest of its run would only take a processor from the caller's own.
            started->stop();
        } else {
            passes = started->finish().exit_code == 0;
        }
        if (passes) {
            found.program = kBareName;
            if (beside) {
                auto* run = std::get_if<StartedRun>(&beside_run);
                found.beside = run != nullptr ? RunResult(run->finish())
                                              : RunResult(std::get<RunFailedToStart>(beside_run));
            }
            return found;
        }
    }
    for (const std::string& candidate : path_candidates(list, places)) {
        if (exists(candidate)) {
            found.program = candidate;
            break;
        }
    }
    return found;
}

}  // namespace melodane
