/*
 * Checks data_save, text_save and json_save through their answers, the bytes left on disk and
 * their log lines. Each save picks a folder from its path argument, checks the file name, creates
 * the folder and puts the file in place; the tests stop it at different steps and look for what
 * was left behind. The commands differ in their path rules, and json_save also appends ".json" to
 * the name. Relative folders are resolved below work(), while an empty path stands for save_dir()
 * or, for json_save, config().
 */
#include "tests/files/files_fixture.h"

namespace fs = std::filesystem;

namespace melodane {
namespace {

using test::failed;
using test::ok_path;
using test::read_bytes;

class SaveCommandsTest : public test::FilesTest {};

TEST_F(SaveCommandsTest, DataSaveAcceptsOnlyCanonicalBase64) {
    struct Case {
        std::string data;
        std::string error;  // empty: saved
        std::string bytes;
    };
    // Symbols are reported by byte value and zero-based offset: the line feed is 10, ':' is 58 and
    // '-' is 45. In "aGVsbG9=" the '9' (byte 57) stands for 61, binary 111101; with one '=' the
    // low two bits of that symbol carry no data and must be zero, as they are in '8', which stands
    // for 60. Empty input is valid and saves an empty file.
    const std::vector<Case> cases = {
        {"aGVsbG8=", "", "hello"},
        {"", "", ""},
        {"AAEC/w==", "", std::string("\0\1\2\xff", 4)},
        {"aGVsbG8", "Base64 解码失败: Invalid padding", ""},
        {"aGVs\nbG8=", "Base64 解码失败: Invalid symbol 10, offset 4.", ""},
        {"data:text/plain;base64,aGVsbG8=", "Base64 解码失败: Invalid symbol 58, offset 4.", ""},
        {"aGVsbG9=", "Base64 解码失败: Invalid last symbol 57, offset 6.", ""},
        {"aGVsbG8-", "Base64 解码失败: Invalid symbol 45, offset 7.", ""},
    };
    for (const Case& c : cases) {
        const fs::path file = save_dir() / "out.bin";
        // Every case uses the same name, so a file left by an earlier success would hide a refused
        // save that still wrote something.
        fs::remove(file);
        const std::string outcome = run("data_save", {{"data", c.data}, {"filename", "out.bin"}});
        if (c.error.empty()) {
            EXPECT_EQ(outcome, ok_path(file)) << c.data;
            EXPECT_EQ(read_bytes(file), c.bytes) << c.data;
        } else {
            EXPECT_EQ(outcome, failed(c.error)) << c.data;
            EXPECT_FALSE(fs::exists(file)) << c.data;
        }
    }
    // A refused decode creates no folder either.
    EXPECT_FALSE(fs::exists(tmp / "never"));
    // "aGk" lacks its padding, so decoding fails. The folder must still be absent afterwards,
    // which means that decoding comes before folder creation.
    run("data_save", {{"data", "aGk"}, {"path", (tmp / "never").string()}, {"filename", "x"}});
    EXPECT_FALSE(fs::exists(tmp / "never"));
}

TEST_F(SaveCommandsTest, FoldersFollowEachCommandsPathRule) {
    struct Case {
        std::string command;
        Json path;        // null: left out
        fs::path folder;  // relative ones stay relative, below the working folder
    };
    // The same path can lead to different places. "./clips" goes below config() for data_save, but
    // "./lyrics" stays relative to the working folder for text_save. For json_save the bare word
    // "config" is config() itself, while "./config" is a folder named config inside it. A path
    // without "./", such as "plain", stays relative.
    const std::vector<Case> cases = {
        {"data_save", nullptr, save_dir()},
        {"data_save", "", save_dir()},
        {"data_save", ".", "."},
        {"data_save", "./clips", config() / "clips"},
        {"data_save", (tmp / "abs/a").string(), tmp / "abs/a"},
        {"text_save", "", save_dir()},
        {"text_save", "./lyrics", "./lyrics"},
        {"text_save", "sub/dir", "sub/dir"},
        {"json_save", "", config()},
        {"json_save", "config", config()},
        {"json_save", "./config", config() / "config"},
        {"json_save", "./presets", config() / "presets"},
        {"json_save", "plain", "plain"},
    };
    for (const Case& c : cases) {
        Json args = {{"filename", "f.txt"}};
        // json_save takes a JSON value, the other two take a string. The empty string also passes
        // as Base64, so no case fails before its folder is chosen.
        args["data"] = c.command == "json_save" ? Json::array() : Json("");
        if (!c.path.is_null()) args["path"] = c.path;
        const fs::path expected = c.folder / (c.command == "json_save" ? "f.txt.json" : "f.txt");
        EXPECT_EQ(run(c.command, args), ok_path(expected)) << c.command << " " << c.path;
        // Joining with an absolute path yields that path alone, so this one expression serves both
        // the absolute folders and those relative to work().
        EXPECT_TRUE(fs::is_regular_file(work() / expected)) << expected;
    }
}

TEST_F(SaveCommandsTest, TextSaveWritesTheBytesAsSent) {
    // The text mixes a CRLF, a byte order mark in the middle and a plain LF. Any newline
    // conversion or stripping of the mark would change the bytes compared below.
    const std::string text = "第一行\r\n\xEF\xBB\xBFsecond\n";
    EXPECT_EQ(run("text_save", {{"data", text}, {"path", ""}, {"filename", "歌词.txt"}}),
              ok_path(save_dir() / "歌词.txt"));
    EXPECT_EQ(read_bytes(save_dir() / "歌词.txt"), text);
}

TEST_F(SaveCommandsTest, JsonSaveWritesPrettyJsonWithSortedKeys) {
    // Keys are given out of order at two levels to show the sorting, while the array keeps its
    // order. The expected text also fixes a two-space indent, empty containers on one line, "é"
    // left unescaped and no newline at the end. The name already ends in ".json" and still gets a
    // second one.
    const Json value =
        Json::parse(R"({"b":[1,2.5,{"y":null,"x":"é"}],"a":{"d":[],"c":{}},"e":true})");
    EXPECT_EQ(run("json_save", {{"data", value}, {"path", "config"}, {"filename", "llm.json"}}),
              ok_path(config() / "llm.json.json"));
    EXPECT_EQ(read_bytes(config() / "llm.json.json"),
              "{\n"
              "  \"a\": {\n"
              "    \"c\": {},\n"
              "    \"d\": []\n"
              "  },\n"
              "  \"b\": [\n"
              "    1,\n"
              "    2.5,\n"
              "    {\n"
              "      \"x\": \"é\",\n"
              "      \"y\": null\n"
              "    }\n"
              "  ],\n"
              "  \"e\": true\n"
              "}");
}

TEST_F(SaveCommandsTest, SaveReplacesAnExistingFileInPlace) {
    // The old content is longer than the new, so writing over it without dropping the rest would
    // leave a tail that the comparison catches.
    test::write_bytes(save_dir() / "a.txt", "a much longer old content");
    run("text_save", {{"data", "new"}, {"path", ""}, {"filename", "a.txt"}});
    EXPECT_EQ(read_bytes(save_dir() / "a.txt"), "new");
}

// Looks for an entry whose name starts with ".melodane-", the prefix of the scratch files,
// directly in the folder and not below it. The folder must exist, as the iterator throws
// otherwise.
bool holds_scratch_file(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".melodane-")) return true;
    }
    return false;
}

