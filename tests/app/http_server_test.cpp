#include "app/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace melodane {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kLongAnswer = 16 << 20;

// A server with short limits that lets through only requests carrying "x-key: k", with bodies of
// at most 16 bytes, and answers them with their body; "/long" is answered with kLongAnswer bytes
// sent piece by piece, as a video is.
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
                if (request.target == "/long") {
                    response.body_length = kLongAnswer;
                    response.read_body = [](char* buffer, uint64_t size) {
                        std::fill_n(buffer, size, 'v');
                        return static_cast<int64_t>(size);
                    };
                    return response;
                }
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
        {"bare carriage return in the request line", "GET /\r HTTP/1.1\r\nx-key: k\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"bare carriage return inside a value", "GET / HTTP/1.1\r\nx-key: k\r\nx-a: b\rc\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"bare carriage return ending the last line", "GET / HTTP/1.1\r\nx-key: k\r\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"NUL inside a value", "GET / HTTP/1.1\r\nx-key: k\r\nx-a: b\0c\r\n\r\n"s,
         "HTTP/1.1 400 Bad Request\r\n"},
        {"version with letters", "GET / HTTP/1.garbage\r\nx-key: k\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"version with a tail", "GET / HTTP/1.1x\r\nx-key: k\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"later minor version", "GET / HTTP/1.2\r\nx-key: k\r\n\r\n",
         "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
        {"later major version", "GET / HTTP/2.0\r\nx-key: k\r\n\r\n",
         "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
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

// A connection ends after an answer when its request asks so: "close" anywhere in its Connection
// header, over all of its lines, or HTTP/1.0 without "keep-alive". The last answer says so, and
// nothing the peer sent after that request is taken for another; a connection kept open answers
// the next request on it too.
TEST(HttpServer, ConnectionsEndAfterTheAnswerWhenTheRequestAsks) {
    ServerLimits limits;
    limits.idle = 10s;
    static const int port = start_server(limits);
    // The request behind the first one ends the connection itself when it is answered.
    const std::string next = "GET /next HTTP/1.1\r\nx-key: k\r\nConnection: close\r\n\r\n";
    const struct {
        const char* version;
        const char* lines;  // Connection lines of the first request
        bool kept;          // the request behind it is answered too
        const char* said;   // the first answer's own Connection header, "" for none
    } cases[] = {
        {"HTTP/1.1", "Connection: close\r\n", false, "close"},
        {"HTTP/1.1", "Connection: Keep-Alive, CLOSE\r\n", false, "close"},
        {"HTTP/1.1", "Connection: keep-alive\r\nConnection: close\r\n", false, "close"},
        {"HTTP/1.1", "Connection: close\r\nConnection: keep-alive\r\n", false, "close"},
        {"HTTP/1.1", "", true, ""},
        {"HTTP/1.1", "Connection: keep-alive\r\n", true, ""},
        {"HTTP/1.0", "", false, "close"},
        {"HTTP/1.0", "Connection: upgrade\r\n", false, "close"},
        {"HTTP/1.0", "Connection: Keep-Alive\r\n", true, "keep-alive"},
        {"HTTP/1.0", "Connection: keep-alive\r\nConnection: close\r\n", false, "close"},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.version) + " " + c.lines;
        const std::string request =
            "GET / " + std::string(c.version) + "\r\nx-key: k\r\n" + c.lines + "\r\n" + next;
        const Exchange result = exchange(port, request);
        EXPECT_TRUE(result.closed) << label;
        EXPECT_TRUE(result.answer.starts_with("HTTP/1.1 200 OK\r\n")) << label << result.answer;
        const size_t second = result.answer.find("HTTP/1.1", 1);
        EXPECT_EQ(second != std::string::npos, c.kept) << label << result.answer;
        const std::string first = result.answer.substr(0, second);
        const bool says = first.find("\r\nConnection: ") != std::string::npos;
        EXPECT_EQ(says, *c.said != '\0') << label << first;
        if (*c.said != '\0') {
            EXPECT_NE(first.find("\r\nConnection: " + std::string(c.said) + "\r\n"),
                      std::string::npos)
                << label << first;
        }
    }
}

// Whether the server has ended the connection: what it sends next is its end, within the wait
// that connect_to set. Anything it sends first is read over.
bool ended_by_server(int fd) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) continue;
        return n == 0 || errno == ECONNRESET;
    }
}

