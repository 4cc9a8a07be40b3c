#include "database/sql_commands.h"

#include "app/text.h"
#include "database/sql_values.h"
#include "database/stored_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace melodane {
namespace {

constexpr std::string_view kLockFailure = "数据库锁定失败";
constexpr std::string_view kNotAnObject = "data 必须是一个 JSON 对象";

void log_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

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

ApiResponse failure(std::string_view step, std::string_view message) {
    return ApiResponse::failure(concat(step, message));
}

Json affected(int64_t count) { return Json{{"affected", count}}; }

// A stored text comes back as the JSON value it holds, else as itself; bytes that are not UTF-8
// cannot travel in JSON at all.
Json text_value(std::string_view text) {
    if (!is_valid_utf8(text)) return nullptr;
    if (auto parsed = parse_stored_json(text)) return std::move(*parsed);
    return Json(std::string(text));
}

Json list_value(const SqlRow& row, int column) {
    switch (row.type(column)) {
        case SqlType::Integer: return row.integer(column);
        case SqlType::Real: {
            const double value = row.real(column);
            return std::isfinite(value) ? Json(value) : Json(0);
        }
        case SqlType::Text: return text_value(row.text(column));
        default: return nullptr;
    }
}

Json query_value(const SqlRow& row, int column) {
    if (row.type(column) != SqlType::Text) return nullptr;
    return text_value(row.text(column));
}

// When two columns share a name, the later one's value stands.
template <typename ValueOf>
Json row_object(const std::vector<std::string>& columns, const SqlRow& row, ValueOf value_of) {
    Json object = Json::object();
    for (size_t i = 0; i < columns.size(); ++i) {
        object[columns[i]] = value_of(row, static_cast<int>(i));
    }
    return object;
}

std::optional<std::string> item_key(const Json& row) {
    auto id = row.find("id");
    if (id == row.end()) return std::nullopt;
    if (id->is_string()) return "item_" + id->get<std::string>();
    if (id->is_number_float()) return "item_" + json_number(id->get<double>());
    if (id->is_number()) return "item_" + write_compact(*id);
    return std::nullopt;
}

// Rows keyed by id; the keys sort in byte order, and a repeated id keeps the later row.
Json keyed_by_id(std::vector<Json>& rows) {
    Json object = Json::object();
    for (Json& row : rows) {
        if (auto key = item_key(row)) object[*key] = std::move(row);
    }
    return object;
}

struct Rows {
    std::vector<std::string> columns;
    std::vector<Json> rows;
    std::string failure;  // the whole answer text when reading failed
};

template <typename ValueOf>
Rows read_rows(SqliteConnection& connection, std::string_view sql, ValueOf value_of) {
    Rows out;
    auto statement = connection.prepare(sql);
    if (!statement) {
        out.failure = concat("SQL错误: ", statement.error());
        return out;
    }
    if (const int needed = statement->placeholder_count(); needed != 0) {
        out.failure = concat("查询错误: ", wrong_parameter_count(0, needed));
        return out;
    }
    out.columns = statement->columns();
    auto status = statement->step_rows(
        [&](const SqlRow& row) { out.rows.push_back(row_object(out.columns, row, value_of)); });
    if (!status) {
        out.rows.clear();
        out.failure = concat("行读取错误: ", status.error());
    }
    return out;
}

bool has_id_column(const std::vector<std::string>& columns) {
    return std::find(columns.begin(), columns.end(), "id") != columns.end();
}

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
    for (const auto& member : data.items()) {
        if (!is_sql_name(member.key())) return "invalid column name: " + quoted_text(member.key());
    }
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string values_for_log(const std::vector<std::optional<std::string>>& values) {
    std::vector<std::string> shown;
    for (const auto& value : values) shown.push_back(value ? quoted_text(*value) : "NULL");
    return "[" + joined(shown, ", ") + "]";
}

}  // namespace

ApiResponse db_list(DbConnection& db, std::string_view sql) {
    log_line(concat("🔍 [LIST] 执行查询 SQL: ", sql));
    DbConnection::Borrow connection(db);
    if (!connection) return logged_failure("LIST", std::string(kLockFailure));
    Rows read = read_rows(*connection, sql, list_value);
    if (!read.failure.empty()) return logged_failure("LIST", std::move(read.failure));
    log_line("✅ [LIST] 查询成功，返回 " + std::to_string(read.rows.size()) + " 条记录");

    // The column names decide the answer's shape even when no row comes back.
    ApiResponse response;
    response.list = has_id_column(read.columns) ? keyed_by_id(read.rows) : Json(std::move(read.rows));
    return response;
}

ApiResponse db_query(DbConnection& db, std::string_view sql) {
    DbConnection::Borrow connection(db);
    if (!connection) return ApiResponse::failure(std::string(kLockFailure));
    if (starts_with_word(sql, "select") || starts_with_word(sql, "with")) {
        Rows read = read_rows(*connection, sql, query_value);
        if (!read.failure.empty()) return ApiResponse::failure(std::move(read.failure));
        ApiResponse response;
        response.list = Json(std::move(read.rows));
        return response;
    }
    auto count = connection->execute(sql);
    if (!count) return failure("执行错误: ", count.error());
    ApiResponse response = ApiResponse::ok_data(affected(*count));
    response.id = connection->last_insert_rowid();
    return response;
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
    if (!connection) return logged_failure("INSERT", std::string(kLockFailure));
    if (!data.is_object()) return logged_failure("INSERT", std::string(kNotAnObject));
    if (auto bad = invalid_name(table, data)) {
        return logged_failure("INSERT", concat("插入错误: ", *bad));
    }

    std::vector<std::string> names;
    std::vector<std::optional<std::string>> values;
    for (const auto& member : data.items()) {
        names.push_back(member.key());
        values.push_back(sql_value_text(member.value()));
    }
    const std::vector<std::string> placeholders(names.size(), "?");
    const std::string sql = concat("INSERT INTO ", table) + " (" + joined(names, ", ") +
                            ") VALUES (" + joined(placeholders, ", ") + ")";
    log_line("🔍 [INSERT] SQL: " + sql);
    log_line("🔍 [INSERT] Values: " + values_for_log(values));

    auto inserted = connection->execute_with_texts(sql, values);
    if (!inserted) return logged_failure("INSERT", concat("插入错误: ", inserted.error()));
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
    if (!connection) return logged_failure("UPDATE", std::string(kLockFailure));
    if (!data.is_object()) return logged_failure("UPDATE", std::string(kNotAnObject));
    if (auto bad = invalid_name(table, data)) {
        return logged_failure("UPDATE", concat("更新错误: ", *bad));
    }

    std::vector<std::string> items;
    for (const auto& member : data.items()) {
        items.push_back(sql_literal(member.key(), member.value()));
    }
    const std::string sql = concat("UPDATE ", table) + " SET " + joined(items, ", ") + "  " +
                            std::string(condition);
    log_line("🔍 [UPDATE] SQL: " + sql);

    auto count = connection->execute(sql);
    if (!count) return logged_failure("UPDATE", concat("更新错误: ", count.error()));
    log_line("✅ [UPDATE] 更新成功，影响行数: " + std::to_string(*count));
    return ApiResponse::ok_data(affected(*count));
}

}  // namespace melodane
