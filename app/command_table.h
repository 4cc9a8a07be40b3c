#pragma once

#include "base/answer_channel.h"
#include "base/api_response.h"
#include "base/app_handle.h"
#include "base/command_args.h"

#include <span>
#include <string>
#include <string_view>

namespace melodane {

// What a body gives back: a JSON text that resolves the call, or a text that rejects it.
struct Answer {
    bool rejected = false;
    std::string text;

    static Answer json(std::string json_text) { return {false, std::move(json_text)}; }
    static Answer rejection(std::string message) { return {true, std::move(message)}; }
};

// Any record with a to_json writer becomes a resolving answer.
template <typename Record>
Answer answer(const Record& record) {
    return Answer::json(to_json(record));
}

enum class CommandKind { Sync, Async };

using CommandBody = Answer (*)(ArgValues& args, const AppHandle& app);

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    std::span<const ArgSpec> args;
    // Null while the command's body is not part of this build; its name then is not found.
    CommandBody body;
};

// Every row of the table, registered or not, in table order.
std::span<const CommandSpec> command_table();

// The registered command of that exact name, or null.
const CommandSpec* find_command(std::string_view name);
const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name);

struct CommandCall {
    std::string name;
    CallArgs args;
    AnswerChannel channel;
};

// Takes the call when the name is in the table: a synchronous command is answered before this
// returns, an asynchronous one is moved into a task on the pool. Returns false, leaving the call
// untouched, when no command has that name.
bool invoke_command(CommandCall& call, const AppHandle& app);
bool invoke_command(std::span<const CommandSpec> table, CommandCall& call, const AppHandle& app);

// invoke_command, and the not-found rejection when it declines.
void handle_call(CommandCall call, const AppHandle& app);

struct CallOutcome {
    bool rejected = false;
    std::string text;  // the JSON answer, or the rejection text
};

// Handles one call and blocks until it is answered, for callers that have a thread to spare: the
// test host's connections, the command-line runner and the tests.
CallOutcome call_and_wait(const std::string& name, CallArgs args, const AppHandle& app);

}  // namespace melodane
