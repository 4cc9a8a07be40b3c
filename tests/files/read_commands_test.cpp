/*
 * Checks the commands that read files, along with the MIME table and the hash command, by
 * comparing complete answers. The fixture tests first lay out files, folders or links, then send a
 * command by name with JSON arguments through run, and match the text against what ok_data or
 * failed builds. Two folders matter throughout: file_open looks for a relative name under
 * config(), while the other commands take a bare name from work(). The MIME and hash tests touch
 * no files and so need no fixture.
 */
#include "files/read_commands.h"
#include "tests/files/files_fixture.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace melodane {
namespace {

using test::failed;
using test::ok_data;
using test::write_bytes;

class ReadCommandsTest : public test::FilesTest {};

TEST(MimeTypes, ByExtensionWithoutRegardToCase) {
    // What follows the last dot decides, so "x.tar.png" is a PNG and "a.png.bak" is unknown. A dot
    // that opens the name starts no extension: ".png" gets the fallback type, yet ".hidden.png"
    // has a second dot and is a PNG.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.webm", "video/webm"},
        {"a.MP4", "video/mp4"},
        {"a.webp", "image/webp"},
        {"a.gif", "image/gif"},
        {"a.png", "image/png"},
        {"a.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.flac", "audio/flac"},
        {"a.ogg", "audio/ogg"},
        {"a.wav", "audio/wav"},
        {"a.Mp3", "audio/mpeg"},
        {"x.tar.png", "image/png"},
        {".hidden.png", "image/png"},
        {"a.txt", "application/octet-stream"},
        {"noext", "application/octet-stream"},
        {".png", "application/octet-stream"},
        {"a.", "application/octet-stream"},
        {"a.png.bak", "application/octet-stream"},
    };
    for (const auto& [name, mime] : cases) EXPECT_EQ(mime_for_extension(name), mime) << name;
}

TEST(Hash, Sha256OfTheUtf8Bytes) {
    // The empty text is hashed like any other and is no error. The Chinese sample pins the digest
    // to the UTF-8 bytes, since another encoding of the same characters would give another digest.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"中文", "72726d8818f693066ceb69afa364218b692e62ea92b385782363780f47529c21"},
    };
    for (const auto& [data, digest] : cases) {
        // The digest is expected twice in the answer, inside "data" and again beside it, so
        // dropping either copy fails here.
        EXPECT_EQ(test::call("hash", {{"data", data}}).summary(),
                  "resolve {\"err\":\"ok\",\"data\":{\"hash\":\"" + digest + "\"},\"hash\":\"" +
                      digest + "\"}")
            << data;
    }
}

