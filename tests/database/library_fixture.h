#pragma once

#include "base/app_handle.h"
#include "database/schema.h"
#include "tests/support/call.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace melodane::test {

// A fresh library database in a temporary folder, opened the way start-up opens it.
class LibraryFixture {
  public:
    LibraryFixture() {
        auto opened = open_database(m_path);
        if (!opened) throw std::runtime_error(opened.error());
        m_db = std::move(opened).value();
        m_app.db = m_db.get();
    }

    const std::filesystem::path& path() const { return m_path; }
    DbConnection& db() { return *m_db; }
    const AppHandle& app() const { return m_app; }

    // Runs statements on a second connection, so that the program's own connection has no
    // insert of its own when a case begins.
    void seed(const std::vector<std::string_view>& statements) const {
        auto other = SqliteConnection::open(m_path);
        if (!other) throw std::runtime_error(other.error());
        for (std::string_view sql : statements) {
            auto done = other->execute(sql);
            if (!done) throw std::runtime_error(done.error() + " in seed " + std::string(sql));
        }
    }

    // The command's resolved JSON answer, or "reject <text>".
    std::string run(const std::string& command, const Json& args) const {
        CallOutcome outcome = call(command, args, m_app);
        return outcome.rejected ? "reject " + outcome.text : outcome.text;
    }

    // The rows of a statement as `list` answers them.
    std::string rows(const std::string& sql) const { return run("list", {{"sql", sql}}); }

  private:
    TempDir m_dir;
    std::filesystem::path m_path = m_dir / "melodane.db";
    std::shared_ptr<DbConnection> m_db;
    AppHandle m_app;
};

}  // namespace melodane::test
