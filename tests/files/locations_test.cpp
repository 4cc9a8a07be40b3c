/*
 * Checks how the user's folders are found from the environment and how path texts from the page
 * are turned into real paths. The fixture points HOME into a temporary folder and clears the XDG
 * variables; a test then changes a variable and asks again. The later tests pass tables of texts
 * through the two path rules, which differ in how they treat "config" at the front.
 */
#include "files/locations.h"
#include "base/json.h"
#include "tests/files/env_guard.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace melodane {
namespace {

// The working folder is left as it is, so a test that depends on it has to switch and restore it
// itself.
class LocationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("HOME", (tmp / "home").string());
        env.unset("XDG_DATA_HOME");
        env.unset("XDG_CONFIG_HOME");
    }
    fs::path config() const { return tmp / "home/.local/share/Tessaro.Melodane/config"; }
    // Looks the folders up afresh on each call, so a variable changed between two calls shows in
    // the second.
    static UserFolders folders() { return find_user_folders().value(); }

    test::TempDir tmp;
    test::EnvGuard env;
};

TEST_F(LocationsTest, DataFolderFollowsXdgDataHomeThenHome) {
    EXPECT_EQ(folders().data, tmp / "home/.local/share/Tessaro.Melodane");
    // A relative value is skipped and HOME is used instead, while an absolute one wins and works
    // even without HOME.
    env.set("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(folders().data, tmp / "home/.local/share/Tessaro.Melodane");
    env.set("XDG_DATA_HOME", (tmp / "data").string());
    EXPECT_EQ(folders().data, tmp / "data/Tessaro.Melodane");
    env.unset("HOME");
    EXPECT_EQ(folders().data, tmp / "data/Tessaro.Melodane");
}

TEST_F(LocationsTest, NoDataFolderIsAnErrorForStartUpToReport) {
    env.unset("HOME");
    // An empty value counts as no value, so with HOME gone too there is nothing to build the
    // folder from.
    env.set("XDG_DATA_HOME", "");
    const Result<UserFolders> found = find_user_folders();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "无法获取用户数据目录");
}

// Once start-up has found the folders, the commands keep to them: an environment that loses its
// home later neither moves them nor ends the program.
TEST_F(LocationsTest, CommandsTakeTheFoldersFromTheHandle) {
    AppHandle app;
    // The folders must be stored before HOME is removed, since a lookup after that would fail.
    app.folders = folders();
    env.unset("HOME");
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(test::call("get_app_dir", Json::object(), app).text,
              R"({"err":"ok","data":{"app_dir":)" + write_string(config().parent_path().string()) +
                  R"(,"config_dir":)" + write_string(config().string()) + "}}");
    EXPECT_EQ(
        test::call("get_desktop", Json::object(), app).text,
        R"({"err":"ok","data":{"path":)" + write_string((tmp / "home/Desktop").string()) + "}}");
}

TEST_F(LocationsTest, LocationRoutinesCreateTheirFolders) {
    EXPECT_EQ(database_path(folders()), config().parent_path() / "melodane.db");
    EXPECT_EQ(settings_file_path(folders()), config().parent_path() / "config.json");
    // Asking for the database or settings path must not create the config folder, so this check
    // has to come before config_dir_path, which does create it.
    EXPECT_FALSE(fs::exists(config()));
    EXPECT_EQ(config_dir_path(folders()), config());
    EXPECT_TRUE(fs::is_directory(config()));
    EXPECT_EQ(default_save_dir(folders()), tmp / "home/Desktop/melodane");
    EXPECT_TRUE(fs::is_directory(tmp / "home/Desktop/melodane"));
}

