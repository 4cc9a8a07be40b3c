/*
 * Runs the real start-up against user folders and checks both the files it leaves in the
 * configuration folder and the lines it prints. The expected files are read from the source tree,
 * so the tests follow changes there. Most tests start up twice, altering files in between, because
 * the presence of llm.json decides whether the defaults are copied again.
 */
#include "app/startup.h"
#include "files/locations.h"
#include "tests/files/files_fixture.h"

#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace melodane {
namespace {

using test::read_bytes;
using test::write_bytes;

// Every file that the first run must write, by its path below the configuration folder: the
// files of ui/config, and the translation tables under their bare language codes.
std::map<std::string, std::string> expected_defaults() {
    const fs::path source = fs::path(MELODANE_SOURCE_DIR) / "ui/config";
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (entry.is_regular_file()) {
            // Keys are relative paths such as "i18n/ja-JP.json", so they can be joined to the
            // configuration folder later.
            files[fs::relative(entry.path(), source).string()] = read_bytes(entry.path());
        }
    }
    for (const auto& [bare, full] : std::map<std::string, std::string>{{"ja", "ja-JP"},
                                                                       {"ko", "ko-KR"},
                                                                       {"fr", "fr-FR"},
                                                                       {"de", "de-DE"},
                                                                       {"es", "es-ES"},
                                                                       {"ru", "ru-RU"},
                                                                       {"ug", "ug-UG"}}) {
        // With "i18n/ja-JP.json" present, the same bytes are also expected as "i18n/ja.json". A
        // language without a full-code file adds nothing.
        auto it = files.find("i18n/" + full + ".json");
        if (it != files.end()) files["i18n/" + bare + ".json"] = it->second;
    }
    return files;
}

// A final newline gives no empty last line, so tests can count back from the end to reach the
// closing messages.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs start-up and returns what it printed after the database's two lines, which always come
// first.
std::string run_setup() {
    ::testing::internal::CaptureStdout();
    auto state = setup_core(*find_user_folders());
    EXPECT_TRUE(state.ok());
    std::string log = ::testing::internal::GetCapturedStdout();
    const std::string database_line = "✅ 数据库初始化完成: ";
    EXPECT_TRUE(log.starts_with(database_line)) << log;
    // The newline in front makes sure the player message begins a line of its own, after the
    // database line.
    const size_t player = log.find("\n✅ 播放器初始化完成\n");
    EXPECT_NE(player, std::string::npos) << log;
    // EXPECT_NE does not stop the function, and adding a length to npos would wrap round to a
    // small, wrong offset.
    if (player == std::string::npos) return log;
    return log.substr(player + std::string("\n✅ 播放器初始化完成\n").size());
}

class StartupTest : public test::FilesTest {};

TEST_F(StartupTest, FirstRunCopiesEveryDefaultFileByteForByte) {
    const auto expected = expected_defaults();
    // Guards against an empty or misplaced source folder, with which the loops below would pass
    // without checking much.
    ASSERT_GE(expected.size(), 16u);
    const std::vector<std::string> lines = lines_of(run_setup());

    for (const auto& [name, bytes] : expected) {
        EXPECT_EQ(read_bytes(config() / name), bytes) << name;
    }
    size_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(config())) {
        written += entry.is_regular_file() ? 1 : 0;
    }
    // Together with the loop over the expected names, equal counts prove that no extra file was
    // written.
    EXPECT_EQ(written, expected.size());

    size_t i18n_count = 0;
    for (const auto& [name, bytes] : expected) i18n_count += name.starts_with("i18n/") ? 1 : 0;
    const std::string total = std::to_string(expected.size());
    // Two lines come before the copy and four after it, with one line per file between them: 16
    // files would give 22 lines.
    ASSERT_EQ(lines.size(), expected.size() + 6);
    EXPECT_EQ(lines[0], "✅ 默认保存目录: " + quoted_text(save_dir().string()));
    EXPECT_EQ(lines[1], "🔧 首次运行，正在初始化配置文件...");
    // The marker file comes last, so that a copy cut short is done again at the next start.
    EXPECT_EQ(lines[lines.size() - 5], "  ✅ 提取: \"llm.json\"");
    EXPECT_EQ(lines[lines.size() - 4], "✅ 配置文件初始化完成，共 " + total + " 个文件");
    EXPECT_EQ(lines[lines.size() - 3], "📁 配置文件目录: " + quoted_text(config().string()));
    // Only the top folder is counted here; the translation tables have their own count on the next
    // line.
    EXPECT_EQ(lines[lines.size() - 2], "📄 配置文件数量: 15");
    EXPECT_EQ(lines[lines.size() - 1], "🌐 翻译文件数量: " + std::to_string(i18n_count));
    EXPECT_TRUE(fs::is_directory(save_dir()));
}

