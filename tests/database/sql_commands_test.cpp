/*
 * Runs the commands list, query, del, insert and update on a library database and compares each
 * answer, as text, with an exact expected string. The cases are rows of one table; a single
 * parameterised test seeds a library, runs the row's command and, where the row asks for it, reads
 * the tables back to see what the command left there. Because whole texts are compared, key order,
 * engine messages and error offsets are all pinned. A library object is built for each row, and
 * rows rely on lyrics holding nothing but their own seed.
 */
#include "tests/database/library_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace melodane::test {
namespace {

// The ids 2 and 10 are picked because number order and byte order disagree on them: ORDER BY id
// steps 2 before 10, yet "item_10" sorts before "item_2" since '1' is less than '2'. The highest
// id also fixes the next one, so an insert without an id answers 11. Neither row sets fav, and the
// SUM(fav) of 0 after a refused update depends on that column's default. Changing these rows
// changes many expected answers.
constexpr std::string_view kTwoLyrics =
    "INSERT INTO lyrics (id, title, content) VALUES (2, 'two', 'la'), (10, 'ten', 'da')";

// One row of the table, filled by position, so the order of the fields is part of every case and a
// new field belongs at the end with a default. Apart from args and the seed list itself, the
// fields only point at text. That works because the cases use string literals, which outlive the
// table; text built at run time would dangle.
struct CommandCase {
    // Serves as the test's name too: case_name turns each character that is not an ASCII letter or
    // digit into an underscore, so punctuation is free here.
    const char* label;
    // SQL handed to the library before the command runs. An empty list suits cases that compute
    // their rows inside the SELECT, and it is required where the answer depends on an empty table,
    // such as the first insert answering id 1.
    std::vector<std::string_view> seed;
    // Some statements appear under more than one command to show where the commands part. A
    // COUNT(*) over the two seeded rows is 2 through list but null through query, which reads only
    // text columns. Likewise query picks its path from the start of the text: "select" and "WITH"
    // are read as rows, while " SELECT 1", with a blank in front, is executed and fails because it
    // returns results.
    const char* command;
    // Nested braces become an object when every element is a pair that starts with a text, and an
    // array otherwise: {{"k", "it's"}} is an object, {"a", "b"} and {1, 2} are arrays. An empty
    // object has to be spelled Json::object(), because empty braces do not make one.
    Json args;
    // The entire answer. Keys inside a row come back sorted whatever the SELECT order, but the
    // outer keys keep a fixed order that is not sorted, as in err, id, data. An offset counts from
    // 0 in the SQL that the command built: in "INSERT INTO lyrics () VALUES ()" the closing
    // bracket that the engine stops at has 20 characters before it.
    const char* answer;
    // A statement whose `list` answer shows what the command left in the file.
    const char* check_sql = nullptr;
    // Has to be given whenever check_sql is, since the test compares with it without looking for
    // null. Refused commands use the pair to prove that nothing changed, for instance a count that
    // is still 2.
    const char* check_rows = nullptr;
};

// The table is built on the first call and lives until the program ends, so it is ready whenever
// the test framework asks for parameters, whatever order the static objects of the program start
// in.
const std::vector<CommandCase>& command_cases() {
    // For list, stored texts are turned into JSON values before the id is looked at. So '7' gives
    // the number 7 and the key item_7, '"q"' gives q and item_q, and 'true' becomes a boolean,
    // which cannot be a key, so its row is dropped. Whether the answer is an object or an array
    // depends on a column named exactly id, not on the rows: with no rows it is {} with that
    // column and [] without it.
    static const std::vector<CommandCase> cases = {
        // list: the answer's shape.
        {"list keys rows by id in byte order of the keys", {kTwoLyrics}, "list",
         {{"sql", "SELECT id, title FROM lyrics ORDER BY id"}},
         R"({"err":"ok","list":{"item_10":{"id":10,"title":"ten"},"item_2":{"id":2,"title":"two"}}})"},
        {"list without an id column answers an array in step order", {kTwoLyrics}, "list",
         {{"sql", "SELECT title FROM lyrics ORDER BY id DESC"}},
         R"({"err":"ok","list":[{"title":"ten"},{"title":"two"}]})"},
        {"list does not take ID as the id column", {kTwoLyrics}, "list",
         {{"sql", "SELECT id AS ID FROM lyrics ORDER BY id"}},
         R"({"err":"ok","list":[{"ID":2},{"ID":10}]})"},
        {"list keys text, quoted and real ids", {}, "list",
         {{"sql", "SELECT 'b' AS id UNION ALL SELECT '\"q\"' UNION ALL SELECT 2.5 "
                  "UNION ALL SELECT '7'"}},
         R"({"err":"ok","list":{"item_2.5":{"id":2.5},"item_7":{"id":7},"item_b":{"id":"b"},"item_q":{"id":"q"}}})"},
        {"list leaves out a row whose id is null or not a number or text", {}, "list",
         {{"sql", "SELECT NULL AS id, 1 AS n UNION ALL SELECT 'true', 2 "
                  "UNION ALL SELECT 5, 3"}},
         R"({"err":"ok","list":{"item_5":{"id":5,"n":3}}})"},
        {"list keeps the later row of a repeated id", {}, "list",
         {{"sql", "SELECT 1 AS id, 'first' AS t UNION ALL SELECT 1, 'second'"}},
         R"({"err":"ok","list":{"item_1":{"id":1,"t":"second"}}})"},
        {"list with an id column and no rows answers an empty object", {}, "list",
         {{"sql", "SELECT id, title FROM lyrics"}}, R"({"err":"ok","list":{}})"},
        {"list without an id column and no rows answers an empty array", {}, "list",
         {{"sql", "SELECT title FROM lyrics"}}, R"({"err":"ok","list":[]})"},
        {"list of a statement without columns runs it and answers an empty array", {kTwoLyrics},
         "list", {{"sql", "UPDATE lyrics SET fav = 1"}}, R"({"err":"ok","list":[]})",
         "SELECT SUM(fav) AS favs FROM lyrics", R"({"err":"ok","list":[{"favs":2}]})"},
        {"list of a repeated column name keeps the later value", {}, "list",
         {{"sql", "SELECT 1 AS a, 2 AS a"}}, R"({"err":"ok","list":[{"a":2}]})"},
        {"list runs only the first of two statements", {}, "list",
         {{"sql", "SELECT 1 AS a; SELECT 2 AS a"}}, R"({"err":"ok","list":[{"a":1}]})"},

        // list: values.
        {"list turns texts that are JSON into their values", {}, "list",
         {{"sql", "SELECT '123' AS a, 'abc' AS b, 'NULL' AS c, 'null' AS d, "
                  "' [1, {\"k\": true}] ' AS e, '\"q\"' AS f, '' AS g"}},
         R"({"err":"ok","list":[{"a":123,"b":"abc","c":"NULL","d":null,"e":[1,{"k":true}],"f":"q","g":""}]})"},
        {"list keeps texts that are almost JSON as texts", {}, "list",
         {{"sql", "SELECT '[1,]' AS a, '{\"a\":1} x' AS b, char(65279) || '1' AS c, "
                  "'1e400' AS d, '01' AS e, '[Verse]' AS f"}},
         "{\"err\":\"ok\",\"list\":[{\"a\":\"[1,]\",\"b\":\"{\\\"a\\\":1} x\","
         "\"c\":\"\xEF\xBB\xBF" "1\",\"d\":\"1e400\",\"e\":\"01\",\"f\":\"[Verse]\"}]}"},
        {"list escapes texts and column names", {}, "list",
         {{"sql", "SELECT 'a\"b\\c' || char(9, 10, 1, 127) || '歌' AS \"na\"\"me\""}},
         "{\"err\":\"ok\",\"list\":[{\"na\\\"me\":\"a\\\"b\\\\c\\t\\n\\u0001\x7f歌\"}]}"},
        {"list answers numbers, infinity as 0, and null for blobs and bad UTF-8", {}, "list",
         {{"sql", "SELECT 7 AS i, 1.5 AS r, 9e999 AS inf, -9e999 AS ninf, x'00' AS b, "
                  "NULL AS n, CAST(x'ff' AS TEXT) AS bad"}},
         R"({"err":"ok","list":[{"b":null,"bad":null,"i":7,"inf":0,"n":null,"ninf":0,"r":1.5}]})"},
        {"list of a count answers the integer", {kTwoLyrics}, "list",
         {{"sql", "SELECT COUNT(*) AS count FROM lyrics"}},
         R"({"err":"ok","list":[{"count":2}]})"},

        // list: failures.
        {"list of a syntax error names the text and the offset", {}, "list",
         {{"sql", "SELEC id FROM lyrics"}},
         R"({"err":"SQL错误: near \"SELEC\": syntax error in SELEC id FROM lyrics at offset 0"})"},
        {"list of a missing column names the text and the offset", {}, "list",
         {{"sql", "SELECT nope FROM lyrics"}},
         R"({"err":"SQL错误: no such column: nope in SELECT nope FROM lyrics at offset 7"})"},
        {"list of a missing table", {}, "list", {{"sql", "SELECT * FROM nope"}},
         R"({"err":"SQL错误: no such table: nope"})"},
        {"list of a statement with placeholders", {}, "list",
         {{"sql", "SELECT id FROM lyrics WHERE id = ?"}},
         R"({"err":"查询错误: Wrong number of parameters passed to query. Got 0, needed 1"})"},
        {"list of a row that fails to compute", {}, "list",
         {{"sql", "SELECT abs(-9223372036854775807 - 1) AS a"}},
         R"({"err":"行读取错误: integer overflow"})"},
        {"list of a text without a statement", {}, "list", {{"sql", "  -- nothing\n"}},
         R"({"err":"行读取错误: not an error"})"},

        // The pages write string literals in double quotes.
        {"list accepts double-quoted string literals",
         {"INSERT INTO music (id, title, c) VALUES (3, 'a', 'stems'), (4, 'b', 'reference')"},
         "list", {{"sql", "SELECT id, c FROM music WHERE c in (\"generate\",\"stems\")"}},
         R"({"err":"ok","list":{"item_3":{"c":"stems","id":3}}})"},

        // query.
        {"query reads only text columns", {kTwoLyrics}, "query",
         {{"sql", "SELECT id, title FROM lyrics ORDER BY id"}},
         R"({"err":"ok","list":[{"id":null,"title":"two"},{"id":null,"title":"ten"}]})"},
        {"query of a count answers null", {kTwoLyrics}, "query",
         {{"sql", "select COUNT(*) AS count FROM lyrics"}},
         R"({"err":"ok","list":[{"count":null}]})"},
        {"query takes a WITH statement as a select", {}, "query",
         {{"sql", "WITH t AS (SELECT '[1]' AS v) SELECT v FROM t"}},
         R"({"err":"ok","list":[{"v":[1]}]})"},
        {"query never keys rows by id", {}, "query", {{"sql", "SELECT 'x' AS id"}},
         R"({"err":"ok","list":[{"id":"x"}]})"},
        {"query of a select after a blank executes it", {}, "query", {{"sql", " SELECT 1"}},
         R"({"err":"执行错误: Execute returned results - did you mean to call query?"})"},
        {"query of a delete answers the count and the connection's last insert", {kTwoLyrics},
         "query", {{"sql", "DELETE FROM lyrics WHERE id = 10"}},
         R"({"err":"ok","id":0,"data":{"affected":1}})", "SELECT id FROM lyrics",
         R"({"err":"ok","list":{"item_2":{"id":2}}})"},
        {"query of an insert answers the new row's id", {kTwoLyrics}, "query",
         {{"sql", "INSERT INTO lyrics (title) VALUES ('new')"}},
         R"({"err":"ok","id":11,"data":{"affected":1}})"},
        {"query of a syntax error", {}, "query", {{"sql", "SELECT FROM"}},
         R"({"err":"SQL错误: near \"FROM\": syntax error in SELECT FROM at offset 7"})"},
        {"query of placeholders", {}, "query", {{"sql", "SELECT ?1, ?2"}},
         R"({"err":"查询错误: Wrong number of parameters passed to query. Got 0, needed 2"})"},
        {"query of a row that fails to compute", {}, "query",
         {{"sql", "SELECT abs(-9223372036854775807 - 1) AS a"}},
         R"({"err":"行读取错误: integer overflow"})"},
        {"query of a failing statement", {}, "query", {{"sql", "DROP TABLE nope"}},
         R"({"err":"执行错误: no such table: nope"})"},

