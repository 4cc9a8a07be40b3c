#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace melodane {

enum class SqlType { Null, Integer, Real, Text, Blob };

// One row of a running statement, valid only while the row callback runs.
class SqlRow {
  public:
    int size() const;
    SqlType type(int column) const;
    int64_t integer(int column) const;
    double real(int column) const;
    // The column's bytes as the engine stores them; not checked for UTF-8.
    std::string_view text(int column) const;

  private:
    friend class SqlStatement;
    explicit SqlRow(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    sqlite3_stmt* m_stmt;
};

// The first statement of an SQL text, compiled. A text without any statement compiles to an
// empty statement, which has no columns and fails when it is stepped.
class SqlStatement {
  public:
    SqlStatement(SqlStatement&&) noexcept = default;
    SqlStatement& operator=(SqlStatement&&) noexcept = default;
    ~SqlStatement();

    const std::vector<std::string>& columns() const { return m_columns; }
    int placeholder_count() const;

    // Steps until the statement is done, handing each row to `on_row` in order. A failed step
    // ends the walk with the engine's message.
    Status step_rows(const std::function<void(const SqlRow&)>& on_row);

  private:
    friend class SqliteConnection;
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    SqlStatement(sqlite3* db, sqlite3_stmt* stmt);

    Error step_error() const;

    sqlite3* m_db;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
    std::vector<std::string> m_columns;
};

// The one engine connection of the program and the operations that run SQL texts on it. Every
// operation works on the first statement of its text and ignores whatever follows it. Not
// thread-safe: the owner serialises every use.
class SqliteConnection {
  public:
    // Opens (or creates) the file for reading and writing with a busy timeout of 5000 ms.
    static Result<SqliteConnection> open(const std::filesystem::path& path);

    SqliteConnection(SqliteConnection&&) noexcept = default;
    SqliteConnection& operator=(SqliteConnection&&) noexcept = default;
    ~SqliteConnection();

    Result<SqlStatement> prepare(std::string_view sql);

    // Runs a statement that takes no parameters and yields no rows, and gives the engine's count
    // of rows changed by the most recent insert, update or delete.
    Result<int64_t> execute(std::string_view sql);

    // As execute, with the values bound in order to placeholders 1, 2, ...; a value without text
    // is bound as SQL NULL.
    Result<int64_t> execute_with_texts(std::string_view sql,
                                       std::span<const std::optional<std::string>> values);

    // The row id of the most recent successful insert since the connection was opened; 0 if none.
    int64_t last_insert_rowid() const;

  private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    explicit SqliteConnection(sqlite3* db) : m_db(db) {}

    Result<int64_t> run_once(SqlStatement& statement);

    std::unique_ptr<sqlite3, Closer> m_db;
};

// The runner's message for a statement whose placeholders do not match the values given.
std::string wrong_parameter_count(int given, int needed);

}  // namespace melodane
