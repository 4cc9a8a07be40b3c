#include "platform/opener.h"

#include <array>

namespace melodane::platform {
namespace {

bool is_word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// The rule reads as a pattern, ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+, and is checked by
// hand: a backtracking matcher recurses once per character and a long link would exhaust the
// stack. The pattern holds when the scheme is followed by a word character and then by any one
// character that does not end a line.
bool may_open_outside(std::string_view address) {
    constexpr std::array<std::string_view, 4> kSchemes = {"mailto:", "tel:", "http://", "https://"};
    for (const std::string_view scheme : kSchemes) {
        if (!address.starts_with(scheme)) continue;
        const std::string_view rest = address.substr(scheme.size());
        return rest.size() >= 2 && is_word_character(rest[0]) && rest[1] != '\n' && rest[1] != '\r';
    }
    return false;
}

}  // namespace melodane::platform
