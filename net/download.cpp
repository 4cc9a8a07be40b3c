/*
 * Fetches one address with GET and writes the body to a file. file_save_command resolves the
 * folder and gathers settings and limits; file_save then checks the name, makes the folder, sends
 * the request and writes the body, stopping at the first step that fails. A failed download can
 * therefore leave a new folder behind. The settings are read from disk at each call, so an edited
 * zuvo.json counts from the next download on.
 */
#include "net/download.h"

#include "base/embedded_files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "files/file_io.h"
#include "files/locations.h"
#include "net/commands.h"
#include "net/http_commands.h"

#include <fstream>
#include <sstream>

namespace melodane {
namespace {

// Gives null for a file that cannot be opened and for text that is not JSON. The false passed to
// parse turns off exceptions, so bad text yields a discarded value, which is swapped for null
// here.
Json read_json_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    Json value = Json::parse(text.str(), nullptr, false);
    return value.is_discarded() ? Json(nullptr) : value;
}

std::string text_member(const Json& object, const char* key) {
    // The test with contains must come before the lookup, because reading a missing key of a const
    // object with [] is undefined. Null, discarded and non-object values give an empty string,
    // which download_settings takes as not set.
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return "";
    return object[key].get<std::string>();
}

ApiResponse logged_failure(const std::string& message) {
    log_line("❌ [FILE_SAVE] " + message);
    return ApiResponse::failure(message);
}

}  // namespace

DownloadSettings download_settings(const std::filesystem::path& config_dir) {
    const Json defaults =
        Json::parse(read_embedded("/download.json").value_or("{}"), nullptr, false);
    const Json user = read_json_file(config_dir / "zuvo.json");
    DownloadSettings settings;
    // The same setting has two names: web_url in the user's file, referer in the defaults. With
    // web_url set to the number 5, text_member gives an empty string and the default is taken.
    settings.referer = text_member(user, "web_url");
    if (settings.referer.empty()) settings.referer = text_member(defaults, "referer");
    settings.user_agent = text_member(user, "user_agent");
    if (settings.user_agent.empty()) settings.user_agent = text_member(defaults, "user_agent");
    return settings;
}

std::vector<HttpHeader> download_headers(const DownloadSettings& settings) {
    // With no referer set anywhere, that header is still sent with an empty value, while an empty
    // user agent is not sent at all.
    return {{"Accept", "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8"},
            {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
            {"Referer", settings.referer}};
}

ApiResponse file_save(const FileSaveArgs& args, const std::filesystem::path& folder,
                      const DownloadSettings& settings, const HttpLimits& limits) {
    log_line("🔍 [FILE_SAVE] 保存文件");
    log_line("🔍 [FILE_SAVE] URL: " + address_for_log(args.url));
    log_line("🔍 [FILE_SAVE] 路径: " +
             (args.path ? quoted_text(*args.path) : std::string("未指定")));
    log_line("🔍 [FILE_SAVE] 文件名: " + args.filename);
    log_line("🔍 [FILE_SAVE] 保存目录: " + quoted_path(folder));

    // The name is checked before anything is made or sent, so that a refused name costs nothing.
    if (auto problem = file_name_problem(args.filename)) {
        return logged_failure("写入文件失败: " + *problem);
    }
    if (has_nul(folder.native())) return logged_failure("创建目录失败: 路径含有 NUL 字符");
    if (Status made = create_folders(folder); !made) {
        return logged_failure("创建目录失败: " + made.error());
    }
    const std::filesystem::path file_path = folder / args.filename;
    log_line("🔍 [FILE_SAVE] 完整路径: " + quoted_path(file_path));

    OutgoingRequest outgoing;
    outgoing.method = "GET";
    outgoing.url = args.url;
    outgoing.headers = download_headers(settings);
    outgoing.user_agent = settings.user_agent;
    outgoing.limits = limits;
    HttpOutcome outcome = perform_http(outgoing);
    if (outcome.failure) {
        const bool reading = outcome.failure->stage == HttpStage::Read;
        return logged_failure((reading ? "读取响应失败: " : "请求失败: ") +
                              outcome.failure->message);
    }
    const HttpReply& reply = *outcome.reply;
    // perform_http reports a 404 as a reply, not a failure, so the status is tested here, before
    // the write; otherwise an error page would be saved under the file's name.
    if (reply.status < 200 || reply.status > 299) {
        return logged_failure("下载失败: HTTP " + status_line(reply.status));
    }
    log_line("🔍 [FILE_SAVE] 下载成功，大小: " + std::to_string(reply.body.size()) + " 字节");
    Status written = write_file_bytes(file_path, reply.body);
    if (!written) return logged_failure("写入文件失败: " + written.error());
    log_line("✅ [FILE_SAVE] 保存成功: " + quoted_path(file_path));
    Json data = Json::object();
    data["path"] = path_text(file_path);
    return ApiResponse::ok_data(std::move(data));
}

}  // namespace melodane

namespace melodane {

// An absent or empty folder means the default save folder; any other goes through the user path
// rule, so "./x" lands inside the configuration folder.
ApiResponse file_save_command(const FileSaveArgs& save, const AppHandle& app) {
    const std::filesystem::path folder = (!save.path || save.path->empty())
                                             ? default_save_dir(app.folders)
                                             : resolve_user_path(app.folders, *save.path);
    return file_save(save, folder, download_settings(config_dir_path(app.folders)),
                     transfer_limits());
}

}  // namespace melodane
