#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace melodane {

struct HttpRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct HttpResponse {
    int status = 200;
    std::string reason = "OK";
    std::map<std::string, std::string> headers;
    std::string body;
    // When set, the body is `body_length` bytes read piece by piece from here instead of `body`,
    // so a long file is never held whole in memory. It answers 0 at the end and -1 on failure.
    std::function<int64_t(char*, uint64_t)> read_body;
    uint64_t body_length = 0;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// A small HTTP/1.1 server on 127.0.0.1 that answers each connection on its own thread.
class HttpServer {
public:
    // Binds the port (0 picks a free one) and returns the port bound, or -1.
    int listen(int port);
    // Accepts connections until the process ends. The server must live as long as the process.
    [[noreturn]] void serve(HttpHandler handler);

private:
    int m_socket = -1;
};

}  // namespace melodane
