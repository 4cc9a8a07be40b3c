#include "database/stored_json.h"

#include <cmath>

namespace melodane {
namespace {

bool is_json_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Most stored texts are prose; they are turned away by their first character without a parse.
bool may_start_value(char c) {
    switch (c) {
        case '{':
        case '[':
        case '"':
        case '-':
        case 't':
        case 'f':
        case 'n':
            return true;
        default:
            return c >= '0' && c <= '9';
    }
}

// Brackets inside strings do not count. A malformed text may be misjudged here, but the parser
// turns it away anyway.
bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kStoredJsonMaxDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// The parser reads a number too large for a double as infinity, which JSON cannot carry.
bool all_numbers_finite(const Json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const Json& element : value) {
            if (!all_numbers_finite(element)) return false;
        }
    }
    return true;
}

}  // namespace

std::optional<Json> parse_stored_json(std::string_view text) {
    size_t first = 0;
    while (first < text.size() && is_json_blank(text[first])) ++first;
    // A byte-order mark is not a blank, so a text that begins with one is never JSON.
    if (first == text.size() || !may_start_value(text[first])) return std::nullopt;
    // JSON has no place for a NUL byte, but the parser would take one as the end of the text.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (!nesting_within_limit(text)) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, false, false);
    if (value.is_discarded() || !all_numbers_finite(value)) return std::nullopt;
    return value;
}

}  // namespace melodane
