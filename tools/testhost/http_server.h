#pragma once

#include <functional>
#include <map>
#include <string>

namespace melodane::testhost {

struct HttpRequest {
    std::string method;
    std::string target;                         // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct HttpResponse {
    int status = 200;
    std::string reason = "OK";
    std::map<std::string, std::string> headers;
    std::string body;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// A small HTTP/1.1 server on 127.0.0.1 that answers each connection on its own thread.
class HttpServer {
public:
    // Binds the port (0 picks a free one) and returns the port bound, or -1.
    int listen(int port);
    // Accepts connections until the process ends.
    [[noreturn]] void serve(HttpHandler handler);

private:
    int m_socket = -1;
};

}  // namespace melodane::testhost
