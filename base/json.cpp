/*
 * Checks how deep JSON values nest, with a list of pending containers in place of recursion, and
 * writes them as text.
 */
#include "base/json.h"

#include <utility>
#include <vector>

namespace melodane {

bool nesting_within(const Json& value, int limit) {
    std::vector<std::pair<const Json*, int>> pending;
    // Scalars are never listed: for `[[1]]` the two arrays are checked at levels 1 and 2, and a
    // lone number passes at any limit.
    if (value.is_structured()) pending.emplace_back(&value, 1);
    while (!pending.empty()) {
        const auto [container, level] = pending.back();
        pending.pop_back();
        if (level > limit) return false;
        for (const Json& element : *container) {
            if (element.is_structured()) pending.emplace_back(&element, level + 1);
        }
    }
    return true;
}

std::string write_compact(const Json& value) {
    // With its default handler, dump would throw on invalid UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string write_string(std::string_view text) {
    return write_compact(Json(std::string(text)));
}

}  // namespace melodane
