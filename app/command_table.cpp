#include "app/command_table.h"

#include "base/task_pool.h"
#include "database/commands.h"
#include "files/commands.h"
#include "files/dialog_commands.h"
#include "media/audio_commands.h"
#include "media/video_commands.h"
#include "net/commands.h"

#include <array>
#include <future>
#include <memory>

namespace melodane {
namespace {

using enum ArgKind;
using enum CommandKind;

Answer close_program(ArgValues&, const AppHandle& app) {
    if (app.request_exit) app.request_exit(0);
    return Answer::json("null");
}

constexpr ArgSpec kNone[] = {{"", Text}};
constexpr std::span<const ArgSpec> kNoArgs(kNone, 0);
constexpr ArgSpec kSql[] = {{"sql", Text}};
constexpr ArgSpec kInsert[] = {{"table", Text}, {"data", JsonValue}};
constexpr ArgSpec kUpdate[] = {{"table", Text}, {"data", JsonValue}, {"condition", Text}};
constexpr ArgSpec kData[] = {{"data", Text}};
constexpr ArgSpec kDataSave[] = {{"data", Text}, {"path", OptionalText}, {"filename", Text}};
constexpr ArgSpec kTextSave[] = {{"data", Text}, {"path", Text}, {"filename", Text}};
constexpr ArgSpec kJsonSave[] = {{"data", JsonValue}, {"path", Text}, {"filename", Text}};
constexpr ArgSpec kFile[] = {{"file", Text}};
constexpr ArgSpec kPath[] = {{"path", Text}};
constexpr ArgSpec kFilePath[] = {{"filePath", Text}};
constexpr ArgSpec kScanDir[] = {{"path", Text}, {"extensions", OptionalText}};
constexpr ArgSpec kOptionalPath[] = {{"path", OptionalText}};
constexpr ArgSpec kJsonStr[] = {{"jsonStr", Text}};
constexpr ArgSpec kKey[] = {{"key", Text}};
constexpr ArgSpec kKeyValue[] = {{"key", Text}, {"value", Text}};
constexpr ArgSpec kHttpRequest[] = {
    {"url", Text}, {"method", Text}, {"headers", OptionalJsonValue}, {"body", OptionalText}};
constexpr ArgSpec kUploadFile[] = {{"url", Text}, {"token", Text}, {"filePath", Text}};
constexpr ArgSpec kFileSave[] = {{"url", Text}, {"path", OptionalText}, {"filename", Text}};
constexpr ArgSpec kFilters[] = {{"filters", OptionalText}};
constexpr ArgSpec kDirPath[] = {{"dirPath", Text}};
constexpr ArgSpec kSaveFrames[] = {{"dirPath", Text}, {"batchIndex", U64}, {"frames", Texts}};
constexpr ArgSpec kCompose[] = {{"dirPath", Text},
                                {"title", Text},
                                {"audioPath", Text},
                                {"fps", U32},
                                {"totalFrames", OptionalU64}};
constexpr ArgSpec kDirTitle[] = {{"dirPath", Text}, {"title", Text}};
constexpr ArgSpec kConvertVideo[] = {{"webmPath", Text}, {"audioPath", OptionalText},
                                     {"outputPath", Text}, {"title", Text},
                                     {"crf", OptionalU32}, {"preset", OptionalText}};
constexpr ArgSpec kConvertMp3[] = {{"inputPath", Text}, {"outputPath", OptionalText}};
constexpr ArgSpec kBatchMp3[] = {{"inputPaths", Texts}, {"outputDir", OptionalText}};
constexpr ArgSpec kSpectrum[] = {
    {"audioPath", Text}, {"fps", U32}, {"durationLimit", OptionalF64}};
constexpr ArgSpec kAssTiming[] = {{"dirPath", Text}, {"alignedWords", AlignedWords}};

// The whole contract between the pages and the native side. A row whose body is null belongs to
// a part of the program that this build does not have yet.
constexpr std::array kCommands = std::to_array<CommandSpec>({
    {"list", Sync, kSql, &db_list_command},
    {"query", Sync, kSql, &db_query_command},
    {"del", Sync, kSql, &db_del_command},
    {"insert", Sync, kInsert, &db_insert_command},
    {"update", Sync, kUpdate, &db_update_command},
    {"hash", Sync, kData, &hash_command},
    {"data_save", Sync, kDataSave, &data_save_command},
    {"text_save", Sync, kTextSave, &text_save_command},
    {"json_save", Sync, kJsonSave, &json_save_command},
    {"file_open", Sync, kFile, &file_open_command},
    {"read_file_as_text", Sync, kPath, &read_file_as_text_command},
    {"read_file_as_url", Sync, kPath, &read_file_as_url_command},
    {"check_file_exists", Sync, kPath, &check_file_exists_command},
    {"convert_file_url", Sync, kFilePath, &convert_file_url_command},
    {"scan_dir", Sync, kScanDir, &scan_dir_command},
    {"check_path", Sync, kOptionalPath, &check_path_command},
    {"open_folder", Sync, kPath, &open_folder_command},
    {"get_app_dir", Sync, kNoArgs, &get_app_dir_command},
    {"get_desktop", Sync, kNoArgs, &get_desktop_command},
    {"get_set", Sync, kNoArgs, &get_set_command},
    {"save_set", Sync, kJsonStr, &save_set_command},
    {"reset_config", Sync, kNoArgs, &reset_config_command},
    {"credential_get", Sync, kKey, &credential_get_command},
    {"credential_set", Sync, kKeyValue, &credential_set_command},
    {"credential_delete", Sync, kKey, &credential_delete_command},
    {"close", Sync, kNoArgs, &close_program},
    {"http_request", Async, kHttpRequest, &http_request_command},
    {"upload_file", Async, kUploadFile, &upload_file_command},
    {"file_save", Async, kFileSave, &file_save_command},
    {"pick_file", Async, kFilters, &pick_file_command},
    {"pick_folder", Async, kNoArgs, &pick_folder_command},
    {"pick_audio_file", Async, kNoArgs, &pick_audio_file_command},
    {"check_video_files", Async, kDirPath, &check_video_files},
    {"save_video_frames", Async, kSaveFrames, &save_video_frames},
    {"compose_video_from_frames", Async, kCompose, &compose_video_from_frames},
    {"generate_music_video", Async, kDirTitle, &generate_music_video},
    {"convert_video_to_mp4", Async, kConvertVideo, &convert_video_to_mp4},

    {"convert_mp3_to_320kbps", Async, kConvertMp3, &convert_mp3_to_320kbps},
    {"batch_convert_mp3_to_320kbps", Async, kBatchMp3, &batch_convert_mp3_to_320kbps},
    {"compute_audio_spectrum", Async, kSpectrum, &compute_audio_spectrum},

    {"generate_ass_from_timing", Async, kAssTiming, &generate_ass_from_timing},
});

constexpr bool names_are_unique() {
    for (size_t i = 0; i < kCommands.size(); ++i) {
        for (size_t j = i + 1; j < kCommands.size(); ++j) {
            if (kCommands[i].name == kCommands[j].name) return false;
        }
    }
    return true;
}
static_assert(names_are_unique(), "a command name is registered twice");
static_assert(kCommands.size() == 41);

void run_call(const CommandSpec& spec, CallArgs& args, AnswerChannel& channel,
              const AppHandle& app) {
    const std::string name(spec.name);
    try {
        Result<ArgValues> values = read_arguments(spec.name, spec.args, args);
        if (!values) return channel.reject(values.error());
        Answer answer = spec.body(*values, app);
        if (answer.rejected) return channel.reject(std::move(answer.text));
        channel.resolve(std::move(answer.text));
    } catch (const std::exception& e) {
        channel.reject("command `" + name + "` failed: " + e.what());
    } catch (...) {
        channel.reject("command `" + name + "` failed with an unknown error");
    }
}

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) { return find_command(kCommands, name); }

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
    for (const CommandSpec& spec : table) {
        if (spec.name == name) return spec.body != nullptr ? &spec : nullptr;
    }
    return nullptr;
}

