/*
 * Turns bytes, control characters and numbers into text for messages and JSON. The UTF-8 functions
 * step through their input with scan_utf8(), which reports at least one byte each time, so their
 * loops end. The number functions start from std::to_chars in scientific form, which gives the
 * shortest digits that read back as the same value, and then only place the decimal point:
 * write_json_number() does so for JSON, plain_number() for messages.
 */
#include "base/text.h"

#include <cstdint>
#include <cstdio>
#include <system_error>

namespace melodane {

std::string system_error_text(int error) {
    return std::generic_category().message(error);
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        const Utf8Scan scan = scan_utf8(bytes, pos);
        if (!scan.complete) return false;
        pos += scan.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (size_t pos = 0; pos < bytes.size();) {
        const Utf8Scan scan = scan_utf8(bytes, pos);
        if (scan.complete) {
            out.append(bytes.substr(pos, scan.length));
        } else {
            // The bytes E2 82 41 come out as one U+FFFD and then A: the scan gives length 2 for
            // the broken start, and the next turn begins at 41.
            out.append(kReplacement);
        }
        pos += scan.length;
    }
    return out;
}

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                // The cast matters because char may be signed: a UTF-8 byte such as 0xE6 would
                // then be negative and pass for a control character.
                if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace melodane

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace melodane {
namespace {

// The value is 0.DIGITS times ten to the power of `point`. Zero is kept as the single digit 0,
// which plain_number() looks for.
struct Decimal {
    bool negative = false;
    std::string digits;  // significant digits, no leading or trailing zeros
    int point = 0;       // position of the decimal point relative to the digits' start
};

// Splits the scientific text into digits and exponent: 1500 is written 1.5e+03 and gives digits 15
// and point 4, while 0.05 gives digits 5 and point -1. The value must be finite, since the text
// for infinity or NaN has no exponent to find.
template <typename Float>
Decimal shortest_digits(Float value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    Decimal d;
    if (!text.empty() && text[0] == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    const size_t e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') d.digits += c;
    }
    int exponent = 0;
    // from_chars takes a minus sign but no plus, so a plus is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    d.point = exponent + 1;
    return d;
}

// Writes the number in JSON's layout into `out`, which has room for kNumberRoom characters, and
// returns the end. Everything stays on the stack: a long answer writes hundreds of thousands of
// numbers, and a heap string per number used to cost more than the digits themselves.
constexpr size_t kNumberRoom = 64;

// The value must be finite here too. The plain layouts serve while min_point < kk <= max_point; a
// number outside that range gets an exponent.
template <typename Float>
char* write_json_number(char* out, Float value, int max_point, int min_point) {
    char text[kNumberRoom];
    const auto res = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    const char* p = text;
    if (*p == '-') {
        *out++ = '-';
        ++p;
    }
    const char* e = std::find(p, static_cast<const char*>(res.ptr), 'e');
    char digits[kNumberRoom];
    int k = 0;
    for (const char* q = p; q < e; ++q) {
        if (*q != '.') digits[k++] = *q;
    }
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), res.ptr, exponent);
    while (k > 1 && digits[k - 1] == '0') --k;
    // kk is where the decimal point falls, counted from the first digit: 12.5 has the digits 125,
    // so k is 3 and kk is 2.
    const int kk = exponent + 1;
    const auto put = [&out](const char* from, int count) {
        std::memcpy(out, from, static_cast<size_t>(count));
        out += count;
    };
    // The sign is already written, so negative zero comes out as -0.0.
    if (k == 1 && digits[0] == '0') {
        put("0.0", 3);
    } else if (k <= kk && kk <= max_point) {
        // A whole number: 1500 has k 2 and kk 4, so 15, two zeros and .0 make 1500.0.
        put(digits, k);
        std::memset(out, '0', static_cast<size_t>(kk - k));
        out += kk - k;
        put(".0", 2);
    } else if (0 < kk && kk <= max_point) {
        put(digits, kk);
        *out++ = '.';
        put(digits + kk, k - kk);
    } else if (min_point < kk && kk <= 0) {
        // 0.05 has the digit 5 and kk -1, so one zero goes between the point and the digit.
        put("0.", 2);
        std::memset(out, '0', static_cast<size_t>(-kk));
        out += -kk;
        put(digits, k);
    } else {
        *out++ = digits[0];
        if (k > 1) {
            *out++ = '.';
            put(digits + 1, k - 1);
        }
        *out++ = 'e';
        // One digit stands before the point here, so the exponent is one less than kk. It carries
        // no plus sign or padding: 1e16 is written as 1e16.
        out = std::to_chars(out, out + 8, kk - 1).ptr;
    }
    return out;
}

}  // namespace

// With these limits 1e15 is still written out as 1000000000000000.0 and 1e16 gets an exponent; at
// the small end 0.00001 stays plain and the next power down becomes 1e-6.
void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[kNumberRoom];
    out.append(text, static_cast<size_t>(write_json_number(text, value, 16, -5) - text));
}

// The float has its own overload because its shortest digits are fewer: 0.1f gives 0.1, but
// widened to double first it would give a long tail of digits. Its limits differ as well: 1e12 is
// plain and 1e13 is not.
void append_json_number(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[kNumberRoom];
    out.append(text, static_cast<size_t>(write_json_number(text, value, 13, -6) - text));
}

std::string json_number(double value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

std::string json_number(float value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

std::string plain_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const Decimal d = shortest_digits(value);
    std::string out = d.negative ? "-" : "";
    if (d.digits == "0") return out + "0";
    const int k = static_cast<int>(d.digits.size());
    // The digits end before the point, so zeros fill the gap: 1e20 has one digit and point 21,
    // which gives twenty zeros.
    if (d.point >= k) return out + d.digits + std::string(static_cast<size_t>(d.point - k), '0');
    if (d.point > 0) {
        return out + d.digits.substr(0, static_cast<size_t>(d.point)) + "." +
               d.digits.substr(static_cast<size_t>(d.point));
    }
    return out + "0." + std::string(static_cast<size_t>(-d.point), '0') + d.digits;
}

}  // namespace melodane
