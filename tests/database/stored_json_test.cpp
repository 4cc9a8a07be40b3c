/*
 * Checks which stored texts parse_stored_json takes as one strict JSON value and which stay texts.
 * Accepted values are compared in their compact written form, so key order and number format are
 * pinned as well.
 */
#include "database/stored_json.h"

#include <gtest/gtest.h>

#include <string>

namespace melodane {
namespace {

// nested(3) is "[[[]]]", valid JSON exactly as deep as the argument, which lets the cases sit on
// the limit and one past it.
std::string nested(int depth) {
    return std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']');
}

// The compact form of the value a stored text reads back as, or "text" when it stays a text.
std::string read_back(const std::string& stored) {
    auto value = parse_stored_json(stored);
    return value ? write_compact(*value) : "text";
}

TEST(StoredJson, ReadsOnlyTextsThatAreOneStrictJsonValue) {
    // Brackets inside a string add no depth, even after an escaped quote. A number with an
    // exponent reads as floating point, so -1.5e3 comes back as -1500.0.
    const std::pair<std::string, std::string> cases[] = {
        {"123", "123"},
        {"-1.5e3", "-1500.0"},
        {" \t\r\n{\"b\":[true,null],\"a\":\"x\"}\n", R"({"a":"x","b":[true,null]})"},
        {"\"\\u00e9\\n\"", R"("é\n")"},
        {"null", "null"},
        {"", "text"},
        {"   ", "text"},
        {"NULL", "text"},
        {"True", "text"},
        {"tru", "text"},
        {"1 2", "text"},
        {"01", "text"},
        {"+1", "text"},
        {".5", "text"},
        {"NaN", "text"},
        {"1e400", "text"},
        {"[1e400]", "text"},
        {"[1,]", "text"},
        {"{\"a\":1,}", "text"},
        {"{'a':1}", "text"},
        {"[1] // note", "text"},
        {"/* note */ [1]", "text"},
        {"\xEF\xBB\xBF[1]", "text"},
        {" \xEF\xBB\xBF"
         "1",
         "text"},
        {"\"\\ud800\"", "text"},
        {"\"tab\there\"", "text"},
        {std::string("1\0", 2), "text"},
        {"\xC2\xA0"
         "1",
         "text"},
        {"[Verse 1]\nHello", "text"},
        {nested(kStoredJsonMaxDepth), nested(kStoredJsonMaxDepth)},
        {nested(kStoredJsonMaxDepth + 1), "text"},
        {"[\"" + std::string(500, '[') + "\"]", "[\"" + std::string(500, '[') + "\"]"},
        {"[\"\\\"" + std::string(500, '[') + "\"]", "[\"\\\"" + std::string(500, '[') + "\"]"},
    };
    for (const auto& [stored, expected] : cases) {
        // The label is cut to 40 bytes to keep the long nested cases out of the report.
        EXPECT_EQ(read_back(stored), expected) << stored.substr(0, 40);
    }
}

}  // namespace
}  // namespace melodane
