#include "app/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace melodane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A server with short limits that lets through only requests carrying "x-key: k", with bodies of
// at most 16 bytes, and answers them with their body.
int start_server(ServerLimits limits) {
    auto* server = new HttpServer;  // serves until the test program ends
    server->set_limits(limits);
    const int port = server->listen(0);
    if (port < 0) throw std::runtime_error("cannot listen");
    std::thread([server] {
        server->serve(
            [](const HttpRequest& request) {
                HeadVerdict verdict;
                auto key = request.headers.find("x-key");
                if (key == request.headers.end() || key->second != "k") {
                    HttpResponse refusal;
                    refusal.status = 403;
                    refusal.reason = "Forbidden";
                    verdict.refusal = refusal;
                }
                verdict.max_body = 16;
                return verdict;
            },
            [](const HttpRequest& request) {
                HttpResponse response;
                response.body = "got:" + request.body;
                return response;
            });
    }).detach();
    return port;
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // A server that never answers fails the test after this long instead of holding it.
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

struct Exchange {
    std::string answer;
    bool closed = false;  // the server ended the connection
    std::chrono::milliseconds took{};
};

// Sends the bytes, leaves the connection open as a slow or hostile peer would, and reads until the
// server closes it.
Exchange exchange_on(int fd, const std::string& bytes) {
    const auto start = Clock::now();
    if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    Exchange result;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            result.closed = n == 0 || errno == ECONNRESET;
            break;
        }
        result.answer.append(chunk, static_cast<size_t>(n));
    }
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ::close(fd);
    return result;
}

Exchange exchange(int port, const std::string& bytes) {
    return exchange_on(connect_to(port), bytes);
}

ServerLimits short_limits() {
    ServerLimits limits;
    limits.idle = 300ms;
    limits.head = 300ms;
    limits.stall = 300ms;
    return limits;
}

constexpr size_t kMaxHead = 64 * 1024;

// A well-formed GET whose head, the blank line that ends it included, has exactly `size` bytes.
std::string head_of_size(size_t size) {
    const std::string start = "GET / HTTP/1.1\r\nx-key: k\r\nx-pad: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'a') + end;
}

// Sends the head, then each piece of the body after a pause, as a slow peer would, while the
// answer is read until the server ends the connection.
Exchange send_slowly(int port, const std::string& head, int pieces, size_t piece_size,
                     std::chrono::milliseconds pause) {
    const int fd = connect_to(port);
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::thread sender([fd, pieces, piece_size, pause] {
        const std::string piece(piece_size, 'b');
        for (int i = 0; i < pieces; ++i) {
            std::this_thread::sleep_for(pause);
            if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) return;
        }
    });
    Exchange result = exchange_on(fd, "");
    sender.join();
    return result;
}

