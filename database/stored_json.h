#pragma once

#include "base/json.h"

#include <optional>
#include <string_view>

namespace melodane {

// How deeply arrays and objects may nest in a stored text that is read back as JSON. Deeper
// texts come back as plain strings, so that no stored text can exhaust the stack when the answer
// is built or written.
constexpr int kStoredJsonMaxDepth = 128;

// The value of a stored text that is one JSON value as a whole (white space around it allowed),
// or nothing when it is not. Strict: no byte-order mark, no comments, no trailing commas, no
// numbers beyond the range of a double, and no nesting deeper than kStoredJsonMaxDepth.
std::optional<Json> parse_stored_json(std::string_view text);

}  // namespace melodane
