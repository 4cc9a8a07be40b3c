#include "app/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

namespace melodane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxHead = 64 * 1024;
constexpr uint64_t kDefaultMaxBody = uint64_t{64} << 20;
// What is read and thrown away of a refused request before its connection closes, so that the
// refusal reaches the peer instead of being cut off by a reset.
constexpr size_t kMaxDrain = 1 << 20;
constexpr std::chrono::milliseconds kDrainTime{1000};

bool send_all(int fd, const char* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Appends what the peer sends next, waiting no later than the deadline. False when the peer
// closed, failed, or stayed silent until then.
bool receive(int fd, std::string& buffer, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
}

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

// Reads the head into `request` and `length`, or answers why the request is refused. Anything
// two parties could read differently (a repeated length, a transfer coding, a folded line, a
// blank before a colon) is refused, so that no second request can hide inside a body.
std::optional<HttpResponse> parse_head(const std::string& head, HttpRequest& request,
                                       uint64_t& length) {
    // A line feed without its carriage return ends a line for some readers and sits inside a
    // value for others.
    for (size_t lf = head.find('\n'); lf != std::string::npos; lf = head.find('\n', lf + 1)) {
        if (lf == 0 || head[lf - 1] != '\r') return status_only(400, "Bad Request");
    }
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
    if (!is_token(request.method) || request.target.empty() ||
        !request_line.substr(sp2 + 1).starts_with("HTTP/1.")) {
        return status_only(400, "Bad Request");
    }
    request.headers.clear();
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
        const bool repeated =
            !request.headers.try_emplace(name, trim(line.substr(colon + 1))).second;
        if (repeated && (name == "content-length" || name == "host")) {
            return status_only(400, "Bad Request");
        }
    }
    length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        auto given = content_length(it->second);
        if (!given) return status_only(400, "Bad Request");
        length = *given;
    }
    return std::nullopt;
}

std::string head_text(const HttpResponse& response, uint64_t body_length) {
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    std::map<std::string, std::string> headers = response.headers;
    headers["Content-Length"] = std::to_string(body_length);
    headers.try_emplace("Cache-Control", "no-store");
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    return out;
}

// Ends the sending side after the last answer. What the peer still sends is taken in for a short
// while and thrown away, so that closing with bytes still waiting does not reset the connection
// before the peer has read the answer.
void finish(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto until = Clock::now() + kDrainTime;
    std::string drained;
    while (drained.size() < kMaxDrain && receive(fd, drained, until)) drained.clear();
}

// Answers and ends the connection.
void refuse(int fd, HttpResponse response) {
    response.headers["Connection"] = "close";
    const std::string out = head_text(response, response.body.size()) + response.body;
    if (send_all(fd, out.data(), out.size())) finish(fd);
}

// Whether the request's Connection header lists "close", in any case.
bool asks_to_close(const HttpRequest& request) {
    auto it = request.headers.find("connection");
    if (it == request.headers.end()) return false;
    const std::string& value = it->second;
    for (size_t start = 0; start <= value.size();) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        if (lower(trim(value.substr(start, comma - start))) == "close") return true;
        start = comma + 1;
    }
    return false;
}

