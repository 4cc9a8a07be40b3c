// Cases that wait out the five-second busy timeout, or start the test host, and so run apart.

#include "tests/database/library_fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace melodane::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Locked, ACommandWaitsForTheOtherConnectionAndThenFails) {
    LibraryFixture library;
    auto other = SqliteConnection::open(library.path());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->execute("BEGIN EXCLUSIVE"));

    const auto start = Clock::now();
    EXPECT_EQ(library.run("insert", {{"table", "lyrics"}, {"data", {{"title", "t"}}}}),
              R"({"err":"插入错误: database is locked"})");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(4500));

    // Once the other connection lets go, the same connection works again.
    ASSERT_TRUE(other->execute("COMMIT"));
    EXPECT_EQ(library.run("insert", {{"table", "lyrics"}, {"data", {{"title", "t"}}}}),
              R"({"err":"ok","id":1})");
}

TEST(Locked, AnUpgradeThatCannotWaitItsTurnStopsStartUp) {
    TempDir dir;
    const auto path = dir / "melodane.db";
    auto other = SqliteConnection::open(path);
    ASSERT_TRUE(other);
    // Every table exists, so the create statements pass and only the missing columns of `music`
    // need writing.
    for (const char* table : {"lyrics", "settings", "ai_chat", "data"}) {
        ASSERT_TRUE(other->execute(std::string("CREATE TABLE ") + table + " (id INTEGER)"));
    }
    ASSERT_TRUE(other->execute("CREATE TABLE music (id INTEGER PRIMARY KEY, title TEXT NOT NULL)"));
    ASSERT_TRUE(other->execute("BEGIN IMMEDIATE"));

    auto db = open_database(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), "无法初始化表: database is locked");
}

struct HostRun {
    int exit_code = -1;
    std::string error_output;
};

// Starts the test host with the given environment settings in front of it and waits for it to
// end; its standard error goes to the given file.
HostRun run_host_in(const std::string& environment, const std::filesystem::path& errors) {
    const std::string command = environment +
                                " '" MELODANE_BINARY_DIR
                                "/tools/testhost/melodane-testhost' --port 0 >/dev/null 2>'" +
                                errors.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    HostRun run;
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    run.error_output = text.str();
    return run;
}

// Starts the test host on the given data folder.
HostRun run_host(const std::filesystem::path& data_home) {
    return run_host_in(
        "HOME='" + (data_home / "home").string() + "' XDG_DATA_HOME='" + data_home.string() + "'",
        data_home / "stderr.txt");
}

TEST(StartUpFailure, EndsTheProgramWithCode101AndTheMessage) {
    struct Case {
        const char* label;
        void (*place)(const std::filesystem::path& database);
        const char* message;
    };
    const Case cases[] = {
        {"a file that is not a database",
         [](const std::filesystem::path& database) {
             std::ofstream(database) << std::string(2048, '#');
         },
         "无法初始化表: file is not a database\n"},
        {"a folder",
         [](const std::filesystem::path& database) { std::filesystem::create_directory(database); },
         "无法打开数据库: unable to open database file\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directories(dir / "Tessaro.Melodane");
        c.place(dir / "Tessaro.Melodane" / "melodane.db");
        const HostRun run = run_host(dir.path());
        EXPECT_EQ(run.exit_code, 101) << c.label;
        EXPECT_EQ(run.error_output, c.message) << c.label;
    }
    // No environment names a data folder: start-up itself ends the host, before the database.
    TempDir dir;
    const HostRun run = run_host_in("env -u HOME -u XDG_DATA_HOME", dir / "stderr.txt");
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.error_output, "无法获取用户数据目录\n");
}

}  // namespace
}  // namespace melodane::test