// Whether the connection is still open, with nothing from the server waiting on it.
bool still_open(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Whether a connection made by busy_connection is still being served: what its answer has sent so
// far is read, and then the server must be waiting to send more, not have ended it.
bool still_served(int fd) {
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Sends a whole request and reads its answer, leaving the connection open.
std::string ask_on(int fd, const std::string& request) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[4096];
    while (!answer.ends_with("got:")) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, static_cast<size_t>(n));
    }
    return answer;
}

// A connection whose long answer has started and is not being read on: its request has passed
// the head check, so it holds its slot. The answer's head has arrived when this returns, so the
// server has surely taken the request in, however busy the machine.
int busy_connection(int port) {
    const int fd = connect_to(port);
    const std::string request = "GET /long HTTP/1.1\r\nx-key: k\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[4096];
    while (answer.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, static_cast<size_t>(n));
    }
    return fd;
}

// Asks on fresh connections until one is answered, as a server that has only just freed a slot
// may still turn away the first; the answer, or the last refusal.
std::string ask_until_answered(int port) {
    std::string answer;
    for (int attempt = 0; attempt < 50 && !answer.starts_with("HTTP/1.1 200"); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(20ms);
        answer = exchange(port, "GET / HTTP/1.1\r\nx-key: k\r\nConnection: close\r\n\r\n").answer;
    }
    return answer;
}

// A connection is given its head's time from its accept: one that sends nothing, or only part of
// a head, is ended when that runs out, not after the longer wait between two requests.
TEST(HttpServer, AConnectionHasItsHeadTimeFromItsAccept) {
    ServerLimits limits;
    limits.idle = 20s;  // past the test's own wait for an answer
    limits.head = 300ms;
    static const int port = start_server(limits);
    for (const std::string sent : {"", "GET / HTTP/1.1\r\n"}) {
        const Exchange result = exchange(port, sent);
        EXPECT_TRUE(result.closed) << sent;
        EXPECT_EQ(result.answer, "") << sent;
    }
}

