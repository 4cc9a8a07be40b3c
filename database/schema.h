#pragma once

#include "base/result.h"
#include "database/db_connection.h"

#include <filesystem>
#include <memory>

namespace melodane {

// Creates the tables that are missing and adds the columns that an older file lacks. A column
// that is already there is skipped; any other failure stops the sequence with the engine's
// message.
Status init_tables(SqliteConnection& connection);

// Opens the library database at `path` and brings its schema up to date. Fails with
// "无法打开数据库: …" when the file cannot be opened or created, and with "无法初始化表: …" when
// the schema cannot be brought up to date.
Result<std::shared_ptr<DbConnection>> open_database(const std::filesystem::path& path);

}  // namespace melodane
