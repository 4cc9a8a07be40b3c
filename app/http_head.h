#pragma once

#include "app/http_server.h"

#include <cstdint>
#include <optional>
#include <string>

namespace melodane {

// What a request's head says beyond its fields: the length of its body, and whether the
// connection ends after its answer.
struct HeadFacts {
    uint64_t length = 0;
    bool last = false;
    // An HTTP/1.0 request that asked for its connection to stay open, which its answer confirms.
    bool kept_alive_1_0 = false;
};

// Reads the head into `request` and `facts`, or answers why the request is refused. Anything
// two parties could read differently (a stray byte, a repeated length, a transfer coding, a
// folded line, a blank before a colon) is refused, so that no second request can hide inside a
// body.
std::optional<HttpResponse> parse_head(const std::string& head, HttpRequest& request,
                                       HeadFacts& facts);

}  // namespace melodane
