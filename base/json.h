#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace melodane {

// Objects built natively keep their keys in byte order, which std::map gives us.
using Json = nlohmann::json;

// Compact JSON: no blanks, characters beyond ASCII as raw UTF-8, invalid UTF-8 replaced.
std::string write_compact(const Json& value);

// A JSON string literal for the text, invalid UTF-8 replaced.
std::string write_string(std::string_view text);

}  // namespace melodane
