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

// Thrown out of the parse at the first array or object nested too deeply, so that a text of
// millions of brackets is never built up as a value.
struct TooDeep {};

bool refuse_deep_nesting(int depth, Json::parse_event_t event, Json&) {
    const bool opens =
        event == Json::parse_event_t::array_start || event == Json::parse_event_t::object_start;
    // `depth` counts the containers around this one: a top-level array opens at 0.
    if (opens && depth >= kStoredJsonMaxDepth) throw TooDeep{};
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
    // Lyrics that open with a section mark fail here within a few bytes, so the parse comes
    // before any look at the whole text.
    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), refuse_deep_nesting, false, false);
    } catch (const TooDeep&) {
        return std::nullopt;
    }
    if (value.is_discarded()) return std::nullopt;
    // JSON has no place for a NUL byte, but the parser takes one as the end of the text.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (!all_numbers_finite(value)) return std::nullopt;
    return value;
}

}  // namespace melodane
