#include "media/mp4/ffmpeg.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

namespace melodane {
namespace {

std::string error_text(int code) {
    return std::generic_category().message(code);
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Close-on-exec on both ends, so that a child started by another thread at the same moment
// never holds this run's pipe open.
std::optional<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// A bare name is searched in the absolute folders of PATH only: an empty or relative entry
// would make the result depend on the working folder.
std::optional<std::string> resolve_program(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path_env = std::getenv("PATH");
    std::string_view folders = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') {
            std::string candidate(folder);
            if (candidate.back() != '/') candidate += '/';
            candidate += program;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

std::vector<std::string> child_environment(const RunRequest& request) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view key = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [name, value] : request.extra_environment) replaced |= (key == name);
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : request.extra_environment)
        entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// The bytes the process has read and written so far, by any means (files, pipes, sockets), from
// /proc; none when it cannot be read. FFmpeg busy with an encode prints its statistics and reads
// its inputs; one that only rewrites its output (moving the index of a large MP4 to its front)
// still writes. A process blocked on a FIFO or a dead device does neither.
std::optional<uint64_t> io_bytes(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    char text[512];
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    if (n <= 0) return std::nullopt;
    text[n] = '\0';
    unsigned long long read_bytes = 0;
    unsigned long long written_bytes = 0;
    if (std::sscanf(text, "rchar: %llu wchar: %llu", &read_bytes, &written_bytes) != 2) {
        return std::nullopt;
    }
    return read_bytes + written_bytes;
}

// Watches a run for progress: output from it, or bytes it read or wrote.
class StallWatch {
  public:
    StallWatch(pid_t pid, std::chrono::seconds limit)
        : m_pid(pid), m_limit(limit), m_last_change(Clock::now()), m_io(io_bytes(pid)) {}

    void saw_output() { m_last_change = Clock::now(); }

    // True once the run has gone its whole limit without any sign of work.
    bool stalled() {
        const Clock::time_point now = Clock::now();
        const std::optional<uint64_t> io = io_bytes(m_pid);
        if (io != m_io) {
            m_io = io;
            m_last_change = now;
        }
        return now - m_last_change >= m_limit;
    }

    // How long poll waits for output before the watch looks again.
    static constexpr int kPollMilliseconds = 250;

  private:
    using Clock = std::chrono::steady_clock;
    pid_t m_pid;
    std::chrono::seconds m_limit;
    Clock::time_point m_last_change;
    std::optional<uint64_t> m_io;
};

// Reads both outputs together until both are closed, so that a child that fills one pipe while
// the other is being waited on can never stall. When the watch finds no progress, the child's
// whole process group is killed and true is answered; the outputs are then read until they
// close, as every process that held them has ended, or for two seconds at most in case one
// escaped the group.
bool drain(pid_t pid, StallWatch& watch, const UniqueFd& out, const UniqueFd& err,
           std::string& out_text, std::string& err_text) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    std::string* sinks[2] = {&out_text, &err_text};
    char buffer[65536];
    int open_count = 2;
    bool killed = false;
    std::chrono::steady_clock::time_point give_up{};
    while (open_count > 0) {
        const int ready = ::poll(fds, 2, StallWatch::kPollMilliseconds);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return killed;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
                watch.saw_output();
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
        if (killed) {
            if (std::chrono::steady_clock::now() >= give_up) return killed;
        } else if (watch.stalled()) {
            ::kill(-pid, SIGKILL);
            killed = true;
            give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        }
    }
    return killed;
}

void wait_for(pid_t pid, RunEnded& ended) {
    int status = 0;
    ended.exit_code = 255;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return;
    }
    if (WIFEXITED(status)) ended.exit_code = static_cast<uint32_t>(WEXITSTATUS(status));
    // A child ended by a signal has no exit code; the shell convention keeps it non-zero.
    if (WIFSIGNALED(status)) {
        ended.signal = WTERMSIG(status);
        ended.exit_code = 128 + static_cast<uint32_t>(ended.signal);
    }
}

class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// The child starts with no blocked signals and SIGPIPE at its default, whatever this program's
// threads have set for themselves, in a process group of its own, so that a stalled run can be
// ended together with anything it started.
void reset_signals(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe_only);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

}  // namespace

RunStart start_ffmpeg(const RunRequest& request) {
    const std::optional<std::string> program = resolve_program(request.program);
    if (!program) return RunFailedToStart{"program not found"};

    std::optional<Pipe> out = make_pipe();
    std::optional<Pipe> err = make_pipe();
    if (!out || !err) return RunFailedToStart{error_text(errno)};

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out->write_end.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err->write_end.get(), 2);
    if (request.working_folder) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_folder->c_str());
    }
    reset_signals(setup.attributes);

    std::vector<std::string> argument_texts{request.program};
    argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv = pointers(argument_texts);
    std::vector<std::string> environment = child_environment(request);
    std::vector<char*> envp = pointers(environment);

    pid_t pid = 0;
    const int code = ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attributes,
                                   argv.data(), envp.data());
    if (code != 0) return RunFailedToStart{error_text(code)};
    // The write ends close as this returns, so that the reads see the end when the child's go.
    return RunStart(std::in_place_type<StartedRun>, pid, std::move(out->read_end),
                    std::move(err->read_end), request.stall_limit);
}

StartedRun::StartedRun(pid_t pid, UniqueFd standard_output, UniqueFd standard_error,
                       std::chrono::seconds stall_limit)
    : m_pid(pid),
      m_out(std::move(standard_output)),
      m_err(std::move(standard_error)),
      m_stall_limit(stall_limit) {}

StartedRun::StartedRun(StartedRun&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_out(std::move(other.m_out)),
      m_err(std::move(other.m_err)),
      m_stall_limit(other.m_stall_limit) {}

StartedRun::~StartedRun() {
    if (m_pid > 0) finish();
}

RunEnded StartedRun::finish() {
    RunEnded ended;
    if (m_pid <= 0) return ended;
    StallWatch watch(m_pid, m_stall_limit);
    ended.stalled = drain(m_pid, watch, m_out, m_err, ended.standard_output, ended.standard_error);
    wait_for(std::exchange(m_pid, -1), ended);
    m_out = UniqueFd();
    m_err = UniqueFd();
    return ended;
}

void StartedRun::stop() {
    if (m_pid > 0) ::kill(-m_pid, SIGKILL);
    finish();
}

RunResult run_ffmpeg(const RunRequest& request) {
    RunStart start = start_ffmpeg(request);
    if (auto* started = std::get_if<StartedRun>(&start)) return started->finish();
    return std::get<RunFailedToStart>(std::move(start));
}

}  // namespace melodane
