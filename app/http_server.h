#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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

// An answer of a status line alone, with no body.
HttpResponse status_only(int status, const char* reason);

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// What the server decides from a request's head, before it reads a byte of the body: a refusal
// answered at once (the body is never read, and the connection ends), or the longest body it
// will read for this request; a longer one is refused with 413.
struct HeadVerdict {
    std::optional<HttpResponse> refusal;
    uint64_t max_body = 0;
};

using HeadCheck = std::function<HeadVerdict(const HttpRequest&)>;

// How long and how many peers may hold the server, so that none can hold it without bound.
struct ServerLimits {
    // Connections held at once. At the limit, a connection that has not sent a whole head, or
    // sits idle between requests, gives up its slot to a newcomer; only when every slot is
    // reading a body or being answered is the newcomer told the server is busy.
    size_t max_connections = 64;
    // Waiting between two requests on an open connection for the next one's first byte.
    std::chrono::milliseconds idle{60000};
    // From a connection's accept until its first head is whole, so that a peer that sends
    // nothing is cut as soon as one that sends a head slowly; for a later request, from its
    // first byte.
    std::chrono::milliseconds head{10000};
    // Without a byte of a body arriving, or without the peer taking a byte of an answer.
    std::chrono::milliseconds stall{30000};
    // A body has this long from the end of its head before it must keep the rate below, so that
    // a slow start is forgiven but a trickle, which would restart the stall wait with every byte,
    // is cut within seconds.
    std::chrono::milliseconds body_grace{10000};
    // The least average rate of a body, in bytes per second since its head ended, once its grace
    // has run out; 0 asks for none.
    uint64_t min_body_rate = 64 * 1024;
    // From a request's first byte until its body is whole, however steadily it arrives.
    std::chrono::milliseconds whole_request{30 * 60 * 1000};
};

// A small HTTP/1.1 server on 127.0.0.1 that answers each connection on its own thread. It reads
// no transfer coding (such a request is refused), and a request that breaks the protocol ends
// its connection. A connection ends after the answer to a request whose Connection header lists
// "close", and after the answer to an HTTP/1.0 request that did not ask to be kept alive.
class HttpServer {
  public:
    // Binds the port (0 picks a free one) and returns the port bound, or -1.
    int listen(int port);
    void set_limits(ServerLimits limits) { m_limits = limits; }
    // Accepts connections until the process ends. The server must live as long as the process.
    [[noreturn]] void serve(HeadCheck check, HttpHandler handler);
    // As above, with every head accepted and bodies of up to 64 MiB.
    [[noreturn]] void serve(HttpHandler handler);

  private:
    int m_socket = -1;
    ServerLimits m_limits;
};

}  // namespace melodane
