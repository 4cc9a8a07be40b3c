#include "base/json.h"

namespace melodane {

std::string write_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string write_string(std::string_view text) {
    return write_compact(Json(std::string(text)));
}

}  // namespace melodane
