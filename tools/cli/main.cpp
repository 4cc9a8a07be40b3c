// Runs one command through the real command table from the shell, as a whole process, for
// benchmarks and trials:
//   melodane-cli <command> ['<json arguments>']
// First the start-up steps that need no window run as in the program (the database opened, the
// configuration in place, their lines on standard output); then the command. The answer goes to
// standard output as its last line; a rejection goes to standard error and the exit code is 1; a
// failed start-up ends with 101, as the program does. There is no window, so a dialog answers as
// cancelled.
#include "app/command_table.h"
#include "app/startup.h"
#include "base/task_pool.h"
#include "files/locations.h"
#include "platform/credential_store.h"
#include "platform/opener.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    using namespace melodane;
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: melodane-cli <command> ['<json arguments>']\n";
        return 2;
    }
    const std::string name = argv[1];
    CallArgs args;
    if (argc == 3) {
        args.object = Json::parse(argv[2], nullptr, false);
        if (args.object.is_discarded() || !args.object.is_object()) {
            std::cerr << "the arguments must be one JSON object\n";
            return 2;
        }
    }
    // Line-buffered, as in the program, so that the start-up lines and the command's own log
    // keep their order with the answer.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto folders = find_user_folders();
    if (!folders) {
        std::cerr << folders.error() << '\n';
        return 101;
    }
    auto started = setup_core(*folders);
    if (!started) {
        std::cerr << started.error() << '\n';
        return 101;
    }
    const StartupState state = std::move(started).value();
    TaskPool pool;
    TaskPool media_lane(media_lane_size());
    const std::unique_ptr<platform::CredentialStore> credentials =
        platform::make_system_credential_store();
    const std::unique_ptr<platform::Opener> opener = platform::make_system_opener();
    AppHandle app;
    app.folders = std::move(folders).value();
    app.db = state.db.get();
    app.pool = &pool;
    app.media_lane = &media_lane;
    app.credentials = credentials.get();
    app.opener = opener.get();
    app.request_exit = [](int code) {
        std::fflush(stdout);
        std::_Exit(code);
    };

    const CallOutcome answer = call_and_wait(name, std::move(args), app);
    std::fflush(stdout);
    if (answer.rejected) {
        std::cerr << answer.text << '\n';
        return 1;
    }
    std::cout << answer.text << '\n';
    return 0;
}