// A link planted at the file's name is replaced by the saved file, never written through, and a
// save that fails leaves no scratch file behind.
TEST_F(SaveCommandsTest, ALinkAtTheNameIsReplacedNotFollowed) {
    const fs::path outside = tmp / "outside.txt";
    struct Case {
        std::string command;
        Json args;
        fs::path file;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"data_save", {{"data", "aGk="}, {"filename", "d.bin"}}, save_dir() / "d.bin", "hi"},
        {"text_save",
         {{"data", "hi"}, {"path", ""}, {"filename", "t.txt"}},
         save_dir() / "t.txt",
         "hi"},
        {"json_save", {{"data", 1}, {"path", ""}, {"filename", "j"}}, config() / "j.json", "1"},
    };
    // Both folders have to exist before the first command runs, because the links are placed in
    // them beforehand.
    fs::create_directories(save_dir());
    fs::create_directories(config());
    for (const Case& c : cases) {
        // Rewritten for each case, so that damage done by one command is not reported again for
        // the next.
        test::write_bytes(outside, "kept");
        fs::create_symlink(outside, c.file);
        EXPECT_EQ(run(c.command, c.args), ok_path(c.file)) << c.command;
        EXPECT_EQ(read_bytes(outside), "kept") << c.command;
        // is_symlink looks at the entry itself. Reading the file alone would not do, since a link
        // whose target had been overwritten would show the same bytes.
        EXPECT_FALSE(fs::is_symlink(c.file)) << c.command;
        EXPECT_EQ(read_bytes(c.file), c.bytes) << c.command;
    }
    // A folder under the wanted name makes the save fail while writing. The two scans below
    // therefore cover this failure as well as the successful saves above.
    fs::create_directories(save_dir() / "taken.txt");
    EXPECT_EQ(run("text_save", {{"data", "x"}, {"path", ""}, {"filename", "taken.txt"}}),
              failed("写入文件失败: Is a directory"));
    EXPECT_FALSE(holds_scratch_file(save_dir()));
    EXPECT_FALSE(holds_scratch_file(config()));
}

