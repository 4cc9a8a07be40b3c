/*
 * Runs SQL for the pages and turns the outcome into an answer with either the result or a failure
 * message. Each command borrows the connection first, and the borrow lasts until the function
 * returns, so the row id or count it reads belongs to its own statement. Row answers are written
 * as JSON text by read_rows through a RowWriter, while the others fill an ApiResponse. Insert and
 * update first pass refused_write, then build their statement from the members of the data: insert
 * binds the values, update writes them in as literals.
 */
#include "database/sql_commands.h"

#include "base/log.h"
#include "base/text.h"
#include "database/row_writer.h"
#include "database/sql_values.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace melodane {
namespace {

constexpr std::string_view kLockFailure = "数据库锁定失败";
constexpr std::string_view kNotAnObject = "data 必须是一个 JSON 对象";

// Takes views on both sides, which operator+ does not join to a std::string. The result owns its
// bytes, so the arguments may be temporaries.
std::string concat(std::string_view a, std::string_view b) {
    std::string out(a);
    out += b;
    return out;
}

// A failure answer together with its log line, which carries the command's tag.
ApiResponse logged_failure(std::string_view tag, std::string message) {
    log_line(concat(concat("❌ [", tag), concat("] ", message)));
    return ApiResponse::failure(std::move(message));
}

// Writes no log line, unlike logged_failure. The step text brings its own colon and space.
ApiResponse failure(std::string_view step, std::string_view message) {
    return ApiResponse::failure(concat(step, message));
}

Json affected(int64_t count) {
    return Json{{"affected", count}};
}

// The match is exact and case-sensitive, on the names the statement gives its columns: "SELECT id
// AS n" or a column called ID yields an array in db_list.
bool has_id_column(const std::vector<std::string>& columns) {
    return std::find(columns.begin(), columns.end(), "id") != columns.end();
}

// Reads the rows of the first statement of `sql` into the answer that `out` begins. On failure,
// gives the whole failure message and leaves `out` to be dropped.
std::optional<std::string> read_rows(SqliteConnection& connection, std::string_view sql,
                                     RowValues values, bool may_key, std::string& out,
                                     size_t& count) {
    // The statement is local to this function, so it is finalized before the caller's borrow of
    // the connection ends.
    auto statement = connection.prepare(sql);
    if (!statement) return concat("SQL错误: ", statement.error());
    // step_rows makes the same check, but its failure would carry the row-reading prefix. Testing
    // here gives the query prefix, and does so before anything is written to the answer.
    if (const int needed = statement->placeholder_count(); needed != 0) {
        return concat("查询错误: ", wrong_parameter_count(0, needed));
    }
    // The column names decide the answer's shape even when no row comes back.
    const auto& columns = statement->columns();
    // The writer keeps a reference to the answer and appends to it row by row, so the answer must
    // outlive it and must not be touched until finish has run.
    RowWriter writer(columns, values, may_key && has_id_column(columns), out);
    auto status = statement->step_rows([&](const SqlRow& row) { writer.add(row); });
    // A failure can come after some rows were already written. An empty or comment-only text also
    // ends up here, since it compiles without error but gives no statement to step.
    if (!status) return concat("行读取错误: ", status.error());
    writer.finish();
    count = writer.count();
    return std::nullopt;
}

// The word must be given in lower case; only the letters A to Z of the text are folded. It is a
// plain prefix test from the first byte: "SELECT 1" matches "select", " select 1" does not, and
// "selection" does.
bool starts_with_word(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// The table and column names go into the statement as they stand, so they must be plain names.
std::optional<std::string> invalid_name(std::string_view table, const Json& data) {
    if (!is_sql_name(table)) return "invalid table name: " + quoted_text(table);
    // Iterating by key needs an object, which refused_write has made sure of before it calls this.
    for (const auto& member : data.items()) {
        if (!is_sql_name(member.key())) return "invalid column name: " + quoted_text(member.key());
    }
    return std::nullopt;
}

// Separators go between parts only: three "?" parts become "?, ?, ?", and an empty list becomes an
// empty text.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out += separator;
        out += parts[i];
    }
    return out;
}

// NULL is shown without quotes, which tells it apart from a text that reads NULL.
std::string values_for_log(const std::vector<std::optional<std::string>>& values) {
    std::vector<std::string> shown;
    for (const auto& value : values) shown.push_back(value ? quoted_text(*value) : "NULL");
    return "[" + joined(shown, ", ") + "]";
}

// What insert and update check, in this order, once they hold the connection: the lock, the data's
// shape and every name. The failure answer when the write must not go ahead.
std::optional<ApiResponse> refused_write(const DbConnection::Borrow& connection,
                                         std::string_view tag, std::string_view error_prefix,
                                         std::string_view table, const Json& data) {
    // The lock comes first, so a busy connection is reported even when the data is also malformed.
    // Nothing has reached the engine by the time any of these checks refuses.
    if (!connection) return logged_failure(tag, std::string(kLockFailure));
    if (!data.is_object()) return logged_failure(tag, std::string(kNotAnObject));
    if (auto bad = invalid_name(table, data)) {
        return logged_failure(tag, concat(error_prefix, *bad));
    }
    return std::nullopt;
}

}  // namespace