TEST_F(StartupTest, TheMarkerFileAloneDecidesWhetherToCopy) {
    run_setup();
    write_bytes(config() / "zuvo.json", "edited");
    // One file edited and one missing: neither may bring the copy back while llm.json is still
    // there.
    fs::remove(config() / "style.json");
    std::vector<std::string> lines = lines_of(run_setup());
    EXPECT_EQ(lines[1], "✅ 配置文件已存在，跳过复制");
    EXPECT_EQ(read_bytes(config() / "zuvo.json"), "edited");
    EXPECT_FALSE(fs::exists(config() / "style.json"));

    // Without the marker the whole set is written again, which overwrites the edited zuvo.json and
    // restores style.json.
    fs::remove(config() / "llm.json");
    lines = lines_of(run_setup());
    EXPECT_EQ(lines[1], "🔧 首次运行，正在初始化配置文件...");
    EXPECT_EQ(read_bytes(config() / "zuvo.json"), expected_defaults().at("zuvo.json"));
    EXPECT_TRUE(fs::exists(config() / "style.json"));
}

TEST_F(StartupTest, AFileThatCannotBeWrittenIsReportedAndTheRestGoOn) {
    // A folder under the file's name makes the write fail even for a user whom file permissions
    // would not stop.
    fs::create_directories(config() / "style.json");
    const std::string log = run_setup();
    // The printed total counts files written, not files tried, so it is one short.
    const std::string total = std::to_string(expected_defaults().size() - 1);
    EXPECT_NE(log.find("❌ 写入文件失败: \"style.json\" - Is a directory\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("✅ 配置文件初始化完成，共 " + total + " 个文件\n"), std::string::npos);
    EXPECT_EQ(read_bytes(config() / "llm.json"), expected_defaults().at("llm.json"));
}

TEST_F(StartupTest, CountsTakeOnlyJsonNames) {
    run_setup();
    write_bytes(config() / "notes.JSON", "");
    write_bytes(config() / ".json", "");
    write_bytes(config() / "json", "");
    // A folder counts too, since only the name is looked at. It raises the count from 15 to 16,
    // while the three names above add nothing.
    fs::create_directories(config() / "x.json");
    // The marker is still present, so the next start skips the copy and does not bring this folder
    // back.
    fs::remove_all(config() / "i18n");
    const std::vector<std::string> lines = lines_of(run_setup());
    EXPECT_EQ(lines.end()[-2], "📄 配置文件数量: 16");
    EXPECT_EQ(lines.end()[-1], "⚠️ i18n 目录不存在，翻译功能可能无法使用");
}

TEST_F(StartupTest, AFileInPlaceOfTheConfigurationFolder) {
    write_bytes(config(), "not a folder");
    const std::vector<std::string> lines = lines_of(run_setup());
    // No llm.json can exist below a plain file, so start-up takes the first-run path. It then
    // reports the failed folder, prints no total, and still goes on to the closing lines.
    const std::vector<std::string> expected = {
        "✅ 默认保存目录: " + quoted_text(save_dir().string()),
        "🔧 首次运行，正在初始化配置文件...",
        "❌ 无法创建配置目录",
        "📁 配置文件目录: " + quoted_text(config().string()),
        "📄 配置文件数量: 0",
        "⚠️ i18n 目录不存在，翻译功能可能无法使用",
    };
    EXPECT_EQ(lines, expected);
}

TEST(IsJsonFile, TheExtensionAfterTheLastDotExactly) {
    // In "..json" the last dot has another dot before it, which serves as the stem; ".json" has
    // nothing before its dot and so no extension.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.json", true},      {"x.y.json", true}, {"..json", true},
        {"a.JSON", false},     {".json", false},   {"json", false},
        {"a.json.bak", false}, {"a.jsonx", false}, {"a.", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_json_file(name), expected) << name;
}

}  // namespace
}  // namespace melodane
