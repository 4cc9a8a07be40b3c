/*
 * Runs setup_core on a temporary data home and checks the database it opens, the lines it prints
 * and the error it returns. The guard redirects the environment before the user folders are looked
 * up, and standard output is captured only around the start.
 */
#include "app/startup.h"
#include "base/text.h"
#include "files/locations.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace melodane::test {
namespace {

// Points the per-user folders at a temporary place for one test and puts them back after it.
class DataHomeGuard {
  public:
    // The old values are saved in the initialiser list, before the body overwrites them.
    explicit DataHomeGuard(const std::filesystem::path& data_home)
        : m_home(saved("HOME")), m_data_home(saved("XDG_DATA_HOME")) {
        ::setenv("HOME", (data_home / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    }
    ~DataHomeGuard() {
        restore("HOME", m_home);
        restore("XDG_DATA_HOME", m_data_home);
    }

  private:
    static std::optional<std::string> saved(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    // A variable that was absent is removed again, since an empty value would still count as set.
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::optional<std::string> m_home, m_data_home;
};

TEST(StartUp, OpensTheDatabaseAndPrintsItsQuotedPath) {
    TempDir dir;
    // The quote and the backslash make the quoting visible: the folder we"ird\data is printed as
    // we\"ird\\data.
    const auto data_home = dir / "we\"ird\\data";
    DataHomeGuard folders(data_home);
    testing::internal::CaptureStdout();
    auto state = setup_core(*find_user_folders());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(state) << state.error();

    const auto db_path = data_home / "Tessaro.Melodane" / "melodane.db";
    EXPECT_TRUE(std::filesystem::is_regular_file(db_path));
    const std::string expected =
        "✅ 数据库初始化完成: " + quoted_text(db_path.string()) + "\n✅ 播放器初始化完成\n";
    // Only the beginning is compared, so further lines may follow.
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    EXPECT_NE(expected.find("we\\\"ird\\\\data"), std::string::npos);

    // The test host hands the same connection to the commands.
    AppHandle app;
    app.db = state->db.get();
    EXPECT_EQ(call("insert", {{"table", "lyrics"}, {"data", {{"title", "t"}}}}, app).text,
              R"({"err":"ok","id":1})");
}

TEST(StartUp, AFileThatIsNotADatabaseStopsStartUp) {
    TempDir dir;
    DataHomeGuard folders(dir.path());
    std::filesystem::create_directories(dir / "Tessaro.Melodane");
    // The stream is a temporary, closed at the end of this statement, so the bytes are written
    // before setup_core opens the file. They lack the header of an SQLite database.
    std::ofstream(dir / "Tessaro.Melodane" / "melodane.db") << std::string(2048, '#');
    testing::internal::CaptureStdout();
    auto state = setup_core(*find_user_folders());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "无法初始化表: file is not a database");
}

}  // namespace
}  // namespace melodane::test
