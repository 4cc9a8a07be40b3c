/*
 * Answers the page's requests to read a file as text or as a data address, to test whether one
 * exists, to turn a path into an asset address, and to hash data. Each reading command picks a
 * path rule, a read function and a conversion, then hands them to ReadRun, which checks, reads,
 * logs and answers. file_open and convert_file_url use the configuration file rule with different
 * fallbacks; the others that name a file take the path as it stands.
 */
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
// bytes; this is the flow they share once they know the path.
struct ReadRun {
    // Heads the log lines of one command. It is only a view, so its text must outlive the run, as
    // the literals passed below do.
    std::string_view tag;
    // The whole-file read: read_utf8_file for text, read_file_bytes for any bytes.
    Result<std::string> (*read)(const fs::path& path);

    // The path must exist; then the whole file is read and the success line tells its size, with
    // `suffix` after it. `answer` turns the contents into the command's data.
    template <typename MakeData>
    ApiResponse run(const fs::path& path, std::string missing_message, std::string_view suffix,
                    MakeData answer) const {
        // Checked apart from the read so that a missing file gets the command's own message. A
        // file that vanishes between the two steps is reported as a read failure instead.
        if (!path_exists(path)) {
            log_line("❌ " + std::string(tag) + " 文件不存在: " + quoted_path(path));
            return ApiResponse::failure(std::move(missing_message));
        }
        Result<std::string> contents = read(path);
        if (!contents) {
            log_line("❌ " + std::string(tag) + " 读取失败: " + contents.error());
            return ApiResponse::failure("读取文件失败: " + contents.error());
        }
        // The size is that of the file, not of the answer, and has to be taken before the contents
        // are moved out below.
        log_line("✅ " + std::string(tag) + " 读取成功，大小: " + std::to_string(contents->size()) +
                 " 字节" + std::string(suffix));
        return ApiResponse::ok_data(answer(std::move(*contents)));
    }
};

// Takes the text by value, so the contents that run moves in pass on into the JSON value without a
// copy.
Json as_text(std::string text) {
    return Json(std::move(text));
}

// Keys must be lower case and without a dot, as the lookup compares them with a lower-cased
// extension. The array size must match the entries: a larger one would add an empty key, which a
// name ending in a dot would match.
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

// "Clip.MP4" gives "video/mp4", while ".mp3" has its only dot at 0 and counts as having no
// extension. The results view string literals, so callers may keep them.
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
    log_line("🔍 [FILE_OPEN] 打开文件: " + std::string(file));
    // "./config/ui.json", "config/ui.json" and "ui.json" all lead to the same file in the
    // configuration folder.
    const fs::path path =
        resolve_config_file_path(app.folders, file, ConfigFallback::InConfigFolder);
    log_line("🔍 [FILE_OPEN] 解析后的路径: " + quoted_path(path));
    const ReadRun reader{"[FILE_OPEN]", read_utf8_file};
    return reader.run(path, "文件不存在: " + quoted_path(path), {}, as_text);
}

ApiResponse read_file_as_text(const PathArgs& args) {
    log_line("🔍 [READ_FILE_AS_TEXT] 读取文件: " + args.path);
    const ReadRun reader{"[READ_FILE_AS_TEXT]", read_utf8_file};
    return reader.run(fs::path(args.path), "文件不存在", {}, as_text);
}

ApiResponse read_file_as_url(const PathArgs& args) {
    log_line("🔍 [READ_FILE_AS_URL] 读取文件: " + args.path);
    const fs::path path(args.path);
    // Only the last name is passed, or the leading-dot rule would miss "/x/.mp3", whose dot is not
    // at 0 in the whole path.
    const std::string_view mime = mime_for_extension(path.filename().native());
    const ReadRun reader{"[READ_FILE_AS_URL]", read_file_bytes};
    return reader.run(path, "文件不存在", ", MIME: " + std::string(mime),
                      [mime](const std::string& bytes) {
                          std::string address = "data:";
                          address += mime;
                          address += ";base64,";
                          // Base64 writes 4 characters for every 3 bytes, so the address is about
                          // a third longer than the file and is held in memory beside it.
                          address += base64_encode(bytes);
                          return Json(std::move(address));
                      });
}

ApiResponse check_file_exists(const PathArgs& args) {
    const std::string& path_text_arg = args.path;
    log_line("🔍 [CHECK_FILE_EXISTS] 检查文件: " + std::string(path_text_arg));
    const bool exists = path_exists(fs::path(std::string(path_text_arg)));
    log_line(exists ? "✅ [CHECK_FILE_EXISTS] 文件存在" : "✅ [CHECK_FILE_EXISTS] 文件不存在");
    // A missing file is a successful answer with exists = false, not a failure.
    return ApiResponse::ok_data(Json{{"exists", exists}});
}

ApiResponse convert_file_url(const FilePathArgs& args, const AppHandle& app) {
    const std::string& file_path = args.file_path;
    const fs::path path =
        resolve_config_file_path(app.folders, file_path, ConfigFallback::Unchanged);
    // The file is not opened, so one that exists but cannot be read still gets an address.
    if (!path_exists(path)) return ApiResponse::failure("文件不存在");
    return ApiResponse::ok_data(Json{{"url", std::string(kAssetAddressPrefix) + path_text(path)}});
}

ApiResponse hash(const HashArgs& args) {
    std::string digest = sha256_hex(args.data);
    // The digest is copied into the data first, because the move into the response's own hash
    // field gives up its text.
    ApiResponse response = ApiResponse::ok_data(Json{{"hash", digest}});
    response.hash = std::move(digest);
    return response;
}

}  // namespace melodane
