/*
 * Wraps the SQLite C interface so that handles free themselves and failures come back as messages.
 * SqliteConnection::open makes the connection, prepare compiles the first statement of a text, and
 * the statement is then either stepped for rows with step_rows or run once for its change count by
 * run_once. An SqlRow is only a view of the statement's current row. The engine keeps its last
 * error on the connection, so messages are fetched before another call can replace them. Callers
 * must serialise all use of one connection.
 */
#include "database/sqlite_connection.h"

#include <sqlite3.h>

#include <climits>

namespace melodane {
namespace {

Error engine_error(sqlite3* db) {
    return Error{sqlite3_errmsg(db)};
}

// A compile failure that the engine can point at names the whole text and the offset of the
// token at fault, so that the page's author can find it.
Error compile_error(sqlite3* db, int code, std::string_view sql) {
    // Copied at once, because the engine owns the buffer and may overwrite it on a later call.
    std::string message = sqlite3_errmsg(db);
    const int offset = sqlite3_error_offset(db);
    // Extended result codes are on, so the low byte holds the primary code: 257 & 0xff is 1,
    // SQLITE_ERROR. The offset counts bytes and is negative when no token is to blame. "SELECT
    // nope FROM lyrics" gives "no such column: nope in SELECT nope FROM lyrics at offset 7".
    if ((code & 0xff) == SQLITE_ERROR && offset >= 0) {
        message += " in ";
        message += sql;
        message += " at offset ";
        message += std::to_string(offset);
    }
    return Error{std::move(message)};
}

}  // namespace

std::string wrong_parameter_count(int given, int needed) {
    return "Wrong number of parameters passed to query. Got " + std::to_string(given) +
           ", needed " + std::to_string(needed);
}

int SqlRow::size() const {
    return sqlite3_data_count(m_stmt);
}

// Ask for the type before reading the value, since a read that converts the column leaves its type
// undefined.
SqlType SqlRow::type(int column) const {
    switch (sqlite3_column_type(m_stmt, column)) {
        case SQLITE_INTEGER:
            return SqlType::Integer;
        case SQLITE_FLOAT:
            return SqlType::Real;
        case SQLITE_TEXT:
            return SqlType::Text;
        case SQLITE_BLOB:
            return SqlType::Blob;
        default:
            return SqlType::Null;
    }
}

int64_t SqlRow::integer(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

double SqlRow::real(int column) const {
    return sqlite3_column_double(m_stmt, column);
}

// The view points into the engine's memory and lasts until the next step, reset or conversion of
// this column; copy it to keep it.
std::string_view SqlRow::text(int column) const {
    const auto* bytes = sqlite3_column_text(m_stmt, column);
    if (bytes == nullptr) return {};
    // The length is asked for after the text, because fetching the text may convert the value and
    // change its size. Taking the length explicitly keeps texts with embedded zero bytes whole.
    const auto length = static_cast<size_t>(sqlite3_column_bytes(m_stmt, column));
    return {reinterpret_cast<const char*>(bytes), length};
}

void SqlStatement::Finalizer::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

// A null statement is what an empty or comment-only text compiles to; it is kept with no columns
// and fails when run. Names are copied, so they do not depend on the engine's buffers. A statement
// that returns no rows, such as an INSERT, has none.
SqlStatement::SqlStatement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {
    if (stmt == nullptr) return;
    const int count = sqlite3_column_count(stmt);
    m_columns.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        m_columns.emplace_back(name != nullptr ? name : "");
    }
}

SqlStatement::~SqlStatement() = default;

int SqlStatement::placeholder_count() const {
    return m_stmt ? sqlite3_bind_parameter_count(m_stmt.get()) : 0;
}

Error SqlStatement::step_error() const {
    return engine_error(m_db);
}

Status SqlStatement::step_rows(const std::function<void(const SqlRow&)>& on_row) {
    // An empty statement has nothing to run; it fails with whatever the connection last said.
    if (!m_stmt) return step_error();
    const int needed = placeholder_count();
    if (needed != 0) return Error{wrong_parameter_count(0, needed)};
    // One row object serves every step, as it reads whatever row the statement stands on. The
    // callback must take what it needs before it returns.
    const SqlRow row(m_stmt.get());
    for (;;) {
        const int rc = sqlite3_step(m_stmt.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return step_error();
        on_row(row);
    }
    sqlite3_reset(m_stmt.get());
    return success();
}

void SqliteConnection::Closer::operator()(sqlite3* db) const {
    // With this variant, a connection that still has unfinalized statements is released when the
    // last of them goes.
    sqlite3_close_v2(db);
}

Result<SqliteConnection> SqliteConnection::open(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    // The program's own mutex serialises every use, so the engine's per-connection one is off.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    // With the URI flag, a path that begins with "file:" is read as a URI rather than a plain file
    // name.
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // The engine usually hands back a handle even when opening fails, and that handle must be
    // closed too. Wrapping it before the check covers both outcomes.
    SqliteConnection connection(raw);
    if (rc != SQLITE_OK) {
        return Error{raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
    }
    sqlite3_extended_result_codes(raw, 1);
    // Waits up to 5000 milliseconds for a lock held by another connection to the file before
    // giving up as busy.
    sqlite3_busy_timeout(raw, 5000);
    return connection;
}

SqliteConnection::~SqliteConnection() = default;

Result<SqlStatement> SqliteConnection::prepare(std::string_view sql) {
    // The engine takes the length as an int, so a longer text would be cut or turn negative in the
    // cast below.
    if (sql.size() > static_cast<size_t>(INT_MAX)) return Error{sqlite3_errstr(SQLITE_TOOBIG)};
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(m_db.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return compile_error(m_db.get(), rc, sql);
    }
    return SqlStatement(m_db.get(), stmt);
}

Result<int64_t> SqliteConnection::run_once(SqlStatement& statement) {
    if (!statement.m_stmt) return statement.step_error();
    const int rc = sqlite3_step(statement.m_stmt.get());
    // Resetting ends the statement and releases its locks on every outcome. It keeps the error of
    // the failed step, so engine_error still reports it.
    sqlite3_reset(statement.m_stmt.get());
    if (rc == SQLITE_ROW) return Error{"Execute returned results - did you mean to call query?"};
    if (rc != SQLITE_DONE) return engine_error(m_db.get());
    // The engine counts the latest INSERT, UPDATE or DELETE on the connection; other statements,
    // such as CREATE TABLE, leave the number unchanged.
    return static_cast<int64_t>(sqlite3_changes64(m_db.get()));
}

Result<int64_t> SqliteConnection::execute(std::string_view sql) {
    auto statement = prepare(sql);
    if (!statement) return Error{statement.error()};
    const int needed = statement->placeholder_count();
    if (needed != 0) return Error{wrong_parameter_count(0, needed)};
    return run_once(*statement);
}

Result<int64_t> SqliteConnection::execute_with_texts(
    std::string_view sql, std::span<const std::optional<std::string>> values) {
    auto statement = prepare(sql);
    if (!statement) return Error{statement.error()};
    const int needed = statement->placeholder_count();
    const auto given = static_cast<int>(values.size());
    // A surplus is reported as one too many, whatever its size: five values for three placeholders
    // say "Got 4, needed 3", while two values say "Got 2, needed 3".
    if (given > needed) return Error{wrong_parameter_count(needed + 1, needed)};
    if (given < needed) return Error{wrong_parameter_count(given, needed)};
    sqlite3_stmt* stmt = statement->m_stmt.get();
    // Placeholders are numbered from 1, hence i + 1. An empty string is bound as empty text; only
    // a missing value becomes NULL.
    for (int i = 0; i < given; ++i) {
        const auto& value = values[static_cast<size_t>(i)];
        // The values outlive the single step below, so the engine need not copy them.
        const int rc = value ? sqlite3_bind_text64(stmt, i + 1, value->data(), value->size(),
                                                   SQLITE_STATIC, SQLITE_UTF8)
                             : sqlite3_bind_null(stmt, i + 1);
        if (rc != SQLITE_OK) return engine_error(m_db.get());
    }
    return run_once(*statement);
}

int64_t SqliteConnection::last_insert_rowid() const {
    return static_cast<int64_t>(sqlite3_last_insert_rowid(m_db.get()));
}

}  // namespace melodane