std::string db_list(DbConnection& db, std::string_view sql) {
    log_line(concat("🔍 [LIST] 执行查询 SQL: ", sql));
    DbConnection::Borrow connection(db);
    if (!connection) return to_json(logged_failure("LIST", std::string(kLockFailure)));
    // The opening is written by hand because the rows are appended directly behind it; the closing
    // brace follows only after read_rows succeeds. A failure discards this text and builds a
    // separate answer.
    std::string answer = R"({"err":"ok","list":)";
    size_t count = 0;
    if (auto failure = read_rows(*connection, sql, RowValues::AllTypes, true, answer, count)) {
        return to_json(logged_failure("LIST", std::move(*failure)));
    }
    log_line("✅ [LIST] 查询成功，返回 " + std::to_string(count) + " 条记录");
    answer += '}';
    return answer;
}

std::string db_query(DbConnection& db, std::string_view sql) {
    DbConnection::Borrow connection(db);
    if (!connection) return to_json(ApiResponse::failure(std::string(kLockFailure)));
    // The first word picks the path, because execute reports a statement that returns a row as an
    // error. The rows always form an array here, even with an id column, and no log line is
    // written.
    if (starts_with_word(sql, "select") || starts_with_word(sql, "with")) {
        std::string answer = R"({"err":"ok","list":)";
        size_t count = 0;
        if (auto failure =
                read_rows(*connection, sql, RowValues::TextsOnly, false, answer, count)) {
            return to_json(ApiResponse::failure(std::move(*failure)));
        }
        answer += '}';
        return answer;
    }
    auto count = connection->execute(sql);
    if (!count) return to_json(failure("执行错误: ", count.error()));
    ApiResponse response = ApiResponse::ok_data(affected(*count));
    // This is the connection's latest inserted row id, whatever the statement was: after an UPDATE
    // it still names an earlier insert, or 0 if there was none.
    response.id = connection->last_insert_rowid();
    return to_json(response);
}

ApiResponse db_del(DbConnection& db, std::string_view sql) {
    log_line(concat("🔍 [DEL] 执行删除 SQL: ", sql));
    DbConnection::Borrow connection(db);
    if (!connection) return logged_failure("DEL", std::string(kLockFailure));
    auto count = connection->execute(sql);
    if (!count) return logged_failure("DEL", concat("删除错误: ", count.error()));
    log_line("✅ [DEL] 删除成功，影响行数: " + std::to_string(*count));
    return ApiResponse::ok_data(affected(*count));
}

ApiResponse db_insert(DbConnection& db, std::string_view table, const Json& data) {
    log_line(concat("🔍 [INSERT] 插入数据到表: ", table));
    log_line(concat("🔍 [INSERT] 数据: ", write_compact(data)));
    DbConnection::Borrow connection(db);
    if (auto refused = refused_write(connection, "INSERT", "插入错误: ", table, data)) {
        return *refused;
    }

    std::vector<std::string> names;
    std::vector<std::optional<std::string>> values;
    // One pass fills both lists, so the name, the placeholder and the value at one position belong
    // together.
    for (const auto& member : data.items()) {
        names.push_back(member.key());
        values.push_back(sql_value_text(member.value()));
    }
    // For title and state the statement becomes "INSERT INTO lyrics (title, state) VALUES (?, ?)".
    // An empty object gives empty parentheses, which the engine rejects as a syntax error.
    const std::vector<std::string> placeholders(names.size(), "?");
    const std::string sql = concat("INSERT INTO ", table) + " (" + joined(names, ", ") +
                            ") VALUES (" + joined(placeholders, ", ") + ")";
    log_line("🔍 [INSERT] SQL: " + sql);
    log_line("🔍 [INSERT] Values: " + values_for_log(values));

    auto inserted = connection->execute_with_texts(sql, values);
    if (!inserted) return logged_failure("INSERT", concat("插入错误: ", inserted.error()));
    // Must be read while the borrow is held, since another insert on the same connection would
    // replace it.
    const int64_t id = connection->last_insert_rowid();
    log_line("✅ [INSERT] 插入成功，ID: " + std::to_string(id));
    ApiResponse response;
    response.id = id;
    return response;
}

ApiResponse db_update(DbConnection& db, std::string_view table, const Json& data,
                      std::string_view condition) {
    log_line(concat("🔍 [UPDATE] 更新表: ", table));
    log_line(concat("🔍 [UPDATE] 数据: ", write_compact(data)));
    log_line(concat("🔍 [UPDATE] 条件: ", condition));
    DbConnection::Borrow connection(db);
    if (auto refused = refused_write(connection, "UPDATE", "更新错误: ", table, data)) {
        return *refused;
    }

    std::vector<std::string> items;
    for (const auto& member : data.items()) {
        items.push_back(sql_literal(member.key(), member.value()));
    }
    // The condition is appended unchanged and has to bring its own WHERE keyword. Since execute
    // binds nothing, a "?" placeholder in it makes the update fail with a parameter count error.
    const std::string sql =
        concat("UPDATE ", table) + " SET " + joined(items, ", ") + "  " + std::string(condition);
    log_line("🔍 [UPDATE] SQL: " + sql);

    auto count = connection->execute(sql);
    if (!count) return logged_failure("UPDATE", concat("更新错误: ", count.error()));
    log_line("✅ [UPDATE] 更新成功，影响行数: " + std::to_string(*count));
    return ApiResponse::ok_data(affected(*count));
}

}  // namespace melodane
