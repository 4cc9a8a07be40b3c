#pragma once

#include "base/api_response.h"
#include "base/json.h"
#include "database/db_connection.h"

#include <string>
#include <string_view>

namespace melodane {

// The five generic SQL commands of the pages. Each holds the connection's lock from before its
// first statement until its answer is built, runs only the first statement of a text, and
// answers failures in `err`.

// Rows of a statement; keyed "item_<id>" when a column is named id, else an array. The answer
// comes as its JSON text, written as the rows are read, since it may be large.
std::string db_list(DbConnection& db, std::string_view sql);

// A SELECT (or WITH) statement's rows, text columns only; any other statement is executed. The
// answer comes as its JSON text.
std::string db_query(DbConnection& db, std::string_view sql);

ApiResponse db_del(DbConnection& db, std::string_view sql);

// Inserts one row whose columns are the members of `data`, and answers its id.
ApiResponse db_insert(DbConnection& db, std::string_view table, const Json& data);

// Sets the members of `data` on the rows that `condition` (a WHERE clause) selects.
ApiResponse db_update(DbConnection& db, std::string_view table, const Json& data,
                      std::string_view condition);

}  // namespace melodane
