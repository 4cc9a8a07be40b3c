/*
 * Gets the library database's path from database_path(), passing any error on.
 */
#include "database/library_path.h"

#include "files/locations.h"

namespace melodane {

Result<std::filesystem::path> library_database_path() { return database_path(); }

}  // namespace melodane
