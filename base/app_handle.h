#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace melodane {

class DbConnection;
class TaskPool;
namespace platform {
class Dialogs;
class CredentialStore;
class Opener;
}  // namespace platform

// The per-user folders, looked up once at start-up, which ends when there is no data folder. Every
// path the program keeps for the user is worked out from these, so no body reads the environment
// or has to deal with a data folder it cannot name.
struct UserFolders {
    std::filesystem::path data;                    // the per-user data folder
    std::optional<std::filesystem::path> desktop;  // none without a home folder
};

// What the handler hands to the bodies besides their arguments. The shell and the test host fill
// it; a body finds here what it needs and never reaches for globals.
struct AppHandle {
    DbConnection* db = nullptr;
    platform::Dialogs* dialogs = nullptr;
    platform::CredentialStore* credentials = nullptr;
    platform::Opener* opener = nullptr;
    TaskPool* pool = nullptr;
    // Where long media work runs (FFmpeg, MP3 re-encoding, the spectrum, frame batches), a few at
    // a time, so that it never takes all of the pool's threads from the quick commands. The pool
    // takes that work too where there is no lane.
    TaskPool* media_lane = nullptr;
    UserFolders folders;
    // Asks the event loop to end the program with the given exit code.
    std::function<void(int)> request_exit;
};

}  // namespace melodane