// Every request is answered, or its connection ended, in bounded time; no body is read before
// the head has been judged, and nothing two parties could read differently gets through.
TEST(HttpServer, HostileRequestsEndInBoundedTime) {
    static const int port = start_server(short_limits());
    const struct {
        const char* name;
        std::string request;
        std::string answer_start;  // "" when the connection ends without an answer
    } cases[] = {
        {"huge body without the key", "POST / HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\n",
         "HTTP/1.1 403 Forbidden\r\n"},
        {"huge body with the key",
         "POST / HTTP/1.1\r\nx-key: k\r\nContent-Length: 4294967296\r\n\r\nabc",
         "HTTP/1.1 413 Content Too Large\r\n"},
        {"negative length", "POST / HTTP/1.1\r\nx-key: k\r\nContent-Length: -1\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"length with a sign", "POST / HTTP/1.1\r\nx-key: k\r\nContent-Length: +3\r\n\r\nabc",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"length past 64 bits",
         "POST / HTTP/1.1\r\nx-key: k\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"two lengths",
         "POST / HTTP/1.1\r\nx-key: k\r\nContent-Length: 3\r\nContent-Length: 0\r\n\r\nabc",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"blank before the colon", "POST / HTTP/1.1\r\nx-key: k\r\nContent-Length : 3\r\n\r\nabc",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"folded line", "GET / HTTP/1.1\r\nx-key: k\r\n continued\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"chunked body hiding a second request",
         "POST / HTTP/1.1\r\nx-key: k\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\nGET /smuggled HTTP/1.1\r\nx-key: k\r\n\r\n",
         "HTTP/1.1 501 Not Implemented\r\n"},
        {"head never finished", "GET / HTTP/1.1\r\nx-key: k\r\n", ""},
        {"body shorter than announced",
         "POST / HTTP/1.1\r\nx-key: k\r\nContent-Length: 10\r\n\r\nabc", ""},
        {"nothing sent", "", ""},
        {"head past 64 KiB", "GET / HTTP/1.1\r\nx-key: k\r\nx-pad: " + std::string(70000, 'a'),
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        // Whole in one piece, the end of the head arrives within the reads that fill 64 KiB.
        {"finished head one byte past 64 KiB", head_of_size(kMaxHead + 1),
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"finished head of 64 KiB", head_of_size(kMaxHead), "HTTP/1.1 200 OK\r\n"},
        {"bare line feed inside a value",
         "POST / HTTP/1.1\r\nx-key: k\r\nx-a: b\nContent-Length: 3\r\n\r\nabc",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"bare line feed ending a line", "GET / HTTP/1.1\r\nx-key: k\nx-a: b\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const auto& c : cases) {
        const Exchange result = exchange(port, c.request);
        EXPECT_TRUE(result.closed) << c.name;
        EXPECT_LT(result.took, 3s) << c.name;
        if (c.answer_start.empty()) {
            EXPECT_EQ(result.answer, "") << c.name;
        } else {
            EXPECT_TRUE(result.answer.starts_with(c.answer_start))
                << c.name << ": " << result.answer;
            // Exactly one answer: nothing behind the refusal was taken for a request.
            EXPECT_EQ(result.answer.find("HTTP/1.1", 1), std::string::npos) << c.name;
        }
    }
    // A well-formed request is answered, and its connection kept until it falls idle.
    const Exchange fine =
        exchange(port, "POST / HTTP/1.1\r\nx-key: k\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_TRUE(fine.answer.starts_with("HTTP/1.1 200 OK\r\n")) << fine.answer;
    EXPECT_TRUE(fine.answer.ends_with("\r\n\r\ngot:abc")) << fine.answer;
    EXPECT_TRUE(fine.closed);
}

// A body must keep a least average rate once its grace has run out, and no request may take
// longer than the limit on a whole one: a trickle that restarts the stall wait with every byte
// is cut, while a body that keeps the rate is read even when it takes longer than the grace.
TEST(HttpServer, SlowBodiesAreCutAndSteadyOnesRead) {
    // The steady body keeps forty times the required rate and the trickle a third of it, so that
    // a busy machine that delays the sender cannot turn the one into the other.
    ServerLimits by_rate = short_limits();
    by_rate.stall = 5s;
    by_rate.body_grace = 300ms;
    by_rate.min_body_rate = 1;  // bytes per second
    static const int rate_port = start_server(by_rate);
    ServerLimits by_whole = short_limits();
    by_whole.stall = 1s;
    by_whole.whole_request = 500ms;
    static const int whole_port = start_server(by_whole);

    const std::string head = "POST / HTTP/1.1\r\nx-key: k\r\nContent-Length: 16\r\n\r\n";
    const struct {
        const char* name;
        int port;
        size_t piece_size;
        std::chrono::milliseconds pause;
        bool answered;
    } cases[] = {
        {"steady body past the grace", rate_port, 4, 100ms, true},
        {"trickle below the rate", rate_port, 1, 3000ms, false},
        {"steady body past the whole request's time", whole_port, 1, 100ms, false},
    };
    for (const auto& c : cases) {
        const int pieces = static_cast<int>(16 / c.piece_size);
        const Exchange result = send_slowly(c.port, head, pieces, c.piece_size, c.pause);
        EXPECT_TRUE(result.closed) << c.name;
        if (c.answered) {
            EXPECT_TRUE(result.answer.ends_with("\r\n\r\ngot:" + std::string(16, 'b')))
                << c.name << ": " << result.answer;
        } else {
            // Read whole, the slowest body would take 16 seconds and more.
            EXPECT_EQ(result.answer, "") << c.name;
            EXPECT_LT(result.took, 10s) << c.name;
        }
    }
}

// A peer that asks for the connection to close gets its answer, announced as the last one, and
// nothing it sent after that request is taken for another.
TEST(HttpServer, ConnectionCloseEndsTheConnectionAfterTheAnswer) {
    ServerLimits limits;
    limits.idle = 10s;
    static const int port = start_server(limits);
    const std::string next = "GET /next HTTP/1.1\r\nx-key: k\r\n\r\n";
    for (const char* value : {"close", "Keep-Alive, CLOSE"}) {
        const std::string request =
            "GET / HTTP/1.1\r\nx-key: k\r\nConnection: " + std::string(value) + "\r\n\r\n" + next;
        const Exchange result = exchange(port, request);
        EXPECT_TRUE(result.answer.starts_with("HTTP/1.1 200 OK\r\n")) << value << result.answer;
        EXPECT_NE(result.answer.find("\r\nConnection: close\r\n"), std::string::npos)
            << value << result.answer;
        EXPECT_EQ(result.answer.find("HTTP/1.1", 1), std::string::npos) << value;
        EXPECT_TRUE(result.closed) << value;
    }
}

// Peers that open connections and say nothing hold at most the allowed number; the next one is
// told the server is busy, and a connection that ends makes room again.
TEST(HttpServer, ConnectionsAreBounded) {
    ServerLimits limits;
    limits.max_connections = 2;
    limits.idle = 10s;
    static const int port = start_server(limits);
    std::vector<int> silent = {connect_to(port), connect_to(port)};
    std::this_thread::sleep_for(100ms);
    const Exchange busy = exchange(port, "");
    EXPECT_TRUE(busy.answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << busy.answer;
    EXPECT_TRUE(busy.closed);

    ::close(silent.back());
    std::string answer;
    for (int attempt = 0; attempt < 50 && !answer.starts_with("HTTP/1.1 200"); ++attempt) {
        std::this_thread::sleep_for(20ms);
        const int fd = connect_to(port);
        const std::string request = "GET / HTTP/1.1\r\nx-key: k\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char chunk[256];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        answer = n > 0 ? std::string(chunk, static_cast<size_t>(n)) : "";
        ::close(fd);
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    ::close(silent.front());
}

}  // namespace
}  // namespace melodane
