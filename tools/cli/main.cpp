// Runs one command through the real command table from the shell, for benchmarks and trials:
//   melodane-cli <command> ['<json arguments>']
// The answer goes to standard output as its last line; a rejection goes to standard error and
// the exit code is 1. Commands that need the database, dialogs or the keyring are not wired here.
#include "app/command_table.h"

#include <cstdio>
#include <future>
#include <iostream>
#include <memory>

namespace {

using namespace melodane;

struct Outcome {
    bool rejected = false;
    std::string text;
};

class PromiseReply : public Reply {
public:
    explicit PromiseReply(std::promise<Outcome>& promise) : m_promise(promise) {}
    void resolve(std::string json) override { m_promise.set_value({false, std::move(json)}); }
    void reject(std::string text) override { m_promise.set_value({true, std::move(text)}); }

private:
    std::promise<Outcome>& m_promise;
};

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
    std::promise<Outcome> promise;
    auto outcome = promise.get_future();
    handle_call(CommandCall{name, std::move(args),
                            AnswerChannel(std::make_unique<PromiseReply>(promise), name)},
                AppHandle{});
    const Outcome answer = outcome.get();
    std::fflush(stdout);
    if (answer.rejected) {
        std::cerr << answer.text << '\n';
        return 1;
    }
    std::cout << answer.text << '\n';
    return 0;
}
