/*
 * Checks what `open_database` does to the file it is given: creating tables, adding missing
 * `music` columns, leaving other tables alone, and stopping with a message when a step fails. A
 * test first shapes the file through a plain `SqliteConnection`, which runs no upgrade, and then
 * reads it with `rows`, which opens it the way start-up does. The upgrade therefore happens inside
 * the first `rows` call, and each later call also repeats start-up on an upgraded file.
 */
#include "tests/database/library_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace melodane::test {
namespace {

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(std::filesystem::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The ASSERT macros need a function returning void, and a failure leaves only this function: the
// calling test goes on with a file that is partly set up.
void run_all(const std::filesystem::path& path, const std::vector<std::string_view>& statements) {
    auto connection = SqliteConnection::open(path);
    ASSERT_TRUE(connection) << connection.error();
    for (std::string_view sql : statements) {
        auto done = connection->execute(sql);
        ASSERT_TRUE(done) << done.error() << " in " << sql;
    }
}

std::string rows(const std::filesystem::path& path, const std::string& sql) {
    auto db = open_database(path);
    // The error is returned as text, so a failed open shows its reason in the caller's comparison.
    if (!db) return "open failed: " + db.error();
    AppHandle app;
    // The handle holds a plain pointer, so `db` has to stay alive until `call` has returned.
    app.db = db->get();
    return call("list", {{"sql", sql}}, app).text;
}

// The order counts, because rows without an `id` column are answered as a list in the statement's
// order. The first thirteen names are those of the older table below; the thirteen from `c` on are
// appended to it by the upgrade. New and upgraded files are both compared with this text, so their
// columns must end up in the same order.
constexpr const char* kMusicColumns =
    R"({"err":"ok","list":[{"name":"id"},{"name":"title"},{"name":"lyric_id"},{"name":"path"},)"
    R"({"name":"filename"},{"name":"date"},{"name":"state"},{"name":"error"},{"name":"task_id"},)"
    R"({"name":"audio_id"},{"name":"data"},{"name":"created_at"},{"name":"updated_at"},)"
    R"({"name":"c"},{"name":"music_id"},{"name":"upload_id"},{"name":"save_path"},)"
    R"({"name":"info"},{"name":"persona_id"},{"name":"lyric"},{"name":"style"},)"
    R"({"name":"image_url"},{"name":"image_large_url"},{"name":"audio_url"},)"
    R"({"name":"duration"},{"name":"post_data"}]})";

constexpr const char* kColumnsOfMusic = "SELECT name FROM pragma_table_info('music')";

TEST(Schema, ANewFileGetsEveryTableAndTheCurrentMusicColumns) {
    TempDir dir;
    const auto path = dir / "melodane.db";
    // The name filter leaves out SQLite's own tables, such as the `sqlite_sequence` it makes for
    // AUTOINCREMENT.
    EXPECT_EQ(rows(path,
                   "SELECT name FROM sqlite_master WHERE type = 'table' "
                   "AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              R"({"err":"ok","list":[{"name":"ai_chat"},{"name":"data"},{"name":"lyrics"},)"
              R"({"name":"music"},{"name":"settings"}]})");
    EXPECT_EQ(rows(path, kColumnsOfMusic), kMusicColumns);
    // SQLite gives `dflt_value` as the text of the default. It appears here as the number 1 or 0
    // because `list` answers a text holding a JSON value as that value.
    EXPECT_EQ(rows(path,
                   "SELECT name, type, dflt_value AS d FROM pragma_table_info('lyrics') "
                   "WHERE name IN ('state', 'fav')"),
              R"({"err":"ok","list":[{"d":1,"name":"state","type":"INTEGER"},)"
              R"({"d":0,"name":"fav","type":"INTEGER"}]})");
}

TEST(Schema, AnOlderMusicTableGainsTheNewColumnsAndKeepsItsRows) {
    TempDir dir;
    const auto path = dir / "melodane.db";
    run_all(path, {"CREATE TABLE music (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
                   "lyric_id INTEGER DEFAULT 0, path TEXT, filename TEXT, date TEXT, "
                   "state INTEGER DEFAULT 1, error TEXT, task_id TEXT, audio_id TEXT, data TEXT, "
                   "created_at INTEGER, updated_at INTEGER)",
                   "INSERT INTO music (id, title, task_id) VALUES (4, 'old song', 'task-1')"});
    EXPECT_EQ(rows(path, kColumnsOfMusic), kMusicColumns);
    // The row was stored before these columns existed. It reads 'generate' and 0 where the added
    // column has a default, and null where it has none. Selecting `id` makes the answer an object
    // keyed by `item_4`.
    EXPECT_EQ(rows(path, "SELECT id, title, task_id, c, music_id, save_path, duration FROM music"),
              R"({"err":"ok","list":{"item_4":{"c":"generate","duration":null,"id":4,)"
              R"("music_id":0,"save_path":null,"task_id":"task-1","title":"old song"}}})");
}

TEST(Schema, AMusicTableHalfwayUpgradedGetsTheRest) {
    TempDir dir;
    const auto path = dir / "melodane.db";
    run_all(path, {"CREATE TABLE music (id INTEGER PRIMARY KEY, title TEXT NOT NULL, "
                   "c TEXT DEFAULT 'generate', music_id INTEGER DEFAULT 0)"});
    // Four columns exist and 22 are added, including older ones such as `lyric_id`. They land
    // after `c` and `music_id`, so the order differs from `kMusicColumns` and only the count is
    // compared.
    EXPECT_EQ(rows(path, "SELECT COUNT(*) AS n FROM pragma_table_info('music')"),
              R"({"err":"ok","list":[{"n":26}]})");
}

TEST(Schema, StartingAgainChangesNothingInTheFile) {
    TempDir dir;
    const auto path = dir / "melodane.db";
    // The returned database is dropped at the end of the statement, so it is no longer held when
    // the bytes are read.
    ASSERT_TRUE(open_database(path));
    const std::string before = file_bytes(path);
    ASSERT_TRUE(open_database(path));
    EXPECT_EQ(file_bytes(path), before);
}

TEST(Schema, TablesThatExistWithOtherColumnsStayAsTheyAre) {
    TempDir dir;
    const auto path = dir / "melodane.db";
    run_all(path, {"CREATE TABLE settings (name TEXT)", "CREATE TABLE data (x INTEGER)"});
    EXPECT_EQ(rows(path,
                   "SELECT name FROM pragma_table_info('settings') UNION ALL "
                   "SELECT name FROM pragma_table_info('data')"),
              R"({"err":"ok","list":[{"name":"name"},{"name":"x"}]})");
}

using Folder = std::filesystem::path;

// Each case makes what lies at the database path and gives that path.
struct OpenFailure {
    const char* label;
    // A plain function pointer, so the lambdas in the table cannot capture anything; what they
    // need comes from `folder`.
    Folder (*place)(const Folder& folder);
    const char* message;
};

const OpenFailure kOpenFailures[] = {
    {"a file of another kind",
     [](const Folder& folder) {
         // SQLite does not read the header when it opens a file, so this case fails at the table
         // step, while the folder below already fails at opening.
         write_file(folder / "melodane.db", std::string(4096, 'x') + "not a database");
         return folder / "melodane.db";
     },
     "无法初始化表: file is not a database"},
    {"a folder",
     [](const Folder& folder) {
         std::filesystem::create_directory(folder / "melodane.db");
         return folder / "melodane.db";
     },
     "无法打开数据库: unable to open database file"},
    {"a path inside a missing folder",
     [](const Folder& folder) { return folder / "missing" / "melodane.db"; },
     "无法打开数据库: unable to open database file"},
    // Only a column that is already there may be skipped; anything else stops start-up.
    {"a music view in place of the table",
     [](const Folder& folder) {
         // The view takes the name `music`, so the create step passes and adding the first missing
         // column fails.
         run_all(folder / "melodane.db", {"CREATE VIEW music AS SELECT 1 AS id, 'x' AS title"});
         return folder / "melodane.db";
     },
     "无法初始化表: Cannot add a column to a view"},
};

TEST(Schema, StartUpStopsWithTheStepThatFailed) {
    for (const OpenFailure& failure : kOpenFailures) {
        // Each case gets a new folder, since all but one of them put something at the same file
        // name.
        TempDir dir;
        auto db = open_database(failure.place(dir.path()));
        ASSERT_FALSE(db) << failure.label;
        EXPECT_EQ(db.error(), failure.message) << failure.label;
    }
}

}  // namespace
}  // namespace melodane::test
