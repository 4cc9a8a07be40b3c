#include "files/read_commands.h"

#include "base/base64.h"
#include "base/log.h"
#include "base/text.h"
#include "files/file_io.h"
#include "files/locations.h"
#include "files/sha256.h"

#include <algorithm>
#include <array>
#include <utility>

namespace fs = std::filesystem;

namespace melodane {
namespace {

// The reading commands differ only in their tag, their path rule and what they make of the
// bytes; this holds the steps they share.
struct ReadRun {
    std::string_view tag;

    ApiResponse read_failure(const std::string& message) const {
        log_line("❌ " + std::string(tag) + " 读取失败: " + message);
        return ApiResponse::failure("读取文件失败: " + message);
    }

    ApiResponse missing(const fs::path& path, std::string message) const {
        log_line("❌ " + std::string(tag) + " 文件不存在: " + quoted_path(path));
        return ApiResponse::failure(std::move(message));
    }

    void done(size_t size, std::string_view suffix = {}) const {
        log_line("✅ " + std::string(tag) + " 读取成功，大小: " + std::to_string(size) + " 字节" +
                 std::string(suffix));
    }
};

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kMimeTypes = {{
    {"webm", "video/webm"},
    {"mp4", "video/mp4"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"flac", "audio/flac"},
    {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
}};

}  // namespace

std::string_view mime_for_extension(std::string_view file_name) {
    const size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    const std::string extension = lower_ascii(std::string(file_name.substr(dot + 1)));
    for (const auto& [known, mime] : kMimeTypes) {
        if (known == extension) return mime;
    }
    return "application/octet-stream";
}

ApiResponse file_open(const FileArgs& args, const AppHandle& app) {
    const std::string& file = args.file;
    const ReadRun run{"[FILE_OPEN]"};
    log_line("🔍 [FILE_OPEN] 打开文件: " + std::string(file));
    const fs::path path =
        resolve_config_file_path(app.folders, file, ConfigFallback::InConfigFolder);
    log_line("🔍 [FILE_OPEN] 解析后的路径: " + quoted_path(path));
    if (!path_exists(path)) return run.missing(path, "文件不存在: " + quoted_path(path));
    Result<std::string> text = read_utf8_file(path);
    if (!text) return run.read_failure(text.error());
    run.done(text->size());
    return ApiResponse::ok_data(Json(std::move(*text)));
}

ApiResponse read_file_as_text(const PathArgs& args) {
    const std::string& path_text_arg = args.path;
    const ReadRun run{"[READ_FILE_AS_TEXT]"};
    log_line("🔍 [READ_FILE_AS_TEXT] 读取文件: " + std::string(path_text_arg));
    const fs::path path{std::string(path_text_arg)};
    if (!path_exists(path)) return run.missing(path, "文件不存在");
    Result<std::string> text = read_utf8_file(path);
    if (!text) return run.read_failure(text.error());
    run.done(text->size());
    return ApiResponse::ok_data(Json(std::move(*text)));
}

ApiResponse read_file_as_url(const PathArgs& args) {
    const std::string& path_text_arg = args.path;
    const ReadRun run{"[READ_FILE_AS_URL]"};
    log_line("🔍 [READ_FILE_AS_URL] 读取文件: " + std::string(path_text_arg));
    const fs::path path{std::string(path_text_arg)};
    if (!path_exists(path)) return run.missing(path, "文件不存在");
    Result<std::string> bytes = read_file_bytes(path);
    if (!bytes) return run.read_failure(bytes.error());
    const std::string_view mime = mime_for_extension(path.filename().native());
    run.done(bytes->size(), ", MIME: " + std::string(mime));
    std::string address = "data:";
    address += mime;
    address += ";base64,";
    address += base64_encode(*bytes);
    return ApiResponse::ok_data(Json(std::move(address)));
}

ApiResponse check_file_exists(const PathArgs& args) {
    const std::string& path_text_arg = args.path;
    log_line("🔍 [CHECK_FILE_EXISTS] 检查文件: " + std::string(path_text_arg));
    const bool exists = path_exists(fs::path(std::string(path_text_arg)));
    log_line(exists ? "✅ [CHECK_FILE_EXISTS] 文件存在" : "✅ [CHECK_FILE_EXISTS] 文件不存在");
    return ApiResponse::ok_data(Json{{"exists", exists}});
}

ApiResponse convert_file_url(const FilePathArgs& args, const AppHandle& app) {
    const std::string& file_path = args.file_path;
    const fs::path path =
        resolve_config_file_path(app.folders, file_path, ConfigFallback::Unchanged);
    if (!path_exists(path)) return ApiResponse::failure("文件不存在");
    return ApiResponse::ok_data(Json{{"url", std::string(kAssetAddressPrefix) + path_text(path)}});
}

ApiResponse hash(const HashArgs& args) {
    std::string digest = sha256_hex(args.data);
    ApiResponse response = ApiResponse::ok_data(Json{{"hash", digest}});
    response.hash = std::move(digest);
    return response;
}

}  // namespace melodane
