/*
 * Text helpers for paths, numbers and diagnostic output that give the same result whatever locale
 * the process runs in. Case folding and trimming walk the text character by character through one
 * UTF-8 decoder, which signals bad bytes by length 0 so that each caller decides what to do with
 * them. Case folding and number reading share a single C.UTF-8 locale object. The functions that
 * return string views point into the caller's text, which must outlive them.
 */
#include "media/mp4/text_forms.h"

#include "base/text.h"

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cwctype>

namespace melodane {
namespace {

// One decoded character and its length in bytes; length 0 when the bytes are not UTF-8.
struct Decoded {
    char32_t code = 0;
    size_t length = 0;
};

// The caller must pass an index inside the text, since the lead byte is read before any length
// check.
Decoded decode_at(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // The lead byte's high bits give the length; a continuation byte or an impossible lead gives
    // 0.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || at + length > text.size()) return {};
    if (!is_valid_utf8(text.substr(at, length))) return {};
    // The mask keeps the lead's payload bits and each further byte adds six. For E4 B8 AD the lead
    // gives 4, then 0x138, then 0x4E2D.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) code = (code << 6) | (byte(at + i) & 0x3F);
    return {code, length};
}

// Appends the shortest UTF-8 form and does no validation: 0x4E2D falls in the three-byte branch
// and becomes E4 B8 AD.
void encode(char32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Goes beyond ASCII to the no-break spaces and the ideographic space U+3000. The range stops at
// U+200A, so the zero-width space U+200B is not trimmed.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The C.UTF-8 locale of the C library, made once: it carries the Unicode case tables whatever
// locale the desktop has set for the program.
locale_t utf8_locale() {
    // LC_CTYPE serves the lower-casing and LC_NUMERIC the decimal point in parse_decimal, so both
    // masks are needed.
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK | LC_NUMERIC_MASK, "C.UTF-8", nullptr);
    return locale;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Folds only the ASCII letters of the first argument, so the second must already be lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// Digits with an optional point and at least one digit, then an optional exponent.
bool is_decimal_body(std::string_view text) {
    size_t i = 0;
    size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    // The count spans both sides of the point, so "5." and ".5" pass while "." fails.
    if (digits == 0) return false;
    if (i == text.size()) return true;
    if (text[i] != 'e' && text[i] != 'E') return false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t exponent_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // An exponent needs a digit of its own: "1e" and "1e+" fail, as does anything left after it.
    return i == text.size() && i > exponent_start;
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

// Drops the listed characters rather than replacing them, so "a/b: c?" becomes "ab c". All are
// ASCII, so no multi-byte UTF-8 character is cut apart.
std::string file_name_title(std::string_view title) {
    std::string out;
    for (char c : title) {
        if (std::string_view("\\/:*?\"<>|").find(c) == std::string_view::npos) out += c;
    }
    return out;
}

std::string fitted_file_name(std::string_view title, std::string_view ending) {
    constexpr size_t kMaxNameBytes = 255;
    const std::string text = lossy_utf8(title);
    // The ending is kept whole and the title gives way. With ".mp4" the room is 251 bytes, so a
    // title of 100 three-byte characters is cut to 83 of them, 249 bytes. An ending of 255 bytes
    // or more leaves no room for the title.
    const size_t room = ending.size() < kMaxNameBytes ? kMaxNameBytes - ending.size() : 0;
    size_t cut = 0;
    while (cut < text.size()) {
        // Advancing by whole characters keeps the cut from splitting one.
        const size_t next = cut + scan_utf8(text, cut).length;
        if (next > room) break;
        cut = next;
    }
    return text.substr(0, cut) + std::string(ending);
}

// Only the last path component counts, so a dot in a folder name is ignored. A leading dot alone
// marks a hidden name, not an extension: ".mp3" gives none, "a.MP3" gives "mp3", and "a." gives an
// empty extension.
std::optional<std::string> lower_extension(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return unicode_lower(lossy_utf8(name.substr(dot + 1)));
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Decoded d = decode_at(text, i);
        if (d.length == 0) {
            // A byte that does not decode is copied unchanged, and moving on by one keeps the loop
            // going.
            out += text[i++];
            continue;
        }
        const auto lower = ::towlower_l(static_cast<wint_t>(d.code), utf8_locale());
        encode(static_cast<char32_t>(lower), out);
        i += d.length;
    }
    return out;
}

std::string optional_form(const std::optional<std::string>& value) {
    return value ? "Some(" + quoted_text(*value) + ")" : "None";
}

std::string optional_form(const std::optional<uint32_t>& value) {
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

std::string list_form(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted_text(texts[i]);
    }
    return out + "]";
}

std::string two_decimals(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

std::string_view trim_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode_at(text, begin);
        if (d.length == 0 || !is_white_space(d.code)) break;
        begin += d.length;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const Decoded d = decode_at(text, start);
        // The decoded character must reach exactly to the end. With a space followed by a stray
        // 0x80, the space decodes to 1 byte but 2 are left, so trimming stops there.
        if (d.length != end - start || !is_white_space(d.code)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// The whole text is checked before conversion because strtod alone would accept leading spaces,
// hexadecimal and trailing text. One sign is allowed, so "-1.5" passes and "+-1" does not.
std::optional<double> parse_decimal(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    const bool word = equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") ||
                      equals_ignoring_case(body, "nan");
    if (!word && !is_decimal_body(body)) return std::nullopt;
    // strtod_l with the C.UTF-8 locale reads "." as the point whatever the desktop locale, and
    // turns overflow into infinity and underflow into zero, as a decimal reader should.
    const std::string copy(text);
    return ::strtod_l(copy.c_str(), nullptr, utf8_locale());
}

// A final line break opens no further line: "a\r\nb\n" gives "a" and "b", and empty text gives no
// lines. Blank lines in between are kept as empty views.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A carriage return is dropped only as part of a line break; one at the end of an
        // unterminated last line stays.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace melodane
