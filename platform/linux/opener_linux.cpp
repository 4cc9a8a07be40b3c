/*
 * Starts xdg-open as a child process with the target as its one argument, answers only whether
 * that start worked, and leaves the waiting to a detached thread.
 */
#include "platform/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace melodane::platform {
namespace {

class XdgOpener : public Opener {
  public:
    Status open(const std::string& target) override {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::string program = "xdg-open";
        // posix_spawnp wants a null-ended list of mutable pointers; both strings need to live only
        // until it returns.
        std::vector<char*> argv = {program.data(), const_cast<char*>(target.c_str()), nullptr};
        pid_t pid = 0;
        // The error number is the return value, not errno; when it is non-zero there is no child
        // to reap.
        const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return Error{std::string("xdg-open: ") + std::strerror(rc)};
        // xdg-open hands the target to the desktop and ends; reap it so no zombie is left.
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
        return success();
    }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() {
    return std::make_unique<XdgOpener>();
}

}  // namespace melodane::platform