TEST_F(LocationsTest, DesktopComesFromUserDirs) {
    struct Case {
        std::string line;
        fs::path expected;
    };
    const fs::path home = tmp / "home";
    // Leading spaces are allowed and "$HOME/" alone means the home folder itself. A commented
    // line, a relative value or a different key leaves the fallback, "Desktop" under home.
    const std::vector<Case> cases = {
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", home / "Schreibtisch"},
        {"  XDG_DESKTOP_DIR=\"/srv/desk\"", "/srv/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME/\"", home},
        {"# XDG_DESKTOP_DIR=\"/commented\"", home / "Desktop"},
        {"XDG_DESKTOP_DIR=\"relative\"", home / "Desktop"},
        {"XDG_MUSIC_DIR=\"$HOME/Music\"", home / "Desktop"},
    };
    fs::create_directories(home / ".config");
    for (const Case& c : cases) {
        // The stream is a temporary that closes at the end of the statement, so the new content is
        // on disk before desktop_dir reads it. Opening it again empties the file of the previous
        // case.
        std::ofstream(home / ".config/user-dirs.dirs") << "# written by a test\n" << c.line << "\n";
        EXPECT_EQ(desktop_dir(), c.expected) << c.line;
    }
    // The file under "home/.config" still exists, so finding "Bureau" shows that XDG_CONFIG_HOME
    // takes its place.
    env.set("XDG_CONFIG_HOME", (tmp / "cfg").string());
    fs::create_directories(tmp / "cfg");
    std::ofstream(tmp / "cfg/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
    EXPECT_EQ(desktop_dir(), home / "Bureau");
}

TEST_F(LocationsTest, NoHomeMeansNoDesktopAndSavingInTheWorkingFolder) {
    env.unset("HOME");
    // Without HOME the data folder needs this variable, or folders() would have no value to
    // return.
    env.set("XDG_DATA_HOME", (tmp / "data").string());
    EXPECT_EQ(desktop_dir(), std::nullopt);
    const fs::path before = fs::current_path();
    // The answer "./melodane" is relative and the folder is really created, so the test moves into
    // the temporary folder first. The working folder belongs to the whole process and is put back
    // at the end.
    fs::current_path(tmp.path());
    EXPECT_EQ(default_save_dir(folders()), fs::path("./melodane"));
    EXPECT_TRUE(fs::is_directory(tmp / "melodane"));
    fs::current_path(before);
}

TEST_F(LocationsTest, ProgramFolderCanBeReplacedForTests) {
    auto real = program_dir_path();
    ASSERT_TRUE(real.ok());
    // The real program folder is recognised by the test program in it, which therefore has to be
    // named "files_test".
    EXPECT_TRUE(fs::exists(*real / "files_test"));
    env.set("MELODANE_PROGRAM_DIR", "/opt/elsewhere");
    EXPECT_EQ(*program_dir_path(), fs::path("/opt/elsewhere"));
}

TEST_F(LocationsTest, UserPathRule) {
    // One leading "./" is replaced by the config folder and the rest is kept as written, so
    // "./a/./b" keeps its inner dot. In ".//abs" the remainder "/abs" is absolute, and joining an
    // absolute path discards the folder before it.
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"./songs", config() / "songs"},
        {"./config", config() / "config"},
        {"./a/./b", config() / "a/./b"},
        {"./", config()},
        {".", "."},
        {"songs", "songs"},
        {"../up", "../up"},
        {"/abs/folder", "/abs/folder"},
        {".//abs", "/abs"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(resolve_user_path(folders(), text), expected) << text;
    }
}

TEST_F(LocationsTest, ConfigFilePathRule) {
    // Both columns belong to the same text: file_open is expected with InConfigFolder and
    // unchanged with Unchanged.
    struct Case {
        std::string text;
        fs::path file_open;
        fs::path unchanged;
    };
    const fs::path zh = config() / "i18n/zh-CN.json";
    // The columns differ just for relative texts without a known prefix, such as "llm.json".
    // Either slash may end a prefix, but "configs/" is not one. Repeats depend on the start:
    // "./config/config/llm.json" keeps its second "config", while "config/config/config\llm.json"
    // loses all three. Drive and absolute paths pass through in both modes.
    const std::vector<Case> cases = {
        {"./config/i18n/zh-CN.json", zh, zh},
        {"./config\\i18n/zh-CN.json", zh, zh},
        {"config/i18n/zh-CN.json", zh, zh},
        {"config\\i18n/zh-CN.json", zh, zh},
        {"./config/./config/llm.json", config() / "llm.json", config() / "llm.json"},
        {"./config/config/llm.json", config() / "config/llm.json", config() / "config/llm.json"},
        {"./config/./config\\llm.json", config() / "llm.json", config() / "llm.json"},
        {"config/config/config\\llm.json", config() / "llm.json", config() / "llm.json"},
        {"././llm.json", config() / "llm.json", config() / "llm.json"},
        {"i18n/zh-CN.json", zh, "i18n/zh-CN.json"},
        {"llm.json", config() / "llm.json", "llm.json"},
        {"", config(), ""},
        {"C:/Users/x/a.txt", "C:/Users/x/a.txt", "C:/Users/x/a.txt"},
        {"D:\\a.txt", "D:\\a.txt", "D:\\a.txt"},
        {"/tmp/a.txt", "/tmp/a.txt", "/tmp/a.txt"},
        {"configs/a.json", config() / "configs/a.json", "configs/a.json"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_config_file_path(folders(), c.text, ConfigFallback::InConfigFolder),
                  c.file_open)
            << c.text;
        EXPECT_EQ(resolve_config_file_path(folders(), c.text, ConfigFallback::Unchanged),
                  c.unchanged)
            << c.text;
    }
}

}  // namespace
}  // namespace melodane
