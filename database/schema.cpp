/*
 * Brings a library file's tables up to date each time it is opened, and hands out the connection
 * only once that has worked. open_database opens the file and passes it to init_tables, which
 * sends the fixed statements below through run, one by one. Every statement can be repeated: the
 * creations say IF NOT EXISTS, and an upgrade whose column exists is passed over. A sequence that
 * stopped halfway is therefore completed by the next open.
 */
#include "database/schema.h"

#include <array>
#include <string_view>

namespace melodane {
namespace {

// IF NOT EXISTS leaves an existing table as it is, so a column added to this text reaches only
// files that have no lyrics table yet.
constexpr std::string_view kCreateLyrics =
    "CREATE TABLE IF NOT EXISTS lyrics (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
    "content TEXT, style TEXT, tags TEXT, state INTEGER DEFAULT 1, fav INTEGER DEFAULT 0, "
    "created_at INTEGER, updated_at INTEGER)";

// This must run before kMusicUpgrades, which alters the table it creates. A further column belongs
// at the end of that list, where old and new files both receive it.
constexpr std::string_view kCreateMusic =
    "CREATE TABLE IF NOT EXISTS music (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
    "lyric_id INTEGER DEFAULT 0, path TEXT, filename TEXT, date TEXT, state INTEGER DEFAULT 1, "
    "error TEXT, task_id TEXT, audio_id TEXT, data TEXT, created_at INTEGER, updated_at INTEGER)";

// The columns `music` gained over time, oldest first. Files made by any earlier version lack a
// tail of this list; a new file already has the first eleven.
constexpr std::array<std::string_view, 24> kMusicUpgrades = {
    "ALTER TABLE music ADD COLUMN lyric_id INTEGER DEFAULT 0",
    "ALTER TABLE music ADD COLUMN path TEXT",
    "ALTER TABLE music ADD COLUMN filename TEXT",
    "ALTER TABLE music ADD COLUMN date TEXT",
    "ALTER TABLE music ADD COLUMN state INTEGER DEFAULT 1",
    "ALTER TABLE music ADD COLUMN error TEXT",
    "ALTER TABLE music ADD COLUMN task_id TEXT",
    "ALTER TABLE music ADD COLUMN audio_id TEXT",
    "ALTER TABLE music ADD COLUMN data TEXT",
    "ALTER TABLE music ADD COLUMN created_at INTEGER",
    "ALTER TABLE music ADD COLUMN updated_at INTEGER",
    "ALTER TABLE music ADD COLUMN c TEXT DEFAULT 'generate'",
    "ALTER TABLE music ADD COLUMN music_id INTEGER DEFAULT 0",
    "ALTER TABLE music ADD COLUMN upload_id TEXT",
    "ALTER TABLE music ADD COLUMN save_path TEXT",
    "ALTER TABLE music ADD COLUMN info TEXT",
    "ALTER TABLE music ADD COLUMN persona_id TEXT",
    "ALTER TABLE music ADD COLUMN lyric TEXT",
    "ALTER TABLE music ADD COLUMN style TEXT",
    "ALTER TABLE music ADD COLUMN image_url TEXT",
    "ALTER TABLE music ADD COLUMN image_large_url TEXT",
    "ALTER TABLE music ADD COLUMN audio_url TEXT",
    "ALTER TABLE music ADD COLUMN duration REAL",
    "ALTER TABLE music ADD COLUMN post_data TEXT",
};

// The array size must match the list. A larger one would leave empty texts at the end, which
// compile to no statement and make init_tables fail.
constexpr std::array<std::string_view, 3> kCreateOthers = {
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT, "
    "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS ai_chat (id INTEGER PRIMARY KEY AUTOINCREMENT, role TEXT NOT NULL, "
    "content TEXT NOT NULL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS data (id INTEGER PRIMARY KEY AUTOINCREMENT, c TEXT, data TEXT, "
    "title TEXT, state INTEGER DEFAULT 1)",
};

// The engine has no separate code for this case, so its wording decides, as in "duplicate column
// name: path". A prefix test still holds when compile_error appends the statement and offset.
bool column_already_there(const std::string& message) {
    return message.starts_with("duplicate column name");
}

Status run(SqliteConnection& connection, std::string_view sql) {
    auto done = connection.execute(sql);
    if (!done) return Error{done.error()};
    return success();
}

}  // namespace

Status init_tables(SqliteConnection& connection) {
    for (std::string_view sql : {kCreateLyrics, kCreateMusic}) {
        if (auto status = run(connection, sql); !status) return status;
    }
    // An upgrade may only be skipped because its column exists. Any other failure (a locked or
    // read-only file, say) would leave the program running on a table that lacks the column.
    for (std::string_view sql : kMusicUpgrades) {
        // On a new file the first eleven upgrades fail as duplicates and the other thirteen add
        // their columns.
        auto status = run(connection, sql);
        if (!status && !column_already_there(status.error())) return status;
    }
    for (std::string_view sql : kCreateOthers) {
        if (auto status = run(connection, sql); !status) return status;
    }
    return success();
}

Result<std::shared_ptr<DbConnection>> open_database(const std::filesystem::path& path) {
    auto connection = SqliteConnection::open(path);
    if (!connection) return Error{"无法打开数据库: " + connection.error()};
    // On failure the local connection goes out of scope here and closes, so no caller gets a
    // partly upgraded database.
    if (auto status = init_tables(*connection); !status) {
        return Error{"无法初始化表: " + status.error()};
    }
    return std::make_shared<DbConnection>(std::move(connection).value());
}

}  // namespace melodane
