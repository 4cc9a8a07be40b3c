/*
 * Drives the database commands through `call` and holds them to exact answers and exact log
 * output. A connection is broken by letting an exception unwind through a `Borrow`, after which
 * each command must answer a failure record and leave the file alone. The same table of commands
 * is run against a handle that has no database. The log cases capture standard output around each
 * command, and the last test stores a text nested far too deeply to be read as JSON.
 */
#include "tests/database/library_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace melodane::test {
namespace {

// Each entry is a complete call, so the answer depends on the state of the connection and not on
// bad arguments. Apart from `list`, each would change `lyrics` if it got through: the deletes
// empty the table, the insert adds a row, and the update with its empty condition retitles every
// row.
const Json kEveryCommand[][2] = {
    {"list", {{"sql", "SELECT id FROM lyrics"}}},
    {"query", {{"sql", "DELETE FROM lyrics"}}},
    {"del", {{"sql", "DELETE FROM lyrics"}}},
    {"insert", {{"table", "lyrics"}, {"data", {{"title", "t"}}}}},
    {"update", {{"table", "lyrics"}, {"data", {{"title", "t"}}}, {"condition", ""}}},
};

TEST(BrokenConnection, EveryCommandKeepsOffTheFileAfterAnAbnormalEnd) {
    LibraryFixture library;
    library.seed({"INSERT INTO lyrics (id, title) VALUES (1, 'kept')"});
    try {
        // The `Borrow` is declared inside the try block so that the throw destroys it during
        // unwinding. That is what marks the connection broken; catching the exception afterwards
        // does not undo it.
        DbConnection::Borrow connection(library.db());
        ASSERT_TRUE(connection);
        throw std::runtime_error("fault inside a command");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(library.db().is_broken());
    for (const auto& [command, args] : kEveryCommand) {
        EXPECT_EQ(library.run(command, args), R"({"err":"数据库锁定失败"})") << command;
    }
    // The fixture's own connection now refuses every command, so the file is read through a second
    // one. Finding the single title 'kept' shows that none of the writes in the table took effect.
    auto other = SqliteConnection::open(library.path());
    ASSERT_TRUE(other);
    auto statement = other->prepare("SELECT title FROM lyrics");
    ASSERT_TRUE(statement);
    std::vector<std::string> titles;
    ASSERT_TRUE(statement->step_rows([&](const SqlRow& row) { titles.emplace_back(row.text(0)); }));
    EXPECT_EQ(titles, std::vector<std::string>{"kept"});
}

TEST(BrokenConnection, AnOrdinaryEndLeavesTheConnectionUsable) {
    LibraryFixture library;
    {
        // The inner block ends this `Borrow` with no exception in flight, the counterpart of the
        // throw in the test above. It must be over before the state is checked and the next
        // command runs.
        DbConnection::Borrow connection(library.db());
        ASSERT_TRUE(connection);
    }
    EXPECT_FALSE(library.db().is_broken());
    EXPECT_EQ(library.rows("SELECT 1 AS one"), R"({"err":"ok","list":[{"one":1}]})");
}

TEST(MissingDatabase, EveryCommandAnswersAFailureRecord) {
    for (const auto& [command, args] : kEveryCommand) {
        // A default `AppHandle` has no database set. The failure has to come back as a resolved
        // answer with an `err` member, not as a rejected call, so both parts of the outcome are
        // checked.
        const CallOutcome outcome = call(command, args, AppHandle{});
        EXPECT_FALSE(outcome.rejected) << command;
        EXPECT_EQ(outcome.text, R"({"err":"数据库未打开"})") << command;
    }
}

// Log lines are what a user sees when standard output is redirected; their wording is fixed.
TEST(CommandLog, WritesEachCommandsLines) {
    // The cases share one library and run in order, so earlier ones decide later numbers. The
    // seeded row has id 1, so the first insert reports ID 2, the insert with id 1 hits the UNIQUE
    // constraint, and the update finds one row. A case added in between can shift these values.
    LibraryFixture library;
    library.seed({"INSERT INTO lyrics (id, title) VALUES (1, 'one')"});
    struct LogCase {
        const char* command;
        Json args;
        // The whole expected output, line ends included. It is empty for `query`, which logs
        // nothing whether its statement fails or succeeds.
        const char* lines;
    };
    const LogCase cases[] = {
        {"list",
         {{"sql", "SELECT id FROM lyrics"}},
         "🔍 [LIST] 执行查询 SQL: SELECT id FROM lyrics\n✅ [LIST] 查询成功，返回 1 条记录\n"},
        {"list",
         {{"sql", "SELECT nope"}},
         "🔍 [LIST] 执行查询 SQL: SELECT nope\n"
         "❌ [LIST] SQL错误: no such column: nope in SELECT nope at offset 7\n"},
        {"list",
         {{"sql", "SELECT ?"}},
         "🔍 [LIST] 执行查询 SQL: SELECT ?\n"
         "❌ [LIST] 查询错误: Wrong number of parameters passed to query. Got 0, needed 1\n"},
        {"query", {{"sql", "SELECT nope"}}, ""},
        {"query", {{"sql", "UPDATE lyrics SET fav = 0"}}, ""},
        {"del",
         {{"sql", "DELETE FROM lyrics WHERE id = 5"}},
         "🔍 [DEL] 执行删除 SQL: DELETE FROM lyrics WHERE id = 5\n"
         "✅ [DEL] 删除成功，影响行数: 0\n"},
        {"del",
         {{"sql", "SELECT 1"}},
         "🔍 [DEL] 执行删除 SQL: SELECT 1\n"
         "❌ [DEL] 删除错误: Execute returned results - did you mean to call query?\n"},
        {"insert",
         {{"table", "lyrics"},
          {"data", {{"title", "say \"hi\"\n"}, {"content", nullptr}, {"fav", 1}}}},
         "🔍 [INSERT] 插入数据到表: lyrics\n"
         "🔍 [INSERT] 数据: {\"content\":null,\"fav\":1,\"title\":\"say \\\"hi\\\"\\n\"}\n"
         "🔍 [INSERT] SQL: INSERT INTO lyrics (content, fav, title) VALUES (?, ?, ?)\n"
         "🔍 [INSERT] Values: [NULL, \"1\", \"say \\\"hi\\\"\\n\"]\n"
         "✅ [INSERT] 插入成功，ID: 2\n"},
        {"insert",
         {{"table", "lyrics"}, {"data", 5}},
         "🔍 [INSERT] 插入数据到表: lyrics\n🔍 [INSERT] 数据: 5\n"
         "❌ [INSERT] data 必须是一个 JSON 对象\n"},
        {"insert",
         {{"table", "lyrics"}, {"data", {{"id", 1}, {"title", "dup"}}}},
         "🔍 [INSERT] 插入数据到表: lyrics\n"
         "🔍 [INSERT] 数据: {\"id\":1,\"title\":\"dup\"}\n"
         "🔍 [INSERT] SQL: INSERT INTO lyrics (id, title) VALUES (?, ?)\n"
         "🔍 [INSERT] Values: [\"1\", \"dup\"]\n"
         "❌ [INSERT] 插入错误: UNIQUE constraint failed: lyrics.id\n"},
        {"update",
         {{"table", "lyrics"},
          {"data", {{"title", "x"}, {"fav", 2}}},
          {"condition", "WHERE id = 1"}},
         "🔍 [UPDATE] 更新表: lyrics\n🔍 [UPDATE] 数据: {\"fav\":2,\"title\":\"x\"}\n"
         "🔍 [UPDATE] 条件: WHERE id = 1\n"
         "🔍 [UPDATE] SQL: UPDATE lyrics SET fav = 2, title = 'x'  WHERE id = 1\n"
         "✅ [UPDATE] 更新成功，影响行数: 1\n"},
        {"update",
         {{"table", "lyrics"}, {"data", {{"nope", 1}}}, {"condition", ""}},
         "🔍 [UPDATE] 更新表: lyrics\n🔍 [UPDATE] 数据: {\"nope\":1}\n🔍 [UPDATE] 条件: \n"
         "🔍 [UPDATE] SQL: UPDATE lyrics SET nope = 1  \n"
         "❌ [UPDATE] 更新错误: no such column: nope\n"},
    };
    for (const LogCase& c : cases) {
        // Capture is started and ended once per case, so each comparison sees that command's lines
        // alone. GoogleTest allows one capture of standard output at a time, so the two calls must
        // stay paired.
        testing::internal::CaptureStdout();
        library.run(c.command, c.args);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines) << c.args.dump();
    }
}

TEST(CommandLog, NamesTheLockFailure) {
    LibraryFixture library;
    try {
        DbConnection::Borrow connection(library.db());
        throw std::runtime_error("fault inside a command");
    } catch (const std::runtime_error&) {
    }
    // One capture spans all three commands. `query` meets the same broken connection but adds no
    // line, and `insert` logs its table and data before it reports the lock failure, without
    // getting as far as its SQL line.
    testing::internal::CaptureStdout();
    library.run("list", {{"sql", "SELECT 1"}});
    library.run("query", {{"sql", "SELECT 1"}});
    library.run("insert", {{"table", "t"}, {"data", Json::object()}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "🔍 [LIST] 执行查询 SQL: SELECT 1\n❌ [LIST] 数据库锁定失败\n"
              "🔍 [INSERT] 插入数据到表: t\n🔍 [INSERT] 数据: {}\n❌ [INSERT] 数据库锁定失败\n");
}

// A stored text may hold anything a page once wrote; reading it back must not bring the program
// down however deeply it nests.
TEST(StoredText, NestedTooDeeplyComesBackAsItsText) {
    LibraryFixture library;
    // 100000 levels, where the `list` tests answer 128 as a value and 129 as a string. Brackets
    // need no escaping, so the expected answer is the same text between quotes.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The log lines would repeat the text in full.
    testing::internal::CaptureStdout();
    EXPECT_EQ(library.run("insert", {{"table", "lyrics"}, {"data", {{"title", deep}}}}),
              R"({"err":"ok","id":1})");
    const std::string expected = R"({"err":"ok","list":[{"title":")" + deep + R"("}]})";
    EXPECT_EQ(library.rows("SELECT title FROM lyrics"), expected);
    // `query` must give the same answer as `list`, so both ways of reading rows are held to the
    // depth limit.
    EXPECT_EQ(library.run("query", {{"sql", "SELECT title FROM lyrics"}}), expected);
    testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace melodane::test