TEST_F(ReadCommandsTest, FileOpenFindsConfigurationFilesWhateverThePrefix) {
    write_bytes(config() / "i18n/zh-CN.json", "{\"k\":\"中文\"}");
    // The four spellings must reach the same file: a leading "./config/", "./config\" or "config/"
    // is taken off before the rest is looked up under config(). The answer carries the file's text
    // as one JSON string, with its quotes escaped, and not as a parsed object.
    for (const std::string file : {"./config/i18n/zh-CN.json", "./config\\i18n/zh-CN.json",
                                   "config/i18n/zh-CN.json", "i18n/zh-CN.json"}) {
        EXPECT_EQ(run("file_open", {{"file", file}}), ok_data(R"("{\"k\":\"中文\"}")")) << file;
    }
    // An absolute path is used as it stands and is not placed under config().
    write_bytes(tmp / "abs.txt", "absolute");
    EXPECT_EQ(run("file_open", {{"file", (tmp / "abs.txt").string()}}), ok_data(R"("absolute")"));
}

TEST_F(ReadCommandsTest, ReadFailuresAreAnswered) {
    // The bytes FF and FE occur nowhere in valid UTF-8, so this file can be opened but not
    // returned as text.
    write_bytes(work() / "bad.txt", "ok\xff\xfe");
    write_bytes(work() / "good.txt", "");
    fs::create_directories(work() / "folder");
    // The backslash stays part of the file name here, and the message quotes the resolved path
    // below config(), not the argument as sent.
    const std::string missing_quoted = quoted_text((config() / "no\\such.json").string());
    struct Case {
        std::string command;
        Json args;
        std::string outcome;
    };
    // An empty name for file_open resolves to a folder, hence the directory error. The ten-byte
    // path is "good.txt", a NUL and "x": cut at the NUL it would name the existing good.txt and
    // succeed, so the expected failure shows that the whole string counts. An empty file is a
    // success with empty text.
    const std::vector<Case> cases = {
        {"file_open", {{"file", "no\\such.json"}}, failed("文件不存在: " + missing_quoted)},
        {"file_open", {{"file", ""}}, failed("读取文件失败: Is a directory")},
        {"read_file_as_text", {{"path", "missing.txt"}}, failed("文件不存在")},
        {"read_file_as_text",
         {{"path", "bad.txt"}},
         failed("读取文件失败: stream did not contain valid UTF-8")},
        {"read_file_as_text", {{"path", "folder"}}, failed("读取文件失败: Is a directory")},
        {"read_file_as_text", {{"path", std::string("good.txt\0x", 10)}}, failed("文件不存在")},
        {"read_file_as_text", {{"path", "good.txt"}}, ok_data(R"("")")},
        {"read_file_as_url", {{"path", "missing.png"}}, failed("文件不存在")},
        {"read_file_as_url", {{"path", "folder"}}, failed("读取文件失败: Is a directory")},
        {"convert_file_url", {{"filePath", "missing.png"}}, failed("文件不存在")},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.command, c.args), c.outcome) << c.args.dump();
}

// A device never ends and a FIFO never answers; both are refused at once rather than read
// without bound or waited for.
TEST_F(ReadCommandsTest, OnlyRegularFilesAreRead) {
    // This must succeed before going on, because without the FIFO the commands would answer that
    // the file is missing and the test would say nothing about file kinds.
    ASSERT_EQ(::mkfifo((work() / "pipe").c_str(), 0600), 0);
    const std::string refused = failed("读取文件失败: Not a regular file");
    for (const std::string& path : {std::string("/dev/zero"), (work() / "pipe").string()}) {
        EXPECT_EQ(run("read_file_as_text", {{"path", path}}), refused) << path;
        EXPECT_EQ(run("read_file_as_url", {{"path", path}}), refused) << path;
        EXPECT_EQ(run("file_open", {{"file", path}}), refused) << path;
    }
}

TEST_F(ReadCommandsTest, ReadFileAsUrlMakesADataAddress) {
    // The length is given because the data ends in a NUL, which a plain literal would lose. FF D8
    // FF encodes to "/9j/" and the lone 00 to "AA==", so the last byte shows in the expected
    // address.
    write_bytes(work() / "cover.JPG", std::string("\xff\xd8\xff\0", 4));
    write_bytes(work() / "blob", "hello");
    EXPECT_EQ(run("read_file_as_url", {{"path", "cover.JPG"}}),
              ok_data(R"("data:image/jpeg;base64,/9j/AA==")"));
    EXPECT_EQ(run("read_file_as_url", {{"path", "blob"}}),
              ok_data(R"("data:application/octet-stream;base64,aGVsbG8=")"));
}

TEST_F(ReadCommandsTest, CheckFileExistsSeesFilesAndFolders) {
    write_bytes(work() / "f.txt", "x");
    fs::create_directories(work() / "d");
    // The link's target does not exist. The check follows links, so a dangling one counts as
    // absent although its entry is in the folder.
    fs::create_symlink(work() / "gone", work() / "dangling");
    // The last path is "f.txt" with a NUL as its sixth byte; it must not be shortened to the file
    // that exists.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"f.txt", true}, {"d", true},         {"nothing", false},
        {"", false},     {"dangling", false}, {std::string("f.txt\0", 6), false},
    };
    for (const auto& [path, exists] : cases) {
        EXPECT_EQ(run("check_file_exists", {{"path", path}}),
                  ok_data(exists ? R"({"exists":true})" : R"({"exists":false})"))
            << path;
    }
}

TEST_F(ReadCommandsTest, ConvertFileUrlKeepsThePathUnencoded) {
    // A space and '#' would be changed by URL encoding, so this name shows that the path is put
    // after "/__asset/" as it is, with only JSON escaping applied.
    write_bytes(config() / "a b#.png", "x");
    write_bytes(work() / "here.png", "x");
    EXPECT_EQ(
        run("convert_file_url", {{"filePath", "./config/a b#.png"}}),
        ok_data("{\"url\":" + write_string("/__asset/" + (config() / "a b#.png").string()) + "}"));
    // A bare name is taken from the working folder, not from the configuration folder.
    EXPECT_EQ(run("convert_file_url", {{"filePath", "here.png"}}),
              ok_data(R"({"url":"/__asset/here.png"})"));
}

TEST_F(ReadCommandsTest, LogLinesOfFileOpen) {
    // Two bytes of content give the size of 2 in the last log line. The first line shows the
    // argument as sent, the second the quoted path it resolved to.
    write_bytes(config() / "llm.json", "[]");
    const std::string path = quoted_text((config() / "llm.json").string());
    ::testing::internal::CaptureStdout();
    run("file_open", {{"file", "config/llm.json"}});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "🔍 [FILE_OPEN] 打开文件: config/llm.json\n"
              "🔍 [FILE_OPEN] 解析后的路径: " +
                  path +
                  "\n"
                  "✅ [FILE_OPEN] 读取成功，大小: 2 字节\n");
}

}  // namespace
}  // namespace melodane
