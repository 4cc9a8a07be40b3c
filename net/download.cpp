#include "net/download.h"

#include "app/embedded_files.h"
#include "app/json.h"
#include "app/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace melodane {
namespace {

void log_line(const std::string& line) {
    const std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

std::string quoted(const std::filesystem::path& path) { return quoted_text(path.string()); }

Json read_json_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    Json value = Json::parse(text.str(), nullptr, false);
    return value.is_discarded() ? Json(nullptr) : value;
}

std::string text_member(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return "";
    return object[key].get<std::string>();
}

// A file name names one entry inside the folder: not absolute, not "." or "..", no separator and
// no NUL. Anything else could write outside the folder that the page named.
std::optional<std::string> name_problem(const std::string& name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
        return "invalid file name " + quoted_text(name);
    }
    return std::nullopt;
}

ApiResponse logged_failure(const std::string& message) {
    log_line("❌ [FILE_SAVE] " + message);
    return ApiResponse::failure(message);
}

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

Status write_whole_file(const std::filesystem::path& path, const std::string& bytes) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
    if (!file) return Error{std::strerror(errno)};
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        std::fflush(file.get()) != 0) {
        return Error{std::strerror(errno)};
    }
    return success();
}

}  // namespace

DownloadSettings download_settings(const std::filesystem::path& config_dir) {
    const Json defaults = Json::parse(read_embedded("/download.json").value_or("{}"), nullptr,
                                      false);
    const Json user = read_json_file(config_dir / "zuvo.json");
    DownloadSettings settings;
    settings.referer = text_member(user, "web_url");
    if (settings.referer.empty()) settings.referer = text_member(defaults, "referer");
    settings.user_agent = text_member(user, "user_agent");
    if (settings.user_agent.empty()) settings.user_agent = text_member(defaults, "user_agent");
    return settings;
}

std::vector<HttpHeader> download_headers(const DownloadSettings& settings) {
    return {{"Accept", "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8"},
            {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
            {"Referer", settings.referer}};
}

ApiResponse file_save(const FileSaveArgs& args, const std::filesystem::path& folder,
                      const DownloadSettings& settings, const HttpLimits& limits) {
    log_line("🔍 [FILE_SAVE] 保存文件");
    log_line("🔍 [FILE_SAVE] URL: " + args.url);
    log_line("🔍 [FILE_SAVE] 路径: " + (args.path ? quoted_text(*args.path) : std::string("未指定")));
    log_line("🔍 [FILE_SAVE] 文件名: " + args.filename);
    log_line("🔍 [FILE_SAVE] 保存目录: " + quoted(folder));

    if (auto problem = name_problem(args.filename)) {
        return logged_failure("写入文件失败: " + *problem);
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return logged_failure("创建目录失败: " + ec.message());
    const std::filesystem::path file_path = folder / args.filename;
    log_line("🔍 [FILE_SAVE] 完整路径: " + quoted(file_path));

    HttpRequestSpec spec;
    spec.method = "GET";
    spec.url = args.url;
    spec.headers = download_headers(settings);
    spec.user_agent = settings.user_agent;
    spec.limits = limits;
    HttpOutcome outcome = perform_http(spec);
    if (outcome.failure) {
        const bool reading = outcome.failure->stage == HttpStage::Read;
        return logged_failure((reading ? "读取响应失败: " : "请求失败: ") + outcome.failure->message);
    }
    const HttpReply& reply = *outcome.reply;
    if (reply.status < 200 || reply.status > 299) {
        return logged_failure("下载失败: HTTP " + status_line(reply.status));
    }
    log_line("🔍 [FILE_SAVE] 下载成功，大小: " + std::to_string(reply.body.size()) + " 字节");
    Status written = write_whole_file(file_path, reply.body);
    if (!written) return logged_failure("写入文件失败: " + written.error());
    log_line("✅ [FILE_SAVE] 保存成功: " + quoted(file_path));
    Json data = Json::object();
    data["path"] = lossy_utf8(file_path.string());
    return ApiResponse::ok_data(std::move(data));
}

}  // namespace melodane
