#pragma once

#include "base/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace melodane {

// The text that `insert` binds for one JSON value; nothing for null, which is bound as SQL NULL.
std::optional<std::string> sql_value_text(const Json& value);

// One SET item of `update`: the column name, " = " and the value as an SQL literal.
std::string sql_literal(std::string_view name, const Json& value);

// Whether a table or column name may go into SQL as it stands: letters, digits and underscores,
// not starting with a digit. Anything else could change what the statement does.
bool is_sql_name(std::string_view name);

}  // namespace melodane
