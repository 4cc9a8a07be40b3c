// melodane-invoke: runs one command through the real table and prints its answer, so that a
// benchmark can time a command against the program it drives.
//
//     melodane-invoke <command> '<JSON arguments>'
//
// Prints the JSON answer and exits 0, or prints the rejection on standard error and exits 1.

#include "app/command_table.h"

#include <cstdio>
#include <future>
#include <iostream>

namespace {

class PromiseReply : public melodane::Reply {
public:
    explicit PromiseReply(std::promise<std::pair<bool, std::string>>& promise) : m_promise(promise) {}
    void resolve(std::string json) override { m_promise.set_value({true, std::move(json)}); }
    void reject(std::string text) override { m_promise.set_value({false, std::move(text)}); }

private:
    std::promise<std::pair<bool, std::string>>& m_promise;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: melodane-invoke <command> '<JSON arguments>'\n";
        return 2;
    }
    melodane::CallArgs args;
    args.object = melodane::Json::parse(argv[2], nullptr, false);
    if (args.object.is_discarded()) {
        std::cerr << "the arguments are not JSON\n";
        return 2;
    }
    std::promise<std::pair<bool, std::string>> promise;
    auto answer = promise.get_future();
    melodane::handle_call(
        {argv[1], std::move(args),
         melodane::AnswerChannel(std::make_unique<PromiseReply>(promise), argv[1])},
        {});
    const auto [resolved, text] = answer.get();
    (resolved ? std::cout : std::cerr) << text << '\n';
    return resolved ? 0 : 1;
}
