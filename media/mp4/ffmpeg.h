#pragma once

#include "base/unique_fd.h"

#include <sys/types.h>
#include <chrono>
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

// How long a run may go without any sign of work before it is ended: FFmpeg that waits on a FIFO
// or a stalled device would otherwise hold its worker thread for ever.
constexpr std::chrono::seconds kFfmpegStallLimit{60};

struct RunRequest {
    std::string program;
    std::vector<std::string> arguments;
    // The child's working folder; the program's own when absent.
    std::optional<std::string> working_folder;
    // Added to (or replacing in) the program's environment, for the child alone.
    std::vector<std::pair<std::string, std::string>> extra_environment;
    // A run that reads, writes and prints nothing for this long is killed, with everything it
    // started. An encode prints its statistics twice a second and moves its output file as it
    // goes, so no healthy run comes near it.
    std::chrono::seconds stall_limit = kFfmpegStallLimit;
};

struct RunEnded {
    // For a child ended by a signal, 128 and the signal's number, the shell's convention.
    uint32_t exit_code = 0;
    // The signal that ended the child; 0 when it exited by itself.
    int signal = 0;
    // True when the run was killed for going without progress for its stall limit.
    bool stalled = false;
    std::string standard_output;
    std::string standard_error;
};

struct RunFailedToStart {
    std::string error;
};

using RunResult = std::variant<RunFailedToStart, RunEnded>;

// Starts the program without a shell, in a process group of its own, its standard input empty and
// both outputs captured whole, and waits until it ends or stalls. A bare name is looked up in the
// absolute folders of PATH.
RunResult run_ffmpeg(const RunRequest& request);

// A run that has started and is not yet waited for.
class StartedRun {
  public:
    StartedRun(pid_t pid, UniqueFd standard_output, UniqueFd standard_error,
               std::chrono::seconds stall_limit = kFfmpegStallLimit);
    StartedRun(StartedRun&& other) noexcept;
    StartedRun& operator=(StartedRun&& other) = delete;
    StartedRun(const StartedRun&) = delete;
    StartedRun& operator=(const StartedRun&) = delete;
    // A run dropped unfinished is finished here, its outputs dropped, so that no child is left
    // unreaped.
    ~StartedRun();

    // Reads both outputs whole and waits until the child ends, or kills its process group once
    // it has gone its stall limit without progress. Once only.
    RunEnded finish();
    // Ends the child and its process group at once and waits for it; what it printed is dropped.
    void stop();

  private:
    pid_t m_pid;
    UniqueFd m_out;
    UniqueFd m_err;
    std::chrono::seconds m_stall_limit;
};

using RunStart = std::variant<RunFailedToStart, StartedRun>;

// run_ffmpeg's first half: the child is started, nothing is read or waited for.
RunStart start_ffmpeg(const RunRequest& request);

// What a lookup found, and what it left running.
struct FfmpegLookup {
    std::optional<std::string> program;
    // The run asked for beside the probe, ended; present only when the program is the bare name.
    std::optional<RunResult> beside;
};

// The first candidate of the list that passes its test: "ffmpeg" when the search path has it,
// otherwise a full path. Every call looks afresh. With `beside`, the bare name is started with
// those arguments together with the probe, so that a caller whose first run needs no answer from
// an earlier one waits for one FFmpeg start instead of two; its result is kept only when the bare
// name passes. Both runs are held to the stall limit.
FfmpegLookup find_ffmpeg(FfmpegList list, const FfmpegPlaces& places = system_ffmpeg_places(),
                         const std::optional<std::vector<std::string>>& beside = std::nullopt,
                         std::chrono::seconds stall_limit = kFfmpegStallLimit);

}  // namespace melodane
