#pragma once

#include "base/answer_channel.h"
#include "base/app_handle.h"
#include "base/command_args.h"
#include "base/result.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace melodane {

// Async bodies run on the pool; Media bodies are asynchronous too, but do long media work, and run
// in the media lane, where a queued one waits its turn without holding any thread of the pool.
enum class CommandKind { Sync, Async, Media };

// How much a synchronous body may read or write. A whole file has no bound, so such a body runs
// on the pool where there is one and the window's thread never waits for the disk; the caller
// sees the same answer either way.
enum class Load { Bounded, WholeFile };

// Reads a call's arguments and runs the body: the answer, or the argument-error rejection.
using CommandRunner = Answer (*)(std::string_view command, CallArgs& call, const AppHandle& app);
// Only reads a call's arguments, so that they can be checked without running the body.
using ArgumentCheck = Status (*)(std::string_view command, CallArgs& call);

struct CommandRow {
    std::string_view name;
    CommandKind kind;
    Load load;
    std::span<const std::string_view> keys;  // in the order they are read
    // Null while the command's body is not part of this build; its name then is not found.
    CommandRunner run;
    ArgumentCheck check;
    // The argument, a folder's path, by which the calls of this and other rows that name the same
    // argument run one after another in the order they came; empty for calls that need no turn.
    std::string_view turn_by;
};

namespace detail {

// What a body may look like: it takes its arguments struct, the application handle, both or
// neither, and gives back its record, a Result of one, or a ready Answer.
template <typename F>
struct Body;

template <typename R>
struct Body<R (*)()> {
    using Args = NoArgs;
    template <auto body>
    static R call(NoArgs&, const AppHandle&) {
        return body();
    }
};

template <typename R, typename A>
struct Body<R (*)(const A&)> {
    using Args = std::conditional_t<std::is_same_v<A, AppHandle>, NoArgs, A>;
    template <auto body>
    static R call(Args& args, const AppHandle& app) {
        if constexpr (std::is_same_v<A, AppHandle>) {
            return body(app);
        } else {
            return body(args);
        }
    }
};

template <typename R, typename A>
struct Body<R (*)(const A&, const AppHandle&)> {
    using Args = A;
    template <auto body>
    static R call(A& args, const AppHandle& app) {
        return body(args, app);
    }
};

inline Answer to_answer(Answer answer) {
    return answer;
}

template <typename Record>
Answer to_answer(const Record& record) {
    return Answer::json(to_json(record));
}

template <typename T>
Answer to_answer(Result<T> result) {
    if (!result) return Answer::rejection(result.error());
    return to_answer(std::move(result).value());
}

template <auto body>
Answer run_body(std::string_view command, CallArgs& call, const AppHandle& app) {
    using B = Body<decltype(body)>;
    Result<typename B::Args> args = read_arguments<typename B::Args>(command, call);
    if (!args) return Answer::rejection(args.error());
    return to_answer(B::template call<body>(*args, app));
}

template <typename Args>
Status check_arguments(std::string_view command, CallArgs& call) {
    Result<Args> args = read_arguments<Args>(command, call);
    if (!args) return Error{args.error()};
    return success();
}

}  // namespace detail

// A row of the table, made from the body alone: its arguments struct lists the keys, their
// readers and the members they fill.
template <auto body>
constexpr CommandRow command_row(std::string_view name, CommandKind kind,
                                 Load load = Load::Bounded) {
    using Args = typename detail::Body<decltype(body)>::Args;
    return {
        name, kind, load, kArgKeys<Args>, &detail::run_body<body>, &detail::check_arguments<Args>,
        {}};
}

// The row with its calls taking turns by the folder named in its argument `key`.
constexpr CommandRow taking_turns_by(std::string_view key, CommandRow row) {
    row.turn_by = key;
    return row;
}

// Every row of the table, in table order.
std::span<const CommandRow> command_table();

// The command of that exact name whose body is built, or null.
const CommandRow* find_command(std::string_view name);
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);

struct CommandCall {
    std::string name;
    CallArgs args;
    AnswerChannel channel;
};

// Takes the call when the name is in the table: a synchronous command is answered before this
// returns, unless it reads or writes a whole file; that one, like an asynchronous command, is
// moved into a task on the pool, and a media command into a task in the media lane. Returns false,
// leaving the call untouched, when no command has that name.
bool invoke_command(CommandCall& call, const AppHandle& app);
bool invoke_command(std::span<const CommandRow> table, CommandCall& call, const AppHandle& app);

// invoke_command, and the not-found rejection when it declines.
void handle_call(CommandCall call, const AppHandle& app);

struct CallOutcome {
    bool rejected = false;
    std::string text;  // the JSON answer, or the rejection text
};

// Handles one call and blocks until it is answered, for callers that have a thread to spare: the
// test host's connections, the command-line runner and the tests. `taken`, when given, is called
// once the call is handed over (queued where it runs, or answered), before the wait.
CallOutcome call_and_wait(const std::string& name, CallArgs args, const AppHandle& app,
                          const std::function<void()>& taken = {});

}  // namespace melodane
