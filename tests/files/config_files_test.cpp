/*
 * Checks reset_config, which copies an installed configuration over the user's, and the commands
 * that save and read the settings document and name the user's folders. The tests place files in a
 * temporary tree, run a command by name and compare both its answer and what is on disk
 * afterwards. The reset tests also steer where the installed configuration is looked for, by
 * setting the program folder in the environment. The settings document lies in data_dir() and not
 * in config(), so the two groups touch different files.
 */
#include "files/config_files.h"
#include "tests/files/files_fixture.h"

namespace fs = std::filesystem;

namespace melodane {
namespace {

using test::failed;
using test::ok_data;
using test::read_bytes;
using test::write_bytes;

class ResetConfigTest : public test::FilesTest {
  protected:
    // A program folder of its own, with the installed configuration placed by each test.
    void SetUp() override {
        // The override hides the base version, so the base has to be called by hand.
        FilesTest::SetUp();
        env.set("MELODANE_PROGRAM_DIR", program().string());
        fs::create_directories(program());
    }
    // Deep enough that both this folder and its parent can hold a candidate. No part added here is
    // called "target", a name that would select the build tree's candidate instead.
    fs::path program() const { return tmp / "opt/melodane/bin"; }

    // The expected answer of a reset that ran to its end. The files are compared in the order
    // given, so this suits a reset of one file; with several, the order of the copy would matter.
    std::string reset_answer(const fs::path& source, int success, int fail,
                             const std::vector<std::string>& files) {
        return ok_data(write_compact(Json{{"fail", fail},
                                          {"files", files},
                                          {"source", source.string()},
                                          {"success", success},
                                          {"target", config().string()}}));
    }
};

// The order is part of the result, because a reset takes the first candidate that qualifies:
// beside the program before beside its parent, and in each place _up_/config before config.
TEST(ResetSources, CandidatesBesideTheProgramAndItsParent) {
    using Paths = std::vector<fs::path>;
    EXPECT_EQ(reset_source_candidates("/opt/app/bin"),
              (Paths{"/opt/app/bin/_up_/config", "/opt/app/bin/config", "/opt/app/_up_/config",
                     "/opt/app/config"}));
    // A capital T is not the build tree's "target", so an installed folder of that name keeps the
    // four usual candidates.
    EXPECT_EQ(reset_source_candidates("/opt/Target/bin"),
              (Paths{"/opt/Target/bin/_up_/config", "/opt/Target/bin/config",
                     "/opt/Target/_up_/config", "/opt/Target/config"}));
    // A build tree: the sources three levels up.
    EXPECT_EQ(reset_source_candidates("/w/proj/target/debug"), (Paths{"/w/src/config"}));
    // Too close to the root: what has no parent is an empty path.
    EXPECT_EQ(reset_source_candidates("/"), (Paths{"/_up_/config", "/config", "", ""}));
}

TEST_F(ResetConfigTest, TheFirstCandidateWithTheMarkerFileIsTheSource) {
    // This folder comes earlier in the order than the real source but lacks llm.json, so it has to
    // be passed over and its file must not be copied.
    write_bytes(program() / "config/zuvo.json", "no marker here");
    const fs::path source = program().parent_path() / "config";
    write_bytes(source / "llm.json", "[1]");
    write_bytes(config() / "llm.json", "edited");
    // A reset replaces files of the same name and leaves the user's other files alone.
    write_bytes(config() / "mine.json", "kept");
    EXPECT_EQ(run("reset_config", Json::object()), reset_answer(source, 1, 0, {"llm.json"}));
    EXPECT_EQ(read_bytes(config() / "llm.json"), "[1]");
    EXPECT_EQ(read_bytes(config() / "mine.json"), "kept");
    EXPECT_FALSE(fs::exists(config() / "zuvo.json"));
}

TEST_F(ResetConfigTest, NoSourceNamesEveryCandidate) {
    const std::string p = program().string(), parent = program().parent_path().string();
    EXPECT_EQ(run("reset_config", Json::object()),
              failed("未找到有效的配置文件源目录，尝试的路径: [\"" + p + "/_up_/config\", \"" + p +
                     "/config\", \"" + parent + "/_up_/config\", \"" + parent + "/config\"]"));
}

TEST_F(ResetConfigTest, SubFoldersAreCopiedAndAFailedFileIsCounted) {
    const fs::path source = program() / "_up_/config";
    write_bytes(source / "llm.json", "[]");
    // Of the four source files this one is blocked below by a folder of its name, hence 3
    // successes and 1 failure: one failed copy does not stop the rest.
    write_bytes(source / "style.json", "{}");
    write_bytes(source / "i18n/en.json", "{\"a\":1}");
    write_bytes(source / "i18n/deep/llm.json", "deep");
    // A folder where a file should go cannot be replaced by the copy.
    fs::create_directories(config() / "style.json");

    ::testing::internal::CaptureStdout();
    const test::CallOutcome outcome = test::call("reset_config", Json::object());
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(outcome.rejected);
    const Json answer = Json::parse(outcome.text);
    EXPECT_EQ(answer["err"], "ok");
    EXPECT_EQ(answer["data"]["success"], 3);
    EXPECT_EQ(answer["data"]["fail"], 1);
    std::vector<std::string> files = answer["data"]["files"];
    // Sorted because a folder is walked in no promised order. The answer lists bare names without
    // folders, which is why llm.json appears twice.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"en.json", "llm.json", "llm.json"}));
    EXPECT_EQ(read_bytes(config() / "i18n/deep/llm.json"), "deep");
    EXPECT_EQ(read_bytes(config() / "i18n/en.json"), "{\"a\":1}");
    EXPECT_TRUE(fs::is_directory(config() / "style.json"));
    // The log is searched up to the point where the system's own error text begins, so that text
    // is not pinned.
    EXPECT_NE(log.find("❌ [RESET_CONFIG] 复制失败: " +
                       quoted_text((source / "style.json").string()) + ", 错误: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("✅ [RESET_CONFIG] 重置完成: 成功 3, 失败 1\n"), std::string::npos) << log;
}

TEST_F(ResetConfigTest, AFolderLinkLoopIsNotFollowedForEver) {
    const fs::path source = program() / "config";
    write_bytes(source / "llm.json", "[]");
    write_bytes(source / "i18n/en.json", "{}");
    // Both links lead back to the source, this one by its full path and the next as ".." seen from
    // i18n. Following either would meet i18n and the links again without end. They count neither
    // as copied nor as failed, so the answer is 2 and 0.
    fs::create_directory_symlink(source, source / "i18n/back");
    fs::create_directory_symlink("..", source / "i18n/up");
    const test::CallOutcome outcome = test::call("reset_config", Json::object());
    const Json answer = Json::parse(outcome.text);
    EXPECT_EQ(answer["data"]["success"], 2) << outcome.text;
    EXPECT_EQ(answer["data"]["fail"], 0);
    EXPECT_EQ(read_bytes(config() / "i18n/en.json"), "{}");
    EXPECT_FALSE(fs::exists(config() / "i18n/back"));
    EXPECT_FALSE(fs::exists(config() / "i18n/up"));
}

TEST_F(ResetConfigTest, LogLinesOfASuccessfulReset) {
    const fs::path source = program() / "config";
    write_bytes(source / "llm.json", "[]");
    ::testing::internal::CaptureStdout();
    run("reset_config", Json::object());
    // The search stops at the first hit: _up_/config is tried and missed, config is found, and the
    // two candidates beside the parent never appear in the log.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "🔄 [RESET_CONFIG] 开始重置配置...\n"
              "📁 [RESET_CONFIG] 目标配置目录: " +
                  quoted_text(config().string()) +
                  "\n"
                  "📁 [RESET_CONFIG] 资源目录: " +
                  quoted_text(program().string()) +
                  "\n"
                  "🔍 [RESET_CONFIG] 尝试源目录: " +
                  quoted_text((program() / "_up_/config").string()) +
                  "\n"
                  "🔍 [RESET_CONFIG] 尝试源目录: " +
                  quoted_text(source.string()) +
                  "\n"
                  "✅ [RESET_CONFIG] 找到有效源目录: " +
                  quoted_text(source.string()) +
                  "\n"
                  "✅ [RESET_CONFIG] 复制成功: " +
                  quoted_text((source / "llm.json").string()) +
                  "\n"
                  "✅ [RESET_CONFIG] 重置完成: 成功 1, 失败 0\n");
}

class SettingsTest : public test::FilesTest {};

TEST_F(SettingsTest, SaveSetWritesPrettySortedJsonAndGetSetReadsIt) {
    // Without a settings file the answer is an empty object, not an error.
    EXPECT_EQ(run("get_set", Json::object()), ok_data("{}"));
    const std::string settings = (data_dir() / "config.json").string();
    EXPECT_EQ(run("save_set", {{"jsonStr", R"({"b":1,"a":{"d":"中","c":[]}})"}}),
              ok_data("{\"path\":" + write_string(settings) + "}"));
    // Keys are sorted at each level and indented by two spaces, while the empty array stays on one
    // line. The later get_set answers the same value in compact form.
    EXPECT_EQ(read_bytes(settings),
              "{\n  \"a\": {\n    \"c\": [],\n    \"d\": \"中\"\n  },\n  \"b\": 1\n}");
    EXPECT_EQ(run("get_set", Json::object()), ok_data(R"({"a":{"c":[],"d":"中"},"b":1})"));
    EXPECT_FALSE(fs::exists(config() / "config.json"));
}

TEST_F(SettingsTest, ReadAndParseFailures) {
    const fs::path settings = data_dir() / "config.json";
    struct Case {
        std::string content;
        std::string outcome_prefix;
    };
    // Only the start of a failure is compared, since the parser's own words follow it. The byte
    // 0xff is not UTF-8 and fails while the file is read, which gives a different message from
    // text that is read but does not parse.
    const std::vector<Case> cases = {
        {" [1,2] \n", ok_data("[1,2]")},
        {"{\"a\":1} x", R"(resolve {"err":"JSON解析错误: )"},
        {"", R"(resolve {"err":"JSON解析错误: )"},
        {"\"\xff\"", R"(resolve {"err":"读取配置失败: )"},
    };
    for (const Case& c : cases) {
        write_bytes(settings, c.content);
        EXPECT_TRUE(run("get_set", Json::object()).starts_with(c.outcome_prefix)) << c.content;
    }
}

TEST_F(SettingsTest, SaveSetRefusesTextThatIsNotJson) {
    write_bytes(data_dir() / "config.json", "{\"kept\":true}");
    EXPECT_TRUE(
        run("save_set", {{"jsonStr", "{oops"}}).starts_with(R"(resolve {"err":"JSON格式错误: )"));
    // The text is checked before the file is touched, so a refused save keeps the old settings.
    EXPECT_EQ(read_bytes(data_dir() / "config.json"), "{\"kept\":true}");
    fs::remove(data_dir() / "config.json");
    // A folder in the file's place makes the write itself fail. The text "1" is valid JSON, so the
    // command gets as far as writing.
    fs::create_directories(data_dir() / "config.json");
    EXPECT_EQ(run("save_set", {{"jsonStr", "1"}}), failed("保存配置失败: Is a directory"));
}

// A settings document nested far too deeply is refused whole, whether a page sends it or it is
// found in the file; it is never written, which would recurse as deeply as it nests.
TEST_F(SettingsTest, DeeplyNestedSettingsAreRefused) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    write_bytes(data_dir() / "config.json", "{\"kept\":true}");
    EXPECT_EQ(run("save_set", {{"jsonStr", deep}}),
              failed("JSON格式错误: nested deeper than 128 levels"));
    EXPECT_EQ(read_bytes(data_dir() / "config.json"), "{\"kept\":true}");
    write_bytes(data_dir() / "config.json", deep);
    // The same limit as for save_set, but the prefix tells a bad file from a bad text sent by a
    // page.
    EXPECT_EQ(run("get_set", Json::object()),
              failed("JSON解析错误: nested deeper than 128 levels"));
}

TEST_F(SettingsTest, FoldersOfTheUser) {
    EXPECT_EQ(run("get_app_dir", Json::object()),
              ok_data("{\"app_dir\":" + write_string(data_dir().string()) +
                      ",\"config_dir\":" + write_string(config().string()) + "}"));
    // The folder has to exist once the command has answered.
    EXPECT_TRUE(fs::is_directory(config()));
    EXPECT_EQ(run("get_desktop", Json::object()),
              ok_data("{\"path\":" + write_string((home() / "Desktop").string()) + "}"));
    // Without a home folder the desktop falls back to the current folder.
    env.unset("HOME");
    EXPECT_EQ(run("get_desktop", Json::object()), ok_data(R"({"path":"."})"));
}

}  // namespace
}  // namespace melodane
