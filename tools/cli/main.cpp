// Runs one command through the real command table from the shell, for benchmarks and trials:
//   melodane-cli <command> ['<json arguments>']
// The answer goes to standard output as its last line; a rejection goes to standard error and
// the exit code is 1. Commands that need the database, dialogs or the keyring are not wired here.
#include "app/command_table.h"
#include "files/locations.h"

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

using namespace melodane;

}  // namespace

int main(int argc, char** argv) {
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
    auto folders = find_user_folders();
    if (!folders) {
        std::cerr << folders.error() << '\n';
        return 101;
    }
    AppHandle app;
    app.folders = std::move(folders).value();
    const CallOutcome answer = call_and_wait(name, std::move(args), app);
    std::fflush(stdout);
    if (answer.rejected) {
        std::cerr << answer.text << '\n';
        return 1;
    }
    std::cout << answer.text << '\n';
    return 0;
}
