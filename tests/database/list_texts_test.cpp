// How `list` answers stored texts: as the JSON value they hold, as a string, or as null when
// they are not UTF-8. Lyrics often open with a bracket that is not JSON at all.
#include "tests/database/library_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace melodane::test {
namespace {

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// A statement answering the stored bytes as one text column `v`.
std::string select_text(std::string_view stored) {
    return "SELECT CAST(x'" + hex(stored) + "' AS TEXT) AS v";
}

std::string nested(int depth) {
    return std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']');
}

struct TextCase {
    std::string stored;
    std::string answered;  // the member's value in the answer
};

TEST(ListTexts, AnswersEachStoredTextAsItsValueAStringOrNull) {
    const std::string lyric = "[Verse 1]\nThe night is \"long\"\n\n[Chorus]\n歌\tla\\la\n";
    const std::string long_ascii(70, 'a');
    const TextCase cases[] = {
        // Section marks and time stamps that open with a bracket but are not JSON.
        {lyric, R"("[Verse 1]\nThe night is \"long\"\n\n[Chorus]\n歌\tla\\la\n")"},
        {"[00:12.34]first line\n[00:15.00]second", R"("[00:12.34]first line\n[00:15.00]second")"},
        {"[副歌]\n歌词", R"("[副歌]\n歌词")"},
        {"[", R"("[")"},
        {"[]]", R"("[]]")"},
        {"[1] trailing", R"("[1] trailing")"},
        {"[1,]", R"("[1,]")"},
        {"[tru]", R"("[tru]")"},
        {"{a:1}", R"("{a:1}")"},
        {"[1e400]", R"("[1e400]")"},
        {"[\"\\ud800\"]", R"("[\"\\ud800\"]")"},
        {nested(129), "\"" + nested(129) + "\""},
        // Texts that are one JSON value.
        {"[1, 2]", "[1,2]"},
        {" [ ] ", "[]"},
        {"[\n  {\"b\": \"x\", \"a\": [true, false, null]}\n]",
         R"([{"a":[true,false,null],"b":"x"}])"},
        {"{ }", "{}"},
        {"[-0, -0.0, 1.0, 2.5e2]", "[0,-0.0,1.0,250.0]"},
        {"[\"\\u00e9\\ud83c\\udfb5\"]", "[\"é🎵\"]"},
        {"[\"" + std::string(300, '[') + "\"]", "[\"" + std::string(300, '[') + "\"]"},
        {nested(128), nested(128)},
        {"\"[Verse]\"", R"("[Verse]")"},
        // NUL bytes: never JSON, even after a whole value.
        {std::string("[1]\0tail", 8), R"("[1]\u0000tail")"},
        {std::string("[\"a\0b\"]", 7), R"("[\"a\u0000b\"]")"},
        {std::string("\0", 1), R"("\u0000")"},
        // Bytes that are not UTF-8 answer null wherever they stand.
        {"[\"\xFF\"]", "null"},
        {"abcdefg\xFF", "null"},
        {"abcdefgh\xFF", "null"},
        {long_ascii + "\xE6\xAD", "null"},
        {"0123456789abcdef\xED\xA0\x80", "null"},
        {"\xF4\x90\x80\x80", "null"},
        {"\xC0\xAF", "null"},
        {"12345678\xE6\xAD\x62", "null"},
        {"abcdefgh\xF0\x9F\x8E\xB5" + long_ascii, "\"abcdefgh🎵" + long_ascii + "\""},
        // Escapes on either side of eight-byte boundaries.
        {"abcdefg\"", R"("abcdefg\"")"},
        {"abcdefgh\\", R"("abcdefgh\\")"},
        {"0123456789abcde\x1F", R"("0123456789abcde\u001f")"},
        {std::string("\x01") + "bcdefgh\x7F", "\"\\u0001bcdefgh\x7F\""},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {long_ascii + "\"" + long_ascii, "\"" + long_ascii + "\\\"" + long_ascii + "\""},
    };
    LibraryFixture library;
    for (const auto& [stored, answered] : cases) {
        EXPECT_EQ(library.rows(select_text(stored)),
                  R"({"err":"ok","list":[{"v":)" + answered + "}]}")
            << hex(stored.substr(0, 40));
    }
}

TEST(ListTexts, KeyedRowsCarryTheirTextsWhole) {
    LibraryFixture library;
    const std::string verse(2000, 'v');
    library.seed(
        {"INSERT INTO lyrics (id, title, content) VALUES "
         "(2, '[\"a\"]', '[Verse]" +
         verse +
         "'), (10, 'ten', '{\"k\":[1]}'), "
         "(1, 'one', CAST(x'ff' AS TEXT))"});
    EXPECT_EQ(library.rows("SELECT id, title, content FROM lyrics ORDER BY id DESC"),
              R"({"err":"ok","list":{"item_1":{"content":null,"id":1,"title":"one"},)"
              R"("item_10":{"content":{"k":[1]},"id":10,"title":"ten"},)"
              R"("item_2":{"content":"[Verse])" +
                  verse + R"(","id":2,"title":["a"]}}})");
}

}  // namespace
}  // namespace melodane::test

namespace melodane::test {
namespace {

// Rows arrive in the statement's order and are keyed in byte order of "item_<id>"; the answer
// must not depend on the order they came in, whether it makes a few runs or none.
TEST(ListTexts, KeyedAnswerIsTheSameWhateverOrderTheRowsCome) {
    LibraryFixture library;
    library.seed(
        {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
         "INSERT INTO lyrics (id, title, content) "
         "SELECT i, 't' || i, replace(hex(zeroblob((i * 37) % 500)), '00', 'ab') || i "
         "FROM n"});
    const std::string select = "SELECT id, title, content FROM lyrics ";
    const std::string ascending = library.rows(select + "ORDER BY id");
    ASSERT_TRUE(ascending.starts_with(R"({"err":"ok","list":{"item_1":{"content":"ababab)"))
        << ascending.substr(0, 80);
    const char* orders[] = {
        "ORDER BY id DESC",
        "ORDER BY CAST(id AS TEXT)",
        "ORDER BY CAST(id AS TEXT) DESC",
        "ORDER BY id % 2, id",
        "ORDER BY id % 3 DESC, id DESC",
        "ORDER BY (id * 7919) % 301",
        "ORDER BY length(content), id DESC",
    };
    for (const char* order : orders) {
        EXPECT_EQ(library.rows(select + order), ascending) << order;
    }
}

}  // namespace
}  // namespace melodane::test
