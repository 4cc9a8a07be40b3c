/*
 * Carries HTTP calls and file uploads through perform_http and wraps the outcome in an
 * ApiResponse. http_request normalises the method and keeps the text headers; upload_file reads a
 * whole file and sends it as a one-part form. Both turn a reply into data with reply_data,
 * whatever its status, so a 404 reaches the caller as a success carrying status 404. The _command
 * functions choose the limits: a total time for requests, stall detection for transfers.
 */
#include "net/http_commands.h"

#include "base/log.h"
#include "files/file_io.h"
#include "net/commands.h"
#include "net/response_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace melodane {
namespace {

using namespace std::chrono_literals;

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Compares with upper-case names, so upper has to run first: get passes only as GET. HEAD and
// OPTIONS are refused.
bool is_accepted_method(const std::string& method) {
    return method == "GET" || method == "POST" || method == "PUT" || method == "PATCH" ||
           method == "DELETE";
}

// Members whose value is not text are left out without a word; names come in byte order, which
// the object already keeps.
std::vector<HttpHeader> text_headers(const std::optional<Json>& headers) {
    std::vector<HttpHeader> out;
    if (!headers || !headers->is_object()) return out;
    for (const auto& [name, value] : headers->items()) {
        if (value.is_string()) out.push_back({name, value.get<std::string>()});
    }
    return out;
}

Json reply_data(const HttpReply& reply) {
    const std::string text = decode_body(reply.body, charset_of(reply.content_type));
    Json data = Json::object();
    data["body"] = body_value(text);
    data["status"] = reply.status;
    return data;
}

std::string last_component(const std::string& path) {
    // A path ending in a separator has an empty last part, so a/b/ gives file while a/b.mp3 gives
    // b.mp3.
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? "file" : name;
}

}  // namespace

HttpLimits request_limits() {
    HttpLimits limits;
    // Counts the whole exchange, body included; 120 s is stored as 120000 ms.
    limits.total = 120s;
    return limits;
}

HttpLimits transfer_limits() {
    HttpLimits limits;
    limits.connect = 30s;
    // No total is set, so a long transfer may run on while data moves; it is given up after 60 s
    // below 1 byte a second.
    limits.low_speed_bytes = 1;
    limits.low_speed_time = 60s;
    return limits;
}

ApiResponse http_request(const HttpRequestArgs& args, const HttpLimits& limits) {
    OutgoingRequest outgoing;
    outgoing.method = upper(args.method);
    if (!is_accepted_method(outgoing.method)) return ApiResponse::failure("不支持的请求方法");
    outgoing.url = args.url;
    outgoing.headers = text_headers(args.headers);
    outgoing.body = args.body;
    outgoing.limits = limits;

    HttpOutcome outcome = perform_http(outgoing);
    if (outcome.failure) {
        const HttpFailure& failure = *outcome.failure;
        switch (failure.stage) {
            case HttpStage::Setup:
                return ApiResponse::failure("创建 HTTP 客户端失败: " + failure.message);
            case HttpStage::Send:
                return ApiResponse::failure("请求失败: " + failure.message);
            case HttpStage::Read:
                return ApiResponse::failure("读取响应失败: " + failure.message);
        }
    }
    return ApiResponse::ok_data(reply_data(*outcome.reply));
}

// Leaves out the parts of an address that may hold secrets: user and password, query and fragment.
// An authority of me:pw@h has its last @ at 5 and is cut to h; a path of /a?k=1 is cut to /a. Text
// without a scheme is read as an authority from position 0.
std::string address_for_log(std::string_view url) {
    const size_t scheme_end = url.find("://");
    const size_t host_begin = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const size_t host_end = std::min(url.find_first_of("/?#", host_begin), url.size());
    std::string_view authority = url.substr(host_begin, host_end - host_begin);
    // The last @ is the one that counts, so that a password containing @ is removed whole.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view path = url.substr(host_end);
    path = path.substr(0, path.find_first_of("?#"));
    std::string shown(url.substr(0, host_begin));
    shown += authority;
    shown += path;
    return shown;
}

std::string upload_mime_for_extension(const std::string& file_name) {
    // Only the text after the last dot counts: Photo.JPG gives jpg and so image/jpeg, while
    // a.tar.gz gives gz and the general type, as do a name without a dot and one ending in a dot.
    const size_t dot = file_name.rfind('.');
    if (dot == std::string::npos) return "application/octet-stream";
    std::string ext = file_name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "gif") return "image/gif";
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "wav") return "audio/wav";
    if (ext == "json") return "application/json";
    return "application/octet-stream";
}

ApiResponse upload_file(const std::string& url, const std::string& token,
                        const std::string& file_path, const HttpLimits& limits) {
    log_line("🔍 [UPLOAD_FILE] 上传文件");
    log_line("🔍 [UPLOAD_FILE] URL: " + address_for_log(url));
    log_line("🔍 [UPLOAD_FILE] 文件: " + file_path);

    // A path holding NUL names nothing: the system would read a different, shorter path.
    if (!path_exists(file_path)) return ApiResponse::failure("文件不存在");
    Result<std::string> bytes = read_file_bytes(file_path);
    if (!bytes) return ApiResponse::failure("读取文件失败: " + bytes.error());

    OutgoingRequest outgoing;
    outgoing.method = "POST";
    outgoing.url = url;
    // The token goes into this header and into none of the log lines here. A line break in it
    // makes header_problem refuse the request, which ends as an upload failure.
    outgoing.headers.push_back({"authorization", "Bearer " + token});
    FilePart part;
    part.field = "file";
    part.file_name = last_component(file_path);
    part.mime_type = upload_mime_for_extension(part.file_name);
    // The bytes are moved, not copied, but libcurl makes its own copy for the form, so a large
    // file takes up its size in memory twice while it is sent.
    part.bytes = std::move(bytes).value();
    outgoing.file = std::move(part);
    outgoing.limits = limits;

    HttpOutcome outcome = perform_http(outgoing);
    if (outcome.failure) {
        const HttpFailure& failure = *outcome.failure;
        // A broken read has its own message; Setup and Send failures share the log line and
        // message below.
        if (failure.stage == HttpStage::Read) {
            return ApiResponse::failure("读取响应失败: " + failure.message);
        }
        log_line("❌ [UPLOAD_FILE] 上传失败: " + failure.message);
        return ApiResponse::failure("上传失败: " + failure.message);
    }
    Json data = reply_data(*outcome.reply);
    log_line("✅ [UPLOAD_FILE] 上传成功，状态: " + std::to_string(outcome.reply->status));
    return ApiResponse::ok_data(std::move(data));
}

}  // namespace melodane

namespace melodane {

ApiResponse http_request_command(const HttpRequestArgs& args) {
    return http_request(args, request_limits());
}

ApiResponse upload_file_command(const UploadArgs& args) {
    return upload_file(args.url, args.token, args.file_path, transfer_limits());
}

}  // namespace melodane
