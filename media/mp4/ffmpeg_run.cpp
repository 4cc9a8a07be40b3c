#include "media/mp4/ffmpeg.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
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

// Reads both outputs together until both are closed, so that a child that fills one pipe while
// the other is being waited on can never stall.
void drain(const UniqueFd& out, const UniqueFd& err, std::string& out_text, std::string& err_text) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    std::string* sinks[2] = {&out_text, &err_text};
    char buffer[65536];
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

uint32_t wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 255;
    }
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    // A child ended by a signal has no exit code; the shell convention keeps it non-zero.
    if (WIFSIGNALED(status)) return 128 + static_cast<uint32_t>(WTERMSIG(status));
    return 255;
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
// threads have set for themselves.
void reset_signals(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe_only);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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
                    std::move(err->read_end));
}

StartedRun::StartedRun(pid_t pid, UniqueFd standard_output, UniqueFd standard_error)
    : m_pid(pid), m_out(std::move(standard_output)), m_err(std::move(standard_error)) {}

StartedRun::StartedRun(StartedRun&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_out(std::move(other.m_out)),
      m_err(std::move(other.m_err)) {}

StartedRun::~StartedRun() {
    if (m_pid > 0) finish();
}

RunEnded StartedRun::finish() {
    RunEnded ended;
    if (m_pid <= 0) return ended;
    drain(m_out, m_err, ended.standard_output, ended.standard_error);
    ended.exit_code = wait_for(std::exchange(m_pid, -1));
    m_out = UniqueFd();
    m_err = UniqueFd();
    return ended;
}

void StartedRun::stop() {
    if (m_pid > 0) ::kill(m_pid, SIGKILL);
    finish();
}

RunResult run_ffmpeg(const RunRequest& request) {
    RunStart start = start_ffmpeg(request);
    if (auto* started = std::get_if<StartedRun>(&start)) return started->finish();
    return std::get<RunFailedToStart>(std::move(start));
}

}  // namespace melodane
