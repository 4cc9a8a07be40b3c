#include "app/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace melodane {
namespace {

constexpr size_t kMaxHead = 64 * 1024;

bool send_all(int fd, const char* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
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

// Reads one request from the connection; `buffer` keeps bytes that belong to the next one.
bool read_request(int fd, std::string& buffer, HttpRequest& request) {
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHead) return false;
        char chunk[16384];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);

    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const size_t sp1 = request_line.find(' ');
    const size_t sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    request.method = request_line.substr(0, sp1);
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    request.headers.clear();
    while (line_end != std::string::npos) {
        const size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end == std::string::npos
                                                        ? std::string::npos
                                                        : line_end - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
    size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        length = std::strtoull(it->second.c_str(), nullptr, 10);
    }
    while (buffer.size() < length) {
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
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

void serve_connection(int fd, const HttpHandler& handler) {
    std::string buffer;
    HttpRequest request;
    while (read_request(fd, buffer, request)) {
        HttpResponse response = handler(request);
        const bool streamed = static_cast<bool>(response.read_body);
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason +
                          "\r\n";
        response.headers["Content-Length"] =
            std::to_string(streamed ? response.body_length : response.body.size());
        response.headers.try_emplace("Cache-Control", "no-store");
        for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
        out += "\r\n";
        // A HEAD answer announces the body's length but carries none.
        const bool head = request.method == "HEAD";
        if (!head && !streamed) out += response.body;
        if (!send_all(fd, out.data(), out.size())) break;
        if (!head && streamed && !send_streamed(fd, response)) break;
    }
    ::close(fd);
}

}  // namespace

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
    for (;;) {
        const int fd = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread([fd, &handler] { serve_connection(fd, handler); }).detach();
    }
}

}  // namespace melodane
