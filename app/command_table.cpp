/*
 * Maps command names to bodies and decides on which thread a call runs. handle_call passes a call
 * to invoke_command, which finds its row, picks a pool and either runs the body at once or posts
 * it as a task, under a turn key where the row asks for one. Both ways end in run_call, which
 * turns the body's answer or exception into a reply on the call's channel. call_and_wait builds on
 * this by using a promise as the reply and blocking on its future.
 */
#include "app/command_table.h"

#include "base/task_pool.h"
#include "database/commands.h"
#include "files/config_files.h"
#include "files/dialog_commands.h"
#include "files/folder_commands.h"
#include "files/read_commands.h"
#include "files/save_commands.h"
#include "files/settings_commands.h"
#include "media/audio_commands.h"
#include "media/video_commands.h"
#include "net/commands.h"

#include <array>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

namespace melodane {
namespace {

namespace fs = std::filesystem;
using enum CommandKind;
using enum Load;

// Asks for the exit before the answer is handed back. Where no exit function is set, the command
// still succeeds with null.
Answer close_program(const AppHandle& app) {
    if (app.request_exit) app.request_exit(0);
    return Answer::json("null");
}

// The whole contract between the pages and the native side: each row is a name, how it runs and
// its body, whose arguments struct lists the keys it reads.
constexpr std::array kCommands = std::to_array<CommandRow>({
    command_row<&db_list_command>("list", Sync),
    command_row<&db_query_command>("query", Sync),
    command_row<&db_del_command>("del", Sync),
    command_row<&db_insert_command>("insert", Sync),
    command_row<&db_update_command>("update", Sync),
    command_row<&hash>("hash", Sync, WholeFile),
    command_row<&data_save>("data_save", Sync, WholeFile),
    command_row<&data_save_part>("data_save_part", Sync, WholeFile),
    command_row<&text_save>("text_save", Sync, WholeFile),
    command_row<&json_save>("json_save", Sync, WholeFile),
    command_row<&file_open>("file_open", Sync, WholeFile),
    command_row<&read_file_as_text>("read_file_as_text", Sync, WholeFile),
    command_row<&read_file_as_url>("read_file_as_url", Sync, WholeFile),
    command_row<&check_file_exists>("check_file_exists", Sync),
    command_row<&convert_file_url>("convert_file_url", Sync),
    command_row<&scan_dir>("scan_dir", Sync, WholeFile),
    command_row<&check_path>("check_path", Sync),
    command_row<&open_folder>("open_folder", Sync),
    command_row<&get_app_dir>("get_app_dir", Sync),
    command_row<&get_desktop>("get_desktop", Sync),
    command_row<&get_set>("get_set", Sync),
    command_row<&save_set>("save_set", Sync, WholeFile),
    command_row<&reset_config>("reset_config", Sync),
    command_row<&credential_get_command>("credential_get", Sync),
    command_row<&credential_set_command>("credential_set", Sync),
    command_row<&credential_delete_command>("credential_delete", Sync),
    command_row<&close_program>("close", Sync),
    command_row<&http_request_command>("http_request", Async),
    command_row<&upload_file_command>("upload_file", Async),
    command_row<&file_save_command>("file_save", Async),
    command_row<&pick_file>("pick_file", Async),
    command_row<&pick_folder>("pick_folder", Async),
    command_row<&pick_audio_file>("pick_audio_file", Async),
    command_row<&check_video_files>("check_video_files", Async),
    // A song's frame batches and compositions share its frames folder: each waits for the one
    // before it, in the lane's queue rather than on a worker.
    taking_turns_by("dirPath", command_row<&save_video_frames>("save_video_frames", Media)),
    taking_turns_by("dirPath",
                    command_row<&compose_video_from_frames>("compose_video_from_frames", Media)),
    command_row<&generate_music_video_command>("generate_music_video", Media),
    command_row<&convert_video_to_mp4>("convert_video_to_mp4", Media),
    command_row<&convert_mp3_to_320kbps>("convert_mp3_to_320kbps", Media),
    command_row<&batch_convert_mp3_to_320kbps>("batch_convert_mp3_to_320kbps", Media),
    command_row<&compute_audio_spectrum>("compute_audio_spectrum", Media),
    command_row<&generate_ass_from_timing>("generate_ass_from_timing", Async),
});

// Compares every pair of rows at compile time. find_command stops at the first match, so a second
// row of the same name could never be reached.
constexpr bool names_are_unique() {
    for (size_t i = 0; i < kCommands.size(); ++i) {
        for (size_t j = i + 1; j < kCommands.size(); ++j) {
            if (kCommands[i].name == kCommands[j].name) return false;
        }
    }
    return true;
}
static_assert(names_are_unique(), "a command name is registered twice");

void run_call(const CommandRow& row, CallArgs& args, AnswerChannel& channel, const AppHandle& app) {
    // An owned string, because the messages below join it with + and string_view has no such
    // operator here.
    const std::string name(row.name);
    // Exceptions become rejections at this point, so a body that throws still answers its caller,
    // whether it ran inline or as a task.
    try {
        Answer answer = row.run(row.name, args, app);
        if (answer.rejected) return channel.reject(std::move(answer.text));
        channel.resolve(std::move(answer.text));
    } catch (const std::exception& e) {
        channel.reject("command `" + name + "` failed: " + e.what());
    } catch (...) {
        channel.reject("command `" + name + "` failed with an unknown error");
    }
}

// Where the call runs: null for the caller's thread, which takes a short synchronous body, and
// any body when there is no pool to move it to.
TaskPool* pool_for(const CommandRow& row, const AppHandle& app) {
    // By row: "list" runs on the caller's thread, "hash" goes to the pool because it reads a whole
    // file, and "save_video_frames" goes to the media lane, or to the pool when there is no lane.
    if (row.kind == Sync && row.load == Bounded) return nullptr;
    if (row.kind == Media && app.media_lane != nullptr) return app.media_lane;
    return app.pool;
}

// The queue a call waits its turn in: the folder its `turn_by` argument names, as an absolute path
// without "." and "..", which takes no look at the disk. A call without such a text takes no turn;
// its body refuses its arguments.
std::optional<std::string> turn_key(const CommandRow& row, const CallArgs& args) {
    if (row.turn_by.empty() || !args.object.is_object()) return std::nullopt;
    const auto value = args.object.find(row.turn_by);
    if (value == args.object.end() || !value->is_string()) return std::nullopt;
    std::error_code error;
    const fs::path folder = fs::absolute(fs::path(value->get<std::string>()), error);
    if (error) return std::nullopt;
    // Normalizing keeps a trailing slash, which would split one folder into two queues; the loop
    // below removes it but leaves a lone "/" as it is.
    std::string key = folder.lexically_normal().native();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

}  // namespace

std::span<const CommandRow> command_table() {
    return kCommands;
}

const CommandRow* find_command(std::string_view name) {
    return find_command(kCommands, name);
}

const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
    for (const CommandRow& row : table) {
        // A row without a body ends the search with null, so its command is reported as not found
        // instead of being called through a null pointer.
        if (row.name == name) return row.run != nullptr ? &row : nullptr;
    }
    return nullptr;
}

bool invoke_command(CommandCall& call, const AppHandle& app) {
    return invoke_command(kCommands, call, app);
}

// A posted task keeps a pointer to its row, so the table behind `table` must outlive the tasks;
// kCommands does, being static.
bool invoke_command(std::span<const CommandRow> table, CommandCall& call, const AppHandle& app) {
    const CommandRow* row = find_command(table, call.name);
    // Declined before anything is moved, which is what lets handle_call still use the name and the
    // channel.
    if (row == nullptr) return false;
    TaskPool* pool = pool_for(*row, app);
    if (pool == nullptr) {
        run_call(*row, call.args, call.channel, app);
        return true;
    }
    // std::function wants a copyable callable; the call itself travels behind a shared pointer.
    auto moved = std::make_shared<CommandCall>(std::move(call));
    // Captures the handle by value, because the task may run after the caller's reference has
    // gone.
    auto task = [row, moved, app] { run_call(*row, moved->args, moved->channel, app); };
    // Reads the arguments from `moved`, as `call` was emptied above, and does so before posting,
    // after which the task may already be using them.
    if (std::optional<std::string> turn = turn_key(*row, moved->args)) {
        // Calls posted under the same key run in the order they came; those without a key are
        // posted freely.
        pool->post(*std::move(turn), std::move(task));
    } else {
        pool->post(std::move(task));
    }
    return true;
}

namespace {

// Carries one answer from whichever thread runs the body to the thread waiting in call_and_wait. A
// promise takes a single value, so a second answer would throw. It refers to the promise in that
// function's frame, which stays until the value has arrived.
class PromiseReply : public Reply {
  public:
    explicit PromiseReply(std::promise<CallOutcome>& promise) : m_promise(promise) {}
    void resolve(std::string json) override { m_promise.set_value({false, std::move(json)}); }
    void reject(std::string text) override { m_promise.set_value({true, std::move(text)}); }

  private:
    std::promise<CallOutcome>& m_promise;
};

}  // namespace

CallOutcome call_and_wait(const std::string& name, CallArgs args, const AppHandle& app,
                          const std::function<void()>& taken) {
    std::promise<CallOutcome> promise;
    auto outcome = promise.get_future();
    // The name is copied twice, for the call and for its channel. An inline command has set the
    // promise by the time this returns, and a posted one sets it later from its worker.
    handle_call(CommandCall{name, std::move(args),
                            AnswerChannel(std::make_unique<PromiseReply>(promise), name)},
                app);
    // Runs before the wait, so a caller can let the next call in once this one has its place in
    // the queue.
    if (taken) taken();
    return outcome.get();
}

// Takes the call by value, so that it owns the channel on both paths: moved into a task when the
// command is posted, or used here for the rejection.
void handle_call(CommandCall call, const AppHandle& app) {
    if (!invoke_command(call, app)) call.channel.reject("Command " + call.name + " not found");
}

}  // namespace melodane