        // del.
        {"del answers the count of deleted rows", {kTwoLyrics}, "del",
         {{"sql", "DELETE FROM lyrics"}}, R"({"err":"ok","data":{"affected":2}})",
         "SELECT COUNT(*) AS n FROM lyrics", R"({"err":"ok","list":[{"n":0}]})"},
        {"del runs only the first of two statements", {kTwoLyrics}, "del",
         {{"sql", "DELETE FROM lyrics WHERE id = 2; DELETE FROM lyrics"}},
         R"({"err":"ok","data":{"affected":1}})", "SELECT id FROM lyrics",
         R"({"err":"ok","list":{"item_10":{"id":10}}})"},
        {"del of a select that finds a row", {kTwoLyrics}, "del",
         {{"sql", "SELECT id FROM lyrics"}},
         R"({"err":"删除错误: Execute returned results - did you mean to call query?"})"},
        {"del of a select that finds nothing", {}, "del", {{"sql", "SELECT id FROM lyrics"}},
         R"({"err":"ok","data":{"affected":0}})"},
        {"del of a syntax error", {}, "del", {{"sql", "DELETE lyrics"}},
         R"({"err":"删除错误: near \"lyrics\": syntax error in DELETE lyrics at offset 7"})"},

        // insert.
        {"insert binds texts that the column types convert", {}, "insert",
         {{"table", "lyrics"}, {"data", {{"title", "t"}, {"fav", 0}, {"state", true}}}},
         R"({"err":"ok","id":1})",
         "SELECT typeof(fav) AS f, typeof(state) AS s, state, title FROM lyrics",
         R"({"err":"ok","list":[{"f":"integer","s":"text","state":true,"title":"t"}]})"},
        {"insert stores null as SQL NULL and arrays as JSON text", {}, "insert",
         {{"table", "lyrics"},
          {"data", {{"title", "it's"}, {"content", nullptr}, {"tags", {"a", "b"}}, {"style", 0.5}}}},
         R"({"err":"ok","id":1})",
         "SELECT content IS NULL AS n, tags, typeof(tags) AS t, style, title FROM lyrics",
         R"({"err":"ok","list":[{"n":1,"style":0.5,"t":"text","tags":["a","b"],"title":"it's"}]})"},
        {"insert with an empty object fails in the engine", {}, "insert",
         {{"table", "lyrics"}, {"data", Json::object()}},
         R"({"err":"插入错误: near \")\": syntax error in INSERT INTO lyrics () VALUES () at offset 20"})"},
        {"insert with an array", {}, "insert", {{"table", "lyrics"}, {"data", {1, 2}}},
         R"({"err":"data 必须是一个 JSON 对象"})"},
        {"insert with null", {}, "insert", {{"table", "lyrics"}, {"data", nullptr}},
         R"({"err":"data 必须是一个 JSON 对象"})"},
        {"insert of a missing column", {}, "insert",
         {{"table", "lyrics"}, {"data", {{"nope", 1}}}},
         R"({"err":"插入错误: table lyrics has no column named nope"})"},
        {"insert without a required column", {}, "insert",
         {{"table", "lyrics"}, {"data", {{"content", "x"}}}},
         R"({"err":"插入错误: NOT NULL constraint failed: lyrics.title"})"},
        {"insert of a taken id", {kTwoLyrics}, "insert",
         {{"table", "lyrics"}, {"data", {{"id", 2}, {"title", "again"}}}},
         R"({"err":"插入错误: UNIQUE constraint failed: lyrics.id"})"},
        {"insert refuses a table name that is not a plain name", {kTwoLyrics}, "insert",
         {{"table", "lyrics (title) VALUES ('x'); --"}, {"data", {{"title", "t"}}}},
         R"({"err":"插入错误: invalid table name: \"lyrics (title) VALUES ('x'); --\""})",
         "SELECT COUNT(*) AS n FROM lyrics", R"({"err":"ok","list":[{"n":2}]})"},
        {"insert refuses a column name that is not a plain name", {}, "insert",
         {{"table", "lyrics"}, {"data", {{"title) SELECT sql FROM sqlite_master --", "t"}}}},
         R"({"err":"插入错误: invalid column name: \"title) SELECT sql FROM sqlite_master --\""})",
         "SELECT COUNT(*) AS n FROM lyrics", R"({"err":"ok","list":[{"n":0}]})"},
        {"insert refuses a name that starts with a digit", {}, "insert",
         {{"table", "1lyrics"}, {"data", {{"title", "t"}}}},
         R"({"err":"插入错误: invalid table name: \"1lyrics\""})"},

        // update.
        {"update writes literals for every kind of value", {kTwoLyrics}, "update",
         {{"table", "lyrics"},
          {"data", {{"title", "O'Brien"}, {"fav", true}, {"content", nullptr},
                    {"tags", {{"k", "it's"}}}, {"state", 3}}},
          {"condition", "WHERE id = 2"}},
         R"({"err":"ok","data":{"affected":1}})",
         "SELECT id, title, fav, content, tags, state FROM lyrics WHERE id = 2",
         R"({"err":"ok","list":{"item_2":{"content":null,"fav":1,"id":2,"state":3,"tags":{"k":"it's"},"title":"O'Brien"}}})"},
        {"update answers the count of changed rows", {kTwoLyrics}, "update",
         {{"table", "lyrics"}, {"data", {{"fav", 1}}}, {"condition", ""}},
         R"({"err":"ok","data":{"affected":2}})"},
        {"update with an empty object fails in the engine", {}, "update",
         {{"table", "lyrics"}, {"data", Json::object()}, {"condition", "WHERE id = 1"}},
         R"({"err":"更新错误: near \"WHERE\": syntax error in UPDATE lyrics SET   WHERE id = 1 at offset 20"})"},
        {"update with a text", {}, "update",
         {{"table", "lyrics"}, {"data", "title"}, {"condition", ""}},
         R"({"err":"data 必须是一个 JSON 对象"})"},
        {"update of a missing column", {}, "update",
         {{"table", "lyrics"}, {"data", {{"nope", 1}}}, {"condition", "WHERE id = 1"}},
         R"({"err":"更新错误: no such column: nope"})"},
        {"update runs only the first statement of its condition", {kTwoLyrics}, "update",
         {{"table", "lyrics"}, {"data", {{"fav", 1}}},
          {"condition", "WHERE id = 2; DELETE FROM lyrics"}},
         R"({"err":"ok","data":{"affected":1}})", "SELECT COUNT(*) AS n FROM lyrics",
         R"({"err":"ok","list":[{"n":2}]})"},
        {"update refuses a column name that is not a plain name", {kTwoLyrics}, "update",
         {{"table", "lyrics"}, {"data", {{"fav = 1, title", "x"}}}, {"condition", ""}},
         R"({"err":"更新错误: invalid column name: \"fav = 1, title\""})",
         "SELECT SUM(fav) AS n FROM lyrics", R"({"err":"ok","list":[{"n":0}]})"},
        {"update refuses a table name that is not a plain name", {}, "update",
         {{"table", ""}, {"data", {{"fav", 1}}}, {"condition", ""}},
         R"({"err":"更新错误: invalid table name: \"\""})"},
    };
    return cases;
}

