#pragma once

#include "database/sqlite_connection.h"

#include <mutex>

namespace melodane {

// The library database as the program holds it for its whole life: the one engine connection,
// the lock every database command holds from its first statement to its answer, and the mark
// that a command once ended abnormally while holding it. After such an end the connection may be
// in a state nobody planned for, so the mark is never cleared and later commands keep off it.
class DbConnection {
  public:
    explicit DbConnection(SqliteConnection connection) : m_connection(std::move(connection)) {}
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    // The connection borrowed under the lock for one command. Check it before use: it is false
    // when the connection is marked broken. Leaving the scope by an exception marks it broken.
    class Borrow {
      public:
        explicit Borrow(DbConnection& owner);
        ~Borrow();
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;

        explicit operator bool() const { return !m_owner.m_broken; }
        SqliteConnection& operator*() const { return m_owner.m_connection; }
        SqliteConnection* operator->() const { return &m_owner.m_connection; }

      private:
        DbConnection& m_owner;
        std::lock_guard<std::mutex> m_lock;
        int m_exceptions_at_start;
    };

    bool is_broken() const;

  private:
    SqliteConnection m_connection;
    mutable std::mutex m_mutex;
    bool m_broken = false;
};

}  // namespace melodane
