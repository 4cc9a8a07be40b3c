#pragma once

#include <string>
#include <string_view>

namespace melodane {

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