// Adds nothing of its own, because the library is made inside the test body; the type only carries
// the parameter and gives the suite its name.
class CommandTable : public testing::TestWithParam<CommandCase> {};

// The order matters: the seed has to be in place before the command, and the check has to come
// after it on the same library.
TEST_P(CommandTable, AnswersExactly) {
    const CommandCase& c = GetParam();
    LibraryFixture library;
    library.seed(c.seed);
    // An expectation rather than an assertion, so that a wrong answer still lets the check below
    // report what happened to the tables.
    EXPECT_EQ(library.run(c.command, c.args), c.answer);
    // Rows whose answer says enough leave the check out.
    if (c.check_sql != nullptr) {
        EXPECT_EQ(library.rows(c.check_sql), c.check_rows);
    }
}

// Builds a name that the framework accepts, which means unique and made of letters, digits and
// underscores. The index in front keeps names apart even if two labels come out alike. The first
// case becomes "0_list_keys_rows_by_id_in_byte_order_of_the_keys".
std::string case_name(const testing::TestParamInfo<CommandCase>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char* p = info.param.label; *p != '\0'; ++p) {
        const char c = *p;
        // The conditional is evaluated before the +=, so exactly one character is added per label
        // byte: "double-quoted" gives "double_quoted". Comparing ranges by hand keeps the result
        // independent of the locale.
        name += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
    }
    return name;
}

// Full names read Database/CommandTable.AnswersExactly/ followed by the case name. The index is
// the position in the table, so a case added in the middle renumbers those after it and any filter
// that names them.
INSTANTIATE_TEST_SUITE_P(Database, CommandTable, testing::ValuesIn(command_cases()), case_name);

}  // namespace
}  // namespace melodane::test
