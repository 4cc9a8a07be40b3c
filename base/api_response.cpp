/*
 * Builds the object's text by hand rather than through a Json object, which would sort the keys
 * and put `data` before `err`.
 */
#include "base/api_response.h"

namespace melodane {

std::string to_json(const ApiResponse& response) {
    std::string out = "{\"err\":" + write_string(response.err);
    if (response.list) out += ",\"list\":" + write_compact(*response.list);
    if (response.id) out += ",\"id\":" + std::to_string(*response.id);
    if (response.data) out += ",\"data\":" + write_compact(*response.data);
    if (response.hash) out += ",\"hash\":" + write_string(*response.hash);
    out += '}';
    return out;
}

}  // namespace melodane