// An empty name would name the folder itself; json_save adds ".json" to every name, so an empty
// one still names a file of its own there.
TEST_F(SaveCommandsTest, FileNamesThatLeaveTheFolderAreRefused) {
    // A name must be one plain component: separators of both kinds, "." and "..", absolute paths
    // and a NUL are all refused. The NUL name is built with its length of 3 so that the "b" after
    // it is kept.
    const std::vector<std::string> names = {
        "../escape.txt",        "sub/x.txt", "a\\b.txt", ".", "..", "/etc/passwd",
        std::string("a\0b", 3), ""};
    for (const std::string& name : names) {
        const std::string why = "写入文件失败: 文件名不合法: " + quoted_text(name);
        EXPECT_EQ(run("text_save", {{"data", "x"}, {"path", ""}, {"filename", name}}), failed(why))
            << name;
        EXPECT_EQ(run("data_save", {{"data", "eA=="}, {"filename", name}}), failed(why)) << name;
        if (name.empty()) continue;
        EXPECT_EQ(run("json_save", {{"data", 1}, {"path", ""}, {"filename", name}}), failed(why))
            << name;
    }
    EXPECT_FALSE(fs::exists(tmp / "escape.txt"));
    // No save folder exists after all these refusals, so the name is checked before the folder is
    // created.
    EXPECT_FALSE(fs::exists(save_dir()));
    EXPECT_EQ(run("json_save", {{"data", 1}, {"path", ""}, {"filename", ""}}),
              ok_path(config() / ".json"));
}

TEST_F(SaveCommandsTest, FailuresNameTheirStep) {
    // A regular file cannot serve as a folder, neither as the target itself ("blocker") nor as the
    // parent of one ("blocker/sub"), so both cases stop at folder creation.
    test::write_bytes(work() / "blocker", "a file where a folder should be");
    fs::create_directories(save_dir() / "taken.txt");
    struct Case {
        std::string command;
        Json args;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"text_save",
         {{"data", "x"}, {"path", "blocker/sub"}, {"filename", "a.txt"}},
         "创建目录失败: "},
        {"data_save", {{"data", "eA=="}, {"path", "blocker"}, {"filename", "a"}}, "创建目录失败: "},
        {"text_save",
         {{"data", "x"}, {"path", std::string("pa\0th", 5)}, {"filename", "a"}},
         "创建目录失败: "},
        {"text_save", {{"data", "x"}, {"path", ""}, {"filename", "taken.txt"}}, "写入文件失败: "},
        {"json_save", {{"data", "x"}, {"path", ""}, {"filename", "cfg"}}, "写入文件失败: "},
    };
    // json_save turns the name "cfg" into "cfg.json", so the folder needs the full name to get in
    // the way.
    fs::create_directories(config() / "cfg.json");
    for (const Case& c : cases) {
        const test::CallOutcome outcome = test::call(c.command, c.args);
        ASSERT_FALSE(outcome.rejected);
        const Json answer = Json::parse(outcome.text);
        // A failure answer holds "err" and nothing else. Only the start of its text is compared,
        // since that part names the failed step and the rest describes the cause.
        ASSERT_EQ(answer.size(), 1u) << outcome.text;
        EXPECT_TRUE(answer["err"].get<std::string>().starts_with(c.prefix)) << outcome.text;
    }
    // The path "pa", NUL, "th" must fail whole; cut at the NUL it would have created this folder.
    EXPECT_FALSE(fs::exists(work() / "pa"));
}

TEST_F(SaveCommandsTest, LogLinesTellEachStep) {
    ::testing::internal::CaptureStdout();
    // The log shows the data as compact JSON, although the file itself is written indented. The
    // name is logged as sent, and ".json" first appears in the full path.
    run("json_save", {{"data", {{"k", "中"}}}, {"path", "config"}, {"filename", "x"}});
    const std::string file = quoted_text((config() / "x.json").string());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "🔍 [JSON_SAVE] 保存 JSON 数据\n"
              "🔍 [JSON_SAVE] 数据: {\"k\":\"中\"}\n"
              "🔍 [JSON_SAVE] 路径: config\n"
              "🔍 [JSON_SAVE] 文件名: x\n"
              "🔍 [JSON_SAVE] 保存目录: " +
                  quoted_text(config().string()) +
                  "\n"
                  "🔍 [JSON_SAVE] 完整路径: " +
                  file +
                  "\n"
                  "✅ [JSON_SAVE] 保存成功: " +
                  file + "\n");

    ::testing::internal::CaptureStdout();
    // The logged size counts the characters of the Base64 text, 3 for "aGk", and not decoded
    // bytes. A path left out is logged as None, and no folder line appears because decoding fails
    // first.
    run("data_save", {{"data", "aGk"}, {"filename", "x"}});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "🔍 [DATA_SAVE] 保存数据到文件\n"
              "🔍 [DATA_SAVE] 数据大小: 3 字节\n"
              "🔍 [DATA_SAVE] 路径: None\n"
              "🔍 [DATA_SAVE] 文件名: x\n"
              "❌ [DATA_SAVE] Base64 解码失败: Invalid padding\n");
}

}  // namespace
}  // namespace melodane
