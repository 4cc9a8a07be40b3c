#pragma once

#include "app/http_server.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace melodane::test {

using melodane::HttpRequest;
using melodane::HttpResponse;

// A service of our own on 127.0.0.1 that records every request it is sent and answers from a
// fixed set of routes; it lives until the test program ends.
class StandInServer {
  public:
    static StandInServer& instance();

    std::string url(const std::string& path) const;
    std::vector<HttpRequest> requests() const;
    size_t request_count() const;
    HttpRequest last_request() const;

  private:
    StandInServer();
    HttpResponse answer(const HttpRequest& request);

    melodane::HttpServer m_server;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<HttpRequest> m_requests;
};

// One part of a multipart form as it arrived.
struct FormPart {
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// The parts of a multipart/form-data body, by the boundary of its Content-Type.
std::vector<FormPart> parse_form(const std::string& content_type, const std::string& body);

// A peer that sends `head` and then stays silent with the connection open for `hold_ms`: a
// stalled service. Returns the port; it answers one connection.
int start_stalling_peer(std::string head, int hold_ms);

}  // namespace melodane::test
