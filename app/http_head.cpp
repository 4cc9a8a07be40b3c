#include "app/http_head.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <variant>

namespace melodane {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    const size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c > ' ' && c < 127 &&
               std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
    });
}

// The length that a Content-Length value gives: decimal digits only, so that "-1", "+5", " 5x"
// or a number past 64 bits is no length at all.
std::optional<uint64_t> content_length(const std::string& value) {
    if (value.empty() || value.size() > 18) return std::nullopt;
    uint64_t length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    return length;
}

// A carriage return without its line feed, or a NUL, is read as a line's end, a value's end or
// a plain byte by different readers, so a head that holds one means different requests to them.
bool has_stray_byte(const std::string& head) {
    if (head.find('\0') != std::string::npos) return true;
    for (size_t cr = head.find('\r'); cr != std::string::npos; cr = head.find('\r', cr + 1)) {
        if (cr + 1 >= head.size() || head[cr + 1] != '\n') return true;
    }
    // A line feed without its carriage return ends a line for some readers and sits inside a
    // value for others.
    for (size_t lf = head.find('\n'); lf != std::string::npos; lf = head.find('\n', lf + 1)) {
        if (lf == 0 || head[lf - 1] != '\r') return true;
    }
    return false;
}

// Whether the version is HTTP/1.0 (true) or HTTP/1.1 (false), or the refusal of any other text:
// a version of the right form that this server does not speak, or no version at all.
std::variant<bool, HttpResponse> read_version(const std::string& version) {
    if (version == "HTTP/1.1") return false;
    if (version == "HTTP/1.0") return true;
    const bool well_formed = version.size() == 8 && version.starts_with("HTTP/") &&
                             std::isdigit(static_cast<unsigned char>(version[5])) &&
                             version[6] == '.' &&
                             std::isdigit(static_cast<unsigned char>(version[7]));
    if (well_formed) return status_only(505, "HTTP Version Not Supported");
    return status_only(400, "Bad Request");
}

// Adds one Connection line's options to what the earlier lines said: the header is one list
// over all its lines, so "close" on any of them ends the connection.
void read_connection_options(const std::string& value, bool& close, bool& keep_alive) {
    for (size_t start = 0; start <= value.size();) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        const std::string option = lower(trim(value.substr(start, comma - start)));
        close = close || option == "close";
        keep_alive = keep_alive || option == "keep-alive";
        start = comma + 1;
    }
}

}  // namespace

std::optional<HttpResponse> parse_head(const std::string& head, HttpRequest& request,
                                       HeadFacts& facts) {
    if (has_stray_byte(head)) return status_only(400, "Bad Request");
    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const size_t sp1 = request_line.find(' ');
    const size_t sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos ||
        request_line.find(' ', sp2 + 1) != std::string::npos) {
        return status_only(400, "Bad Request");
    }
    request.method = request_line.substr(0, sp1);
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (!is_token(request.method) || request.target.empty()) {
        return status_only(400, "Bad Request");
    }
    auto version = read_version(request_line.substr(sp2 + 1));
    if (auto* refusal = std::get_if<HttpResponse>(&version)) return std::move(*refusal);
    const bool http_1_0 = std::get<bool>(version);
    request.headers.clear();
    bool close = false;
    bool keep_alive = false;
    while (line_end != std::string::npos) {
        const size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(
            start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos || !is_token(line.substr(0, colon))) {
            return status_only(400, "Bad Request");
        }
        const std::string name = lower(line.substr(0, colon));
        if (name == "transfer-encoding") return status_only(501, "Not Implemented");
        const std::string value = trim(line.substr(colon + 1));
        if (name == "connection") {
            read_connection_options(value, close, keep_alive);
            auto [it, fresh] = request.headers.try_emplace(name, value);
            if (!fresh) it->second += ", " + value;
            continue;
        }
        const bool repeated = !request.headers.try_emplace(name, value).second;
        if (repeated && (name == "content-length" || name == "host")) {
            return status_only(400, "Bad Request");
        }
    }
    facts = HeadFacts{};
    facts.last = close || (http_1_0 && !keep_alive);
    facts.kept_alive_1_0 = http_1_0 && !facts.last;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        auto given = content_length(it->second);
        if (!given) return status_only(400, "Bad Request");
        facts.length = *given;
    }
    return std::nullopt;
}

}  // namespace melodane
