#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace melodane {

// The two candidate lists: A for composition and conversion, B for the generated video.
enum class FfmpegList { A, B };

// The places a lookup looks at besides the search path. The program uses system_ffmpeg_places();
// tests point them at folders of their own.
struct FfmpegPlaces {
    std::vector<std::string> system_folders;
    // The user's home folder; absent when unknown or not absolute.
    std::optional<std::string> home;
    // The folder of the running program file; absent when unknown.
    std::optional<std::string> program_folder;
};

FfmpegPlaces system_ffmpeg_places();

// The first candidate of the list that passes its test: "ffmpeg" when the search path has it,
// otherwise a full path. Every call looks afresh.
std::optional<std::string> find_ffmpeg(FfmpegList list,
                                       const FfmpegPlaces& places = system_ffmpeg_places());

struct RunRequest {
    std::string program;
    std::vector<std::string> arguments;
    // The child's working folder; the program's own when absent.
    std::optional<std::string> working_folder;
    // Added to (or replacing in) the program's environment, for the child alone.
    std::vector<std::pair<std::string, std::string>> extra_environment;
};

struct RunEnded {
    uint32_t exit_code = 0;
    std::string standard_output;
    std::string standard_error;
};

struct RunFailedToStart {
    std::string error;
};

using RunResult = std::variant<RunFailedToStart, RunEnded>;

// Starts the program without a shell, its standard input empty and both outputs captured whole,
// and waits until it ends. A bare name is looked up in the absolute folders of PATH.
RunResult run_ffmpeg(const RunRequest& request);

}  // namespace melodane
