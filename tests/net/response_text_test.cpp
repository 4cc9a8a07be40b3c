/*
 * Checks how a response body becomes text and then a JSON value. Separate tests pin the steps:
 * reading the charset label out of a Content-Type, decoding bytes with that label, and turning the
 * text into JSON or a plain string. The functions are called directly, without a server, and a
 * failing table row prints its input or name.
 */
#include "net/response_text.h"
#include "base/json.h"

#include <gtest/gtest.h>

namespace melodane {
namespace {

TEST(ResponseText, CharsetOfContentType) {
    // The label keeps its own letter case, while the parameter name matches in either case and
    // quotes and outer blanks are dropped. No charset gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"text/html; charset=GBK", "GBK"},
        {"text/html;charset=\"gb2312\"", "gb2312"},
        {"application/json; boundary=x; Charset=Shift_JIS ", "Shift_JIS"},
        {"application/json", ""},
        {"", ""},
    };
    for (const auto& [type, charset] : cases) EXPECT_EQ(charset_of(type), charset) << type;
}

TEST(ResponseText, DecodesByMarkThenLabelThenUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* charset;
        std::string text;
    };
    // The UTF-16 row is split into two literals because \xFE followed directly by the letter a
    // would be read as one longer hex escape; its length of 6 keeps the NUL bytes.
    const Case cases[] = {
        {"gbk", "\xD6\xD0\xCE\xC4", "gbk", "中文"},
        // Pages often label GBK text as GB2312; the GBK-only character 镕 must survive.
        {"gb2312_label_reads_gbk", "\xE9\x46", "GB2312", "镕"},
        {"shift_jis", "\x93\xFA\x96\x7B", "Shift_JIS", "日本"},
        {"latin1", "caf\xE9", "ISO-8859-1", "café"},
        {"utf8_mark_wins_over_label", "\xEF\xBB\xBF{\"a\":1}", "GBK", "{\"a\":1}"},
        {"utf16le_mark",
         std::string("\xFF\xFE"
                     "a\0b\0",
                     6),
         "", "ab"},
        {"unknown_label_reads_utf8", "月", "no-such-charset", "月"},
        {"invalid_utf8_replaced", "a\xFFz", "", "a\xEF\xBF\xBDz"},
        {"gbk_broken_byte_replaced", "\xD6\xD0\xFF", "GBK", "中\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_body(c.bytes, c.charset), c.text) << c.name;
}

TEST(ResponseText, BodyValueIsJsonOnlyWhenTheWholeTextIs) {
    const std::pair<const char*, const char*> cases[] = {
        {"42", "42"},
        {" {\"b\":1,\"a\":[true,null]} \n", R"({"a":[true,null],"b":1})"},
        {"\"quoted\"", "\"quoted\""},
        {"42 43", "\"42 43\""},
        {"{\"a\":1} trailing", "\"{\\\"a\\\":1} trailing\""},
        {"", "\"\""},
        {"<html></html>", "\"<html></html>\""},
        {"NaN", "\"NaN\""},
    };
    for (const auto& [text, json] : cases) {
        EXPECT_EQ(write_compact(body_value(text)), json) << text;
    }
}

// A service's body nested a million levels deep must not take the worker down when the answer
// is written; it comes back as text.
TEST(ResponseText, DeeplyNestedBodyStaysText) {
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    const Json value = body_value(deep);
    ASSERT_TRUE(value.is_string());
    // The size is the two million brackets plus the two quotes around them; brackets need no
    // escaping.
    EXPECT_EQ(write_compact(value).size(), deep.size() + 2);
    EXPECT_TRUE(body_value("[[[[1]]]]").is_array());
}

}  // namespace
}  // namespace melodane
