#include "app/http_server.h"

#include "app/http_connections.h"
#include "app/http_head.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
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
void answer_and_close(int fd, HttpResponse response) {
    response.headers["Connection"] = "close";
    const std::string out = head_text(response, response.body.size()) + response.body;
    if (send_all(fd, out.data(), out.size())) finish(fd);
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

// One connection as its own thread sees it: the socket, and its slot in the server's table.
struct Peer {
    int fd;
    uint64_t id;
    ConnectionTable& table;

    bool enter(ConnectionPhase phase) const { return table.enter(id, phase); }

    // Answers and ends the connection.
    void refuse(HttpResponse response) const {
        if (enter(ConnectionPhase::Closing)) answer_and_close(fd, std::move(response));
    }
};

// Reads the next request whole; false when the connection is to end (the peer left, stayed
// silent or too slow, was refused, or gave up its slot to a newcomer). The first request's head
// is waited for from the connection's accept (`accepted`); a later one's from its first byte,
// which may come after the connection has been idle for a while.
bool read_request(const Peer& peer, std::string& buffer, HttpRequest& request, HeadFacts& facts,
                  const ServerLimits& limits, const HeadCheck& check,
                  std::optional<Clock::time_point> accepted) {
    const int fd = peer.fd;
    if (!accepted && buffer.empty() && !receive(fd, buffer, Clock::now() + limits.idle)) {
        return false;
    }
    const auto start = accepted.value_or(Clock::now());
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
        peer.refuse(status_only(431, "Request Header Fields Too Large"));
        return false;
    }
    if (auto bad = parse_head(buffer.substr(0, head_end), request, facts)) {
        peer.refuse(std::move(*bad));
        return false;
    }
    buffer.erase(0, head_end + 4);
    HeadVerdict verdict = check(request);
    if (verdict.refusal) {
        peer.refuse(std::move(*verdict.refusal));
        return false;
    }
    if (facts.length > verdict.max_body) {
        peer.refuse(status_only(413, "Content Too Large"));
        return false;
    }
    // From here the request has passed the head check and keeps its slot.
    if (!peer.enter(ConnectionPhase::Busy)) return false;
    // Each byte restarts the stall wait, so the body must also keep a least average rate and end
    // within the time of a whole request: a trickle cannot hold the connection.
    const auto body_start = Clock::now();
    while (buffer.size() < facts.length) {
        const auto deadline = std::min({Clock::now() + limits.stall, request_deadline,
                                        rate_deadline(body_start, buffer.size(), limits)});
        if (!receive(fd, buffer, deadline)) return false;
    }
    request.body = buffer.substr(0, facts.length);
    buffer.erase(0, facts.length);
    return true;
}

void serve_connection(const Peer& peer, Clock::time_point accepted, const ServerLimits& limits,
                      const HeadCheck& check, const HttpHandler& handler) {
    const int fd = peer.fd;
    // A peer that stops taking the answer frees the connection after this long.
    timeval stall{};
    stall.tv_sec = static_cast<time_t>(limits.stall.count() / 1000);
    stall.tv_usec = static_cast<suseconds_t>(limits.stall.count() % 1000 * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
    std::string buffer;
    HttpRequest request;
    HeadFacts facts;
    std::optional<Clock::time_point> first = accepted;
    while (read_request(peer, buffer, request, facts, limits, check, first)) {
        first.reset();
        HttpResponse response = handler(request);
        if (facts.last) response.headers["Connection"] = "close";
        if (facts.kept_alive_1_0) response.headers["Connection"] = "keep-alive";
        if (!send_response(fd, request, response)) break;
        if (facts.last) {
            if (peer.enter(ConnectionPhase::Closing)) finish(fd);
            break;
        }
        if (!peer.enter(ConnectionPhase::Waiting)) break;
    }
    peer.table.leave(peer.id);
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
    // A burst of connections waits in the kernel's queue until it is accepted; a full queue drops
    // a newcomer's first packet, and its connect waits a second for the retry.
    if (::listen(m_socket, SOMAXCONN) != 0) return -1;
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
    ConnectionTable table(limits.max_connections);
    for (;;) {
        const int fd = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: wait for connections to end rather than spin.
            if (errno == EMFILE || errno == ENFILE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        const auto accepted = Clock::now();
        const std::optional<uint64_t> id = table.admit(fd);
        if (!id) {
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
        std::thread([peer = Peer{fd, *id, table}, accepted, &limits, &check, &handler] {
            serve_connection(peer, accepted, limits, check, handler);
        }).detach();
    }
}

}  // namespace melodane