// Sends a streamed body; false when the reader or the connection fails, which must end the
// connection, since the peer would otherwise wait for bytes announced but never sent.
bool send_streamed(int fd, HttpResponse& response) {
    std::string chunk(256 * 1024, '\0');
    uint64_t left = response.body_length;
    while (left > 0) {
        const int64_t n = response.read_body(chunk.data(), std::min<uint64_t>(left, chunk.size()));
        if (n <= 0) return false;
        if (!send_all(fd, chunk.data(), static_cast<size_t>(n))) return false;
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

bool send_response(int fd, const HttpRequest& request, HttpResponse& response) {
    const bool streamed = static_cast<bool>(response.read_body);
    std::string out = head_text(response, streamed ? response.body_length : response.body.size());
    // A HEAD answer announces the body's length but carries none.
    const bool head = request.method == "HEAD";
    if (!head && !streamed) out += response.body;
    if (!send_all(fd, out.data(), out.size())) return false;
    return head || !streamed || send_streamed(fd, response);
}

// The time by which a body of which `arrived` bytes are in must have more: the end of its grace,
// or, once that has run out, the moment at which what arrived falls below the least rate.
Clock::time_point rate_deadline(Clock::time_point body_start, uint64_t arrived,
                                const ServerLimits& limits) {
    if (limits.min_body_rate == 0) return Clock::time_point::max();
    const std::chrono::milliseconds earned{
        static_cast<int64_t>(arrived * 1000 / limits.min_body_rate)};
    return body_start + std::max(limits.body_grace, earned);
}

// Reads the next request whole; false when the connection is to end (the peer left, stayed
// silent or too slow, or was refused).
bool read_request(int fd, std::string& buffer, HttpRequest& request, const ServerLimits& limits,
                  const HeadCheck& check) {
    if (buffer.empty() && !receive(fd, buffer, Clock::now() + limits.idle)) return false;
    const auto start = Clock::now();
    const auto request_deadline = start + limits.whole_request;
    const auto head_deadline = std::min(start + limits.head, request_deadline);
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        // Without its end in the first 64 KiB, the head is longer than that.
        if (buffer.size() >= kMaxHead) break;
        if (!receive(fd, buffer, head_deadline)) return false;
    }
    // Checked on the head's own length, since one read can bring its end with the bytes past the
    // bound.
    if (head_end == std::string::npos || head_end + 4 > kMaxHead) {
        refuse(fd, status_only(431, "Request Header Fields Too Large"));
        return false;
    }
    uint64_t length = 0;
    if (auto bad = parse_head(buffer.substr(0, head_end), request, length)) {
        refuse(fd, std::move(*bad));
        return false;
    }
    buffer.erase(0, head_end + 4);
    HeadVerdict verdict = check(request);
    if (verdict.refusal) {
        refuse(fd, std::move(*verdict.refusal));
        return false;
    }
    if (length > verdict.max_body) {
        refuse(fd, status_only(413, "Content Too Large"));
        return false;
    }
    // Each byte restarts the stall wait, so the body must also keep a least average rate and end
    // within the time of a whole request: a trickle cannot hold the connection.
    const auto body_start = Clock::now();
    while (buffer.size() < length) {
        const auto deadline = std::min({Clock::now() + limits.stall, request_deadline,
                                        rate_deadline(body_start, buffer.size(), limits)});
        if (!receive(fd, buffer, deadline)) return false;
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
}

void serve_connection(int fd, const ServerLimits& limits, const HeadCheck& check,
                      const HttpHandler& handler) {
    // A peer that stops taking the answer frees the connection after this long.
    timeval stall{};
    stall.tv_sec = static_cast<time_t>(limits.stall.count() / 1000);
    stall.tv_usec = static_cast<suseconds_t>(limits.stall.count() % 1000 * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
    std::string buffer;
    HttpRequest request;
    while (read_request(fd, buffer, request, limits, check)) {
        HttpResponse response = handler(request);
        const bool last = asks_to_close(request);
        if (last) response.headers["Connection"] = "close";
        if (!send_response(fd, request, response)) break;
        if (last) {
            finish(fd);
            break;
        }
    }
    ::close(fd);
}

}  // namespace

HttpResponse status_only(int status, const char* reason) {
    HttpResponse response;
    response.status = status;
    response.reason = reason;
    return response;
}

int HttpServer::listen(int port) {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) return -1;
    const int yes = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    if (::listen(m_socket, 64) != 0) return -1;
    socklen_t size = sizeof address;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

void HttpServer::serve(HttpHandler handler) {
    serve(
        [](const HttpRequest&) {
            return HeadVerdict{std::nullopt, kDefaultMaxBody};
        },
        std::move(handler));
}

void HttpServer::serve(HeadCheck check, HttpHandler handler) {
    const ServerLimits limits = m_limits;
    auto active = std::make_shared<std::atomic<size_t>>(0);
    for (;;) {
        const int fd = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: wait for connections to end rather than spin.
            if (errno == EMFILE || errno == ENFILE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        if (active->load() >= limits.max_connections) {
            static constexpr std::string_view kBusy =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
                "close\r\n\r\n";
            (void)::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            // What already arrived is taken in, so that closing does not reset the connection
            // before the peer reads the answer.
            ::shutdown(fd, SHUT_WR);
            char unread[16384];
            for (int i = 0; i < 4 && ::recv(fd, unread, sizeof unread, MSG_DONTWAIT) > 0; ++i) {
            }
            ::close(fd);
            continue;
        }
        ++*active;
        std::thread([fd, &limits, &check, &handler, active] {
            serve_connection(fd, limits, check, handler);
            --*active;
        }).detach();
    }
}

}  // namespace melodane
