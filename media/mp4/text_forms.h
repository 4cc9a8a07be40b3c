#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace melodane {

// The folder and a name joined by the system's rule: a "/" between them unless the folder is
// empty or already ends in "/".
std::string join_path(std::string_view folder, std::string_view name);

// A title made fit for a file name: \ / : * ? " < > | removed, the rest unchanged.
std::string file_name_title(std::string_view title);

// The title followed by `ending` (its suffixes and extension) as one file name, the title cut at
// a character boundary so that the whole name fits in the 255 bytes a name may take in UTF-8.
// Invalid bytes of the title count as the replacement characters they become in the name.
std::string fitted_file_name(std::string_view title, std::string_view ending);

// The part of the path's file name after its last ".", lower-cased; none when the name has no
// "." or only a leading one. "song." has the empty extension.
std::optional<std::string> lower_extension(std::string_view path);

// Unicode lower case (simple mappings) of UTF-8 text; invalid bytes are kept as they are.
std::string unicode_lower(std::string_view text);

// "None", or "Some(" + the value + ")", the text in its quoted form.
std::string optional_form(const std::optional<std::string>& value);
std::string optional_form(const std::optional<uint32_t>& value);

// "[" + each text in its quoted form, separated by ", " + "]".
std::string list_form(const std::vector<std::string>& texts);

// Fixed two decimals, whatever the locale: 30.00, 12.50.
std::string two_decimals(double value);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_white_space(std::string_view text);

// A decimal number: optional sign, digits with an optional point (at least one digit), optional
// exponent; or inf, infinity, nan in any case. Nothing else, no white space.
std::optional<double> parse_decimal(std::string_view text);

// Lines split at "\n", a "\r" just before it dropped; no empty line after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace melodane
