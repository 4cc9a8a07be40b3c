/*
 * Holds the text helpers to tables of exact results: repair of broken UTF-8, quoting for a single
 * line, and numbers written for JSON or plain reading.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace melodane {
namespace {

// A cut-short prefix such as E6 AD becomes one replacement character, while ED A0 80 becomes
// three, since ED cannot be followed by A0 and each byte then fails alone.
TEST(Text, LossyUtf8ReplacesEachBrokenPartOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain 歌词", "plain 歌词"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"a\xE6\xAD", "a\xEF\xBF\xBD"},  // a character cut short
        {"\xE6\xAD"
         "b",
         "\xEF\xBF\xBD"
         "b"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong slash
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(lossy_utf8(in), out);
        // A text is valid exactly when repairing it changes nothing, so the table needs no
        // separate column for validity.
        EXPECT_EQ(is_valid_utf8(in), in == out);
    }
}

TEST(Text, QuotedFormEscapesWhatWouldBreakTheLine) {
    EXPECT_EQ(quoted_text(R"(C:\songs\a"b)"), R"("C:\\songs\\a\"b")");
    // The length 8 is given because the literal would otherwise end at its NUL.
    EXPECT_EQ(quoted_text(std::string("t\tr\rn\nz\0", 8)), R"("t\tr\rn\nz\0")");
    EXPECT_EQ(quoted_text("\x1b"), R"("\u{1b}")");
    EXPECT_EQ(quoted_text("/home/歌"), "\"/home/歌\"");
}

TEST(Text, NumbersInJsonAndPlainForm) {
    const std::tuple<double, std::string, std::string> cases[] = {
        {0, "0.0", "0"},
        {2, "2.0", "2"},
        {-1.5, "-1.5", "-1.5"},
        {0.1, "0.1", "0.1"},
        {1.0 / 3, "0.3333333333333333", "0.3333333333333333"},
        {1e-7, "1e-7", "0.0000001"},
        {123456789012345680.0, "1.2345678901234568e17", "123456789012345680"},
        {1e16, "1e16", "10000000000000000"},
        {0.00001, "0.00001", "0.00001"},
    };
    for (const auto& [value, json, plain] : cases) {
        EXPECT_EQ(json_number(value), json);
        EXPECT_EQ(plain_number(value), plain);
    }
    // Widened to double, 0.1f would print as 0.10000000149011612, so the digits must be chosen at
    // float precision.
    EXPECT_EQ(json_number(0.1f), "0.1");
    EXPECT_EQ(json_number(1.0f / 3), "0.33333334");
}

}  // namespace
}  // namespace melodane
