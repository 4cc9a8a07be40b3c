#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace melodane {

// One UTF-8 sequence as read at a position of a text.
struct Utf8Scan {
    size_t length;  // bytes that belong to the sequence as far as it goes
    bool complete;  // whether they form one whole character
};

// Reads the sequence at `pos`. An incomplete one ends at the first byte that cannot continue it,
// so that one replacement character can stand for the whole broken part.
inline Utf8Scan scan_utf8(std::string_view s, size_t pos) {
    const auto lead = static_cast<uint8_t>(s[pos]);
    if (lead < 0x80) return {1, true};
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    for (size_t i = 1; i <= need; ++i) {
        if (pos + i >= s.size()) return {i, false};
        const auto b = static_cast<uint8_t>(s[pos + i]);
        const bool fits = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!fits) return {i, false};
    }
    return {need + 1, true};
}

// Returns the text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The system's text for an errno value.
std::string system_error_text(int error);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The quoted form used in diagnostics and some messages: the text between double quotes, with
// backslash and double quote escaped and control characters written as escapes.
std::string quoted_text(std::string_view text);

}  // namespace melodane

namespace melodane {

// A number as JSON writes it: the shortest text that reads back as the same value, with ".0" on
// whole numbers and an exponent only for very large or very small magnitudes; "null" when the
// value is not finite.
std::string json_number(double value);
std::string json_number(float value);
// The same text appended to `out`, with no allocation beyond the string's own growth.
void append_json_number(std::string& out, double value);
void append_json_number(std::string& out, float value);

// A number in plain form for messages and log lines: the shortest text that reads back as the
// same value, never with an exponent, whole numbers without a fraction.
std::string plain_number(double value);

}  // namespace melodane
