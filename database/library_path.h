#pragma once

#include "app/result.h"

#include <filesystem>

namespace melodane {

// The library database file, melodane.db in the per-user data folder, which is created when
// missing (a failure to create it shows when the database is opened).
Result<std::filesystem::path> library_database_path();

}  // namespace melodane