// When every slot is held, a connection that has not sent a whole head yet, or sits idle between
// requests, makes room for a newcomer, the one that has waited longest first; one whose request
// is being read or answered keeps its slot.
TEST(HttpServer, WaitingConnectionsMakeRoomForNewOnes) {
    ServerLimits limits;
    limits.max_connections = 3;
    limits.idle = 20s;
    limits.head = 20s;
    static const int port = start_server(limits);
    const int silent = connect_to(port);
    const int half_head = connect_to(port);
    ::send(half_head, "GET / HT", 8, MSG_NOSIGNAL);
    const int busy = busy_connection(port);

    const int newer = connect_to(port);
    EXPECT_TRUE(ended_by_server(silent));
    EXPECT_TRUE(still_open(half_head));
    const std::string fine = "GET / HTTP/1.1\r\nx-key: k\r\nConnection: close\r\n\r\n";
    EXPECT_TRUE(exchange(port, fine).answer.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(ended_by_server(half_head));
    EXPECT_TRUE(still_open(newer));
    EXPECT_TRUE(still_served(busy));
    for (const int fd : {silent, half_head, busy, newer}) ::close(fd);

    // A connection idle after its answer, beside one whose body is still arriving.
    ServerLimits two = limits;
    two.max_connections = 2;
    static const int small_port = start_server(two);
    const int busy_beside = busy_connection(small_port);
    const int idle = connect_to(small_port);
    EXPECT_TRUE(ask_on(idle, "GET / HTTP/1.1\r\nx-key: k\r\n\r\n").ends_with("\r\n\r\ngot:"));
    EXPECT_TRUE(ask_until_answered(small_port).starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(ended_by_server(idle));
    EXPECT_TRUE(still_served(busy_beside));
    for (const int fd : {idle, busy_beside}) ::close(fd);
}

// A paused video stops taking its answer for as long as the user likes; newcomers that find every
// slot held never take its place, and the answer goes on whole once the player reads again.
TEST(HttpServer, AnAnswerThePeerStopsReadingKeepsItsSlot) {
    ServerLimits limits;
    limits.max_connections = 2;
    limits.head = 20s;
    static const int port = start_server(limits);
    const int paused = connect_to(port);
    const std::string request = "GET /long HTTP/1.1\r\nx-key: k\r\nConnection: close\r\n\r\n";
    ::send(paused, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[65536];
    while (answer.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(paused, chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0);
        answer.append(chunk, static_cast<size_t>(n));
    }
    std::vector<int> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(connect_to(port));
    EXPECT_TRUE(ask_until_answered(port).starts_with("HTTP/1.1 200 OK\r\n"));
    for (;;) {
        const ssize_t n = ::recv(paused, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, static_cast<size_t>(n));
    }
    const size_t head_end = answer.find("\r\n\r\n") + 4;
    EXPECT_EQ(answer.size() - head_end, kLongAnswer);
    EXPECT_EQ(answer.find_first_not_of('v', head_end), std::string::npos);
    for (const int fd : silent) ::close(fd);
    ::close(paused);
}

// Connections whose requests are being read hold at most the allowed number; the next one is
// told the server is busy, and a connection that ends makes room again.
TEST(HttpServer, ConnectionsAreBounded) {
    ServerLimits limits;
    limits.max_connections = 2;
    limits.idle = 10s;
    static const int port = start_server(limits);
    std::vector<int> busy = {busy_connection(port), busy_connection(port)};
    const Exchange refused = exchange(port, "");
    EXPECT_TRUE(refused.answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n"))
        << refused.answer;
    EXPECT_TRUE(refused.closed);

    ::close(busy.back());
    EXPECT_TRUE(ask_until_answered(port).starts_with("HTTP/1.1 200 OK\r\n"));
    ::close(busy.front());
}

// At the server's own limits, 80 connections that say nothing neither keep a real request out
// nor stay open: the request is answered while most of them are still open, and each of them
// is ended by the server once its head's time has run out.
TEST(HttpServer, SilentConnectionsCannotShutTheServer) {
    const ServerLimits limits;
    static const int port = start_server(limits);
    const auto start = Clock::now();
    std::vector<int> silent;
    for (int i = 0; i < 80; ++i) {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    const auto asked = Clock::now();
    const Exchange real = exchange(port, "GET / HTTP/1.1\r\nx-key: k\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(real.answer.starts_with("HTTP/1.1 200 OK\r\n")) << real.answer;
    // Sixteen made room for the last of the eighty, one for the real request.
    size_t open = 0;
    for (const int fd : silent) open += still_open(fd) ? 1 : 0;
    EXPECT_EQ(open, limits.max_connections - 1);

    // Each is waited for until twice the head's time has passed since the first was opened, far
    // short of the wait between requests that held them before.
    const auto until = start + 2 * limits.head;
    std::chrono::milliseconds last_end{};
    for (const int fd : silent) {
        const auto left = std::max<int64_t>(
            1, std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count());
        const timeval wait{static_cast<time_t>(left / 1000000),
                           static_cast<suseconds_t>(left % 1000000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        EXPECT_TRUE(ended_by_server(fd));
        last_end = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        ::close(fd);
    }
    std::cout << "real request answered in " << real.took.count() << " ms ("
              << std::chrono::duration_cast<std::chrono::milliseconds>(asked - start).count()
              << " ms to open the silent connections); " << open
              << " silent connections open beside it; the last silent one ended "
              << last_end.count() << " ms after the first was opened\n";
}

}  // namespace
}  // namespace melodane
