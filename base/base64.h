#pragma once

#include "base/result.h"

#include <string>
#include <string_view>

namespace melodane {

// Standard base64 (A-Z a-z 0-9 + /) with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

// Strict decoding: padding present and exact, unused low bits of the last symbol zero, and no
// other character at all (no white space, no "data:" prefix). The error says what was wrong.
Result<std::string> base64_decode(std::string_view text);

}  // namespace melodane
