#pragma once

#include "base/api_response.h"
#include "base/command_args.h"
#include "base/json.h"
#include "net/http_client.h"

#include <optional>
#include <string>
#include <string_view>

namespace melodane {

// The limits of each command: a page's request may take 120 seconds in all; an upload or a
// download has no overall limit but gives up on a peer that does not answer or stalls.
HttpLimits request_limits();
HttpLimits transfer_limits();

struct HttpRequestArgs {
    std::string url;
    std::string method;
    std::optional<Json> headers;
    std::optional<std::string> body;
    static constexpr auto fields() {
        return std::tuple{
            arg("url", &HttpRequestArgs::url), arg("method", &HttpRequestArgs::method),
            arg("headers", &HttpRequestArgs::headers), arg("body", &HttpRequestArgs::body)};
    }
};

struct UploadArgs {
    std::string url;
    std::string token;
    std::string file_path;
    static constexpr auto fields() {
        return std::tuple{arg("url", &UploadArgs::url), arg("token", &UploadArgs::token),
                          arg("filePath", &UploadArgs::file_path)};
    }
};

// Sends the page's request and answers {body, status} whatever the status.
ApiResponse http_request(const HttpRequestArgs& args, const HttpLimits& limits);

// The address as a log line may show it: without the user and password before the host, the
// query and the fragment, any of which may carry a key.
std::string address_for_log(std::string_view url);

// The media type of an uploaded file by its extension, any letter case.
std::string upload_mime_for_extension(const std::string& file_name);

// Sends the file as the one part "file" of a multipart form with the bearer token.
ApiResponse upload_file(const std::string& url, const std::string& token,
                        const std::string& file_path, const HttpLimits& limits);

}  // namespace melodane
