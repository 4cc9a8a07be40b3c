/*
 * Runs a local HTTP service for the network tests and reads back what clients sent to it. The
 * server hands each request to one routine, which records it under the mutex and then picks a
 * reply by path; tests read copies of the records under the same mutex. The records are shared by
 * the whole test program and not cleared, so tests compare counts or take the last entry. Beside
 * it stand a parser for recorded multipart bodies and a raw socket peer that serves one connection
 * and goes silent.
 */
#include "tests/net/stand_in_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace melodane::test {
namespace {

HttpResponse reply(int status, std::string reason, std::string content_type, std::string body) {
    HttpResponse response;
    response.status = status;
    response.reason = std::move(reason);
    if (!content_type.empty()) response.headers["Content-Type"] = std::move(content_type);
    response.body = std::move(body);
    return response;
}

HttpResponse redirect(std::string location) {
    HttpResponse response = reply(302, "Found", "", "");
    response.headers["Location"] = std::move(location);
    return response;
}

std::string lower(std::string text) {
    // std::tolower is undefined for most negative values, which a plain char above 0x7F can be, so
    // the byte goes through unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Never destroyed: its serving thread and the connections' threads use it until the test program
// ends, after the exit handlers have run.
StandInServer& StandInServer::instance() {
    static StandInServer* const server = new StandInServer;
    return *server;
}

StandInServer::StandInServer() {
    // Listening comes before the thread starts, so the port is set before a request is answered or
    // url() can be called.
    m_port = m_server.listen(0);
    if (m_port < 0) throw std::runtime_error("the stand-in server cannot listen");
    std::thread([this] {
        m_server.serve([this](const HttpRequest& request) { return answer(request); });
    }).detach();
}

std::string StandInServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<HttpRequest> StandInServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t StandInServer::request_count() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

HttpRequest StandInServer::last_request() const {
    std::lock_guard lock(m_mutex);
    return m_requests.empty() ? HttpRequest{} : m_requests.back();
}

HttpResponse StandInServer::answer(const HttpRequest& request) {
    {
        // The lock ends with this block, so a thread sleeping in /slow holds up neither other
        // requests nor the tests' reads.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    // The target is compared whole, so /uploaded?x=1 matches no route and gets the 404.
    const std::string& path = request.target;
    if (path == "/number") return reply(200, "OK", "text/plain", "42");
    if (path == "/denied") {
        return reply(401, "Unauthorized", "application/json",
                     R"({"error":{"message":"invalid key","code":401}})");
    }
    if (path == "/page") return reply(200, "OK", "text/html", "<html><b>hi</b></html>");
    // "中文" in GBK.
    if (path == "/gbk") return reply(200, "OK", "text/plain; charset=GBK", "\xD6\xD0\xCE\xC4");
    if (path == "/broken") return reply(500, "Internal Server Error", "text/plain", "oops");
    if (path == "/moved") return redirect("/number");
    if (path == "/moved-away") return redirect("ftp://127.0.0.1/secret");
    if (path == "/moved-file") return redirect("file:///etc/passwd");
    if (path == "/slow") {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return reply(200, "OK", "text/plain", "late");
    }
    if (path == "/uploaded")
        return reply(200, "OK", "application/json", R"({"url":"https://x/1"})");
    if (path == "/cover.jpg")
        return reply(200, "OK", "image/jpeg", std::string("\xFF\xD8\0\x01", 4));
    if (path == "/song") return redirect("/cover.jpg");
    if (path == "/teapot") return reply(499, "Whatever", "text/plain", "");
    return reply(404, "Not Found", "text/plain", "no such page");
}

std::vector<FormPart> parse_form(const std::string& content_type, const std::string& body) {
    std::vector<FormPart> parts;
    const size_t at = content_type.find("boundary=");
    if (at == std::string::npos) return parts;
    // The boundary is taken to the end of the header value, so it must be the last parameter and
    // unquoted; 9 is the length of "boundary=".
    const std::string delimiter = "--" + content_type.substr(at + 9);
    size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        if (body.compare(pos, 2, "--") == 0) break;
        pos += 2;  // CRLF after the delimiter
        const size_t head_end = body.find("\r\n\r\n", pos);
        const size_t next = body.find("\r\n" + delimiter, head_end);
        if (head_end == std::string::npos || next == std::string::npos) break;
        FormPart part;
        size_t line = pos;
        while (line < head_end) {
            size_t end = body.find("\r\n", line);
            if (end > head_end) end = head_end;
            const std::string text = body.substr(line, end - line);
            const size_t colon = text.find(':');
            if (colon != std::string::npos) {
                part.headers[lower(text.substr(0, colon))] = text.substr(colon + 2);
            }
            line = end + 2;
        }
        // For the body "--abc CRLF A: 1 CRLF CRLF hi CRLF --abc--", written without the blanks
        // around each CRLF, head_end is 11 and next is 17, so the part starts at 15 and has 17 -
        // 11 - 4 = 2 bytes. The CRLF before a delimiter belongs to the delimiter, not to the part.
        part.body = body.substr(head_end + 4, next - head_end - 4);
        parts.push_back(std::move(part));
        pos = body.find(delimiter, next);
    }
    return parts;
}

int start_stalling_peer(std::string head, int hold_ms) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Port 0 in the zeroed address lets the system choose one, which getsockname writes back for
    // the return value. Listening already here lets a client connect before the thread reaches
    // accept.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("the stalling peer cannot listen");
    }
    std::thread([listener, head = std::move(head), hold_ms] {
        const int fd = ::accept(listener, nullptr, nullptr);
        char buffer[65536];
        (void)::recv(fd, buffer, sizeof buffer, 0);
        // The client may have given up by now; MSG_NOSIGNAL keeps the send from raising SIGPIPE,
        // which would end the test program.
        if (!head.empty()) (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        ::close(fd);
        ::close(listener);
    }).detach();
    return ntohs(address.sin_port);
}

}  // namespace melodane::test
