#include "database/db_connection.h"

#include <exception>

namespace melodane {

DbConnection::Borrow::Borrow(DbConnection& owner)
    : m_owner(owner), m_lock(owner.m_mutex), m_exceptions_at_start(std::uncaught_exceptions()) {}

DbConnection::Borrow::~Borrow() {
    // Unwinding past the borrow means the command did not finish what it started.
    if (std::uncaught_exceptions() > m_exceptions_at_start) m_owner.m_broken = true;
}

bool DbConnection::is_broken() const {
    std::lock_guard lock(m_mutex);
    return m_broken;
}

}  // namespace melodane
