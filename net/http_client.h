#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace melodane {

// How long an exchange may take. Zero means no limit of that kind.
struct HttpLimits {
    std::chrono::milliseconds total{0};
    std::chrono::milliseconds connect{0};
    // The transfer is given up when it moves fewer than `low_speed_bytes` bytes a second for
    // `low_speed_time`, so that a stalled peer cannot hold a worker for ever.
    long low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
};

struct HttpHeader {
    std::string name;
    std::string value;
};

// One part of a multipart form that carries a file.
struct FilePart {
    std::string field;
    std::string file_name;
    std::string mime_type;
    std::string bytes;
};

struct OutgoingRequest {
    std::string method;  // upper case
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;
    std::optional<FilePart> file;
    std::string user_agent;  // empty: none sent
    HttpLimits limits;
};

struct HttpReply {
    uint16_t status = 0;
    std::string content_type;  // of the final answer, after redirects
    std::string body;
};

// Where an exchange broke off: the client could not be made, the answer's head had not arrived
// (sending), or its body was being read.
enum class HttpStage { Setup, Send, Read };

struct HttpFailure {
    HttpStage stage;
    std::string message;
};

// A header name must be an HTTP token and a value may hold no CR, LF or NUL, so that no text of
// a page can add a header or end the head early. Returns why a header is refused.
std::optional<std::string> header_problem(const HttpHeader& header);

// Performs one exchange with a client of its own, made for this call and dropped after it. Only
// http and https are spoken, also after a redirect; redirects are followed; certificates and
// host names are verified.
struct HttpOutcome {
    std::optional<HttpReply> reply;
    std::optional<HttpFailure> failure;
};
HttpOutcome perform_http(const OutgoingRequest& outgoing);

}  // namespace melodane
