#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace melodane {

// Objects built natively keep their keys in byte order, which std::map gives us.
using Json = nlohmann::json;

// How deeply arrays and objects may nest in a value taken from a page or a file. Writing a value
// walks it recursively, so a deeper one could exhaust the stack of the thread that writes it.
constexpr int kMaxJsonNesting = 128;

// True when no array or object of the value lies more than `limit` levels deep: a top-level
// array is level 1, an array inside it level 2. Walks without recursion, so any value may be
// checked.
bool nesting_within(const Json& value, int limit = kMaxJsonNesting);

// Compact JSON: no blanks, characters beyond ASCII as raw UTF-8, invalid UTF-8 replaced.
std::string write_compact(const Json& value);

// A JSON string literal for the text, invalid UTF-8 replaced.
std::string write_string(std::string_view text);

}  // namespace melodane
