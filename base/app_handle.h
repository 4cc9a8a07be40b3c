#pragma once

#include <functional>

namespace melodane {

class DbConnection;
class TaskPool;
namespace platform {
class Dialogs;
class CredentialStore;
class Opener;
}  // namespace platform

// What the handler hands to the bodies besides their arguments. The shell and the test host fill
// it; a body finds here what it needs and never reaches for globals.
struct AppHandle {
    DbConnection* db = nullptr;
    platform::Dialogs* dialogs = nullptr;
    platform::CredentialStore* credentials = nullptr;
    platform::Opener* opener = nullptr;
    TaskPool* pool = nullptr;
    // Asks the event loop to end the program with the given exit code.
    std::function<void(int)> request_exit;
};

}  // namespace melodane