bool invoke_command(CommandCall& call, const AppHandle& app) {
    return invoke_command(kCommands, call, app);
}

bool invoke_command(std::span<const CommandSpec> table, CommandCall& call, const AppHandle& app) {
    const CommandSpec* spec = find_command(table, call.name);
    if (spec == nullptr) return false;
    if (spec->kind == Sync || app.pool == nullptr) {
        run_call(*spec, call.args, call.channel, app);
        return true;
    }
    // std::function wants a copyable callable; the call itself travels behind a shared pointer.
    auto moved = std::make_shared<CommandCall>(std::move(call));
    app.pool->post([spec, moved, app] { run_call(*spec, moved->args, moved->channel, app); });
    return true;
}

namespace {

class PromiseReply : public Reply {
public:
    explicit PromiseReply(std::promise<CallOutcome>& promise) : m_promise(promise) {}
    void resolve(std::string json) override { m_promise.set_value({false, std::move(json)}); }
    void reject(std::string text) override { m_promise.set_value({true, std::move(text)}); }

private:
    std::promise<CallOutcome>& m_promise;
};

}  // namespace

CallOutcome call_and_wait(const std::string& name, CallArgs args, const AppHandle& app) {
    std::promise<CallOutcome> promise;
    auto outcome = promise.get_future();
    handle_call(CommandCall{name, std::move(args),
                            AnswerChannel(std::make_unique<PromiseReply>(promise), name)},
                app);
    return outcome.get();
}

void handle_call(CommandCall call, const AppHandle& app) {
    if (!invoke_command(call, app)) call.channel.reject("Command " + call.name + " not found");
}

}  // namespace melodane
