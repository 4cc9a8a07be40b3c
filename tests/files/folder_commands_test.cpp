/*
 * Calls check_path, scan_dir and open_folder by name through the command table and mostly compares
 * the whole answer as text, so wording and key order count. The command tests first build files
 * under the fixture's temporary folder, then run a command and check its answer, the disk or both.
 * Expected scan entries mostly come from lstat on the same files, while the time test writes them
 * out by hand. For open_folder, a script takes the place of the system program, and the file it
 * leaves behind shows what was started and with which arguments.
 */
#include "files/folder_commands.h"
#include "platform/opener.h"
#include "tests/files/files_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace melodane {
namespace {

using test::failed;
using test::ok_data;
using test::write_bytes;

class FolderCommandsTest : public test::FilesTest {};

std::string check_path_answer(bool exists, const fs::path& path) {
    return ok_data(std::string("{\"exists\":") + (exists ? "true" : "false") +
                   ",\"path\":" + write_string(path.string()) + "}");
}

TEST_F(FolderCommandsTest, CheckPathMakesTheFolder) {
    write_bytes(work() / "file.txt", "x");
    struct Case {
        Json path;  // null: left out
        std::string outcome;
        fs::path made;
    };
    // A missing or empty path means the default save folder. Text that begins with "./" is
    // answered as a full path in the config folder, while "a/b/c" is answered as given and made
    // under the working folder that SetUp chose.
    const std::vector<Case> cases = {
        {nullptr, check_path_answer(true, save_dir()), save_dir()},
        {"", check_path_answer(true, save_dir()), save_dir()},
        {"./songs", check_path_answer(true, config() / "songs"), config() / "songs"},
        {"a/b/c", check_path_answer(true, "a/b/c"), work() / "a/b/c"},
        {"file.txt", check_path_answer(true, "file.txt"), work() / "file.txt"},
    };
    for (const Case& c : cases) {
        Json args = Json::object();
        if (!c.path.is_null()) args["path"] = c.path;
        EXPECT_EQ(run("check_path", args), c.outcome) << c.path;
        EXPECT_TRUE(fs::exists(c.made)) << c.made;
    }
    // A file already at the path counts as existing and must not be replaced by a folder.
    EXPECT_TRUE(fs::is_regular_file(work() / "file.txt"));
    // No folder can be made below a regular file. Just the start of the message is compared,
    // because the rest is not fixed here.
    EXPECT_TRUE(run("check_path", {{"path", "file.txt/sub"}})
                    .starts_with(R"(resolve {"err":"创建目录失败: )"));
    // The explicit length 3 keeps the NUL and the "y"; built from the literal alone, the string
    // would stop at "x".
    EXPECT_EQ(run("check_path", {{"path", std::string("x\0y", 3)}}),
              failed("创建目录失败: 路径含有 NUL 字符"));
    // A path cut off at its NUL would have left a folder named "x" here.
    EXPECT_FALSE(fs::exists(work() / "x"));
}

TEST(ExtensionFilter, PiecesAreTrimmedAndLowerCased) {
    using List = std::vector<std::string>;
    // Blank pieces between commas are dropped. A leading dot is kept, and since entries carry
    // "mp3" without one, the filter ".mp3" matches no file in the scan test below.
    EXPECT_EQ(parse_extension_list("MP3, wav ,,ogg"), (List{"mp3", "wav", "ogg"}));
    EXPECT_EQ(parse_extension_list(""), List{});
    EXPECT_EQ(parse_extension_list(" , ,"), List{});
    EXPECT_EQ(parse_extension_list(".mp3"), List{".mp3"});
}

// A file entry as scan_dir writes it, with the size and time of the file on disk.
Json file_record(const fs::path& folder, const std::string& folder_text, const std::string& name,
                 const std::string& ext) {
    // lstat describes the entry itself and not what a link points to. The files must exist before
    // this is called, or the size and time stay zero.
    struct stat info {};
    ::lstat((folder / name).c_str(), &info);
    return {{"ext", ext},           {"modified", info.st_mtim.tv_sec},
            {"name", name},         {"path", folder_text + "/" + name},
            {"size", info.st_size}, {"type", "file"}};
}

// Folders carry no extension, size or time, even when the name looks like a song, as with "z.mp3".
Json folder_record(const std::string& folder_text, const std::string& name) {
    return {{"name", name}, {"path", folder_text + "/" + name}, {"type", "folder"}};
}

// Byte order puts capitals before small letters, so "B" comes before "a", and "a.Mp3" comes before
// "ab" because "." is a lower byte than "b".
TEST_F(FolderCommandsTest, ScanDirListsFoldersFirstInByteOrder) {
    const fs::path dir = tmp / "scan";
    for (const std::string name : {"b", "B", "a", "ab"}) write_bytes(dir / name, name);
    write_bytes(dir / "a.Mp3", "123");
    write_bytes(dir / "b.WAV", "1");
    write_bytes(dir / "c.ogg", "12");
    fs::create_directories(dir / "z.mp3");
    fs::create_directories(dir / "Sub");
    const std::string text = dir.string();
    // Both folders lead every expected list, since the extension filter applies to files alone.
    // Calling this reads the disk, so the table below has to come after the files are written.
    auto files = [&](std::vector<std::pair<std::string, std::string>> names) {
        Json items = {folder_record(text, "Sub"), folder_record(text, "z.mp3")};
        for (const auto& [name, ext] : names) items.push_back(file_record(dir, text, name, ext));
        return ok_data(write_compact(Json{{"items", items}, {"path", text}}));
    };
    struct Case {
        Json extensions;  // null: left out
        std::string outcome;
    };
    // Leaving the filter out lists all files, but a filter with no usable piece lists none: "" and
    // " , " both give just the two folders.
    const std::vector<Case> cases = {
        {nullptr, files({{"B", ""},
                         {"a", ""},
                         {"a.Mp3", "mp3"},
                         {"ab", ""},
                         {"b", ""},
                         {"b.WAV", "wav"},
                         {"c.ogg", "ogg"}})},
        {"MP3, wav,,", files({{"a.Mp3", "mp3"}, {"b.WAV", "wav"}})},
        {"", files({})},
        {" , ", files({})},
        {".mp3", files({})},
    };
    for (const Case& c : cases) {
        Json args = {{"path", text}};
        if (!c.extensions.is_null()) args["extensions"] = c.extensions;
        EXPECT_EQ(run("scan_dir", args), c.outcome) << c.extensions;
    }
    // A folder text that ends with "/" gets no second one.
    const test::CallOutcome slash =
        test::call("scan_dir", {{"path", text + "/"}, {"extensions", "ogg"}});
    // Items 0 and 1 are the folders "Sub" and "z.mp3", so the one matching file is item 2.
    EXPECT_EQ(Json::parse(slash.text)["data"]["items"][2]["path"], text + "/c.ogg");
}

TEST_F(FolderCommandsTest, ScanDirTimesAreWholeSecondsSince1970) {
    const fs::path dir = work() / "times";
    write_bytes(dir / "new.mp3", "12345");
    write_bytes(dir / "old.mp3", "");
    // UTIME_OMIT leaves the access time alone. The first change time has 0.9 seconds on top and
    // must come out as 1700000000, not rounded up; the second lies one day before 1970 and must
    // come out as 0.
    const struct timespec recent[2] = {{0, UTIME_OMIT}, {1700000000, 900000000}};
    const struct timespec ancient[2] = {{0, UTIME_OMIT}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "new.mp3").c_str(), recent, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "old.mp3").c_str(), ancient, 0), 0);
    EXPECT_EQ(
        run("scan_dir", {{"path", "times"}}),
        ok_data(
            R"({"items":[)"
            R"({"ext":"mp3","modified":1700000000,"name":"new.mp3","path":"times/new.mp3","size":5,"type":"file"},)"
            R"({"ext":"mp3","modified":0,"name":"old.mp3","path":"times/old.mp3","size":0,"type":"file"}],)"
            R"("path":"times"})"));
}

TEST_F(FolderCommandsTest, ScanDirFailures) {
    write_bytes(work() / "file.txt", "x");
    fs::create_directories(work() / "empty");
    EXPECT_EQ(run("scan_dir", {{"path", "missing"}}), failed("目录不存在"));
    EXPECT_EQ(run("scan_dir", {{"path", "file.txt"}}), failed("路径不是目录"));
    // An empty folder is a success with an empty list, unlike a missing folder or a file.
    EXPECT_EQ(run("scan_dir", {{"path", "empty"}}), ok_data(R"({"items":[],"path":"empty"})"));
}

// Puts a stand-in xdg-open first on PATH that writes its arguments to a file.
class OpenFolderTest : public test::FilesTest {
  protected:
    void SetUp() override {
        FilesTest::SetUp();
        const fs::path bin = tmp / "bin";
        fs::create_directories(bin);
        // The script writes to a ".part" file and then renames it, so the record appears in one
        // step and a waiting test cannot read half of it.
        write_bytes(bin / "xdg-open",
                    "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record().string() +
                        ".part\"\n"
                        "mv \"" +
                        record().string() + ".part\" \"" + record().string() + "\"\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        // The old search path stays behind the new folder because the script itself still needs
        // mv.
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        m_opener = platform::make_system_opener();
        // The handle gets a plain pointer; m_opener owns the object and keeps it alive for the
        // whole test.
        app.opener = m_opener.get();
    }

    fs::path record() const { return tmp / "opened.txt"; }

    // What the stand-in was started with: the argument count, then each argument on a line.
    std::string recorded() const {
        // The script runs as a separate process, so its record may come after the answer. The wait
        // ends after about 5 seconds (500 times 10 ms); a record still missing then reads as empty
        // text and fails the comparison.
        for (int i = 0; i < 500 && !fs::exists(record()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return test::read_bytes(record());
    }

    AppHandle app;

  private:
    std::unique_ptr<platform::Opener> m_opener;
};

TEST_F(OpenFolderTest, StartsTheFileManagerWithTheCanonicalFolder) {
    fs::create_directories(config() / "my songs");
    EXPECT_EQ(run("open_folder", {{"path", "./my songs/../my songs"}}, app),
              R"(resolve {"err":"ok"})");
    // The count of 1 shows that the space in "my songs" did not split the path into two arguments,
    // and the ".." has been resolved.
    EXPECT_EQ(recorded(), "1\n" + (config() / "my songs").string() + "\n");
}

TEST_F(OpenFolderTest, AFileOpensTheFolderThatHoldsIt) {
    write_bytes(work() / "dir/song.mp3", "x");
    EXPECT_EQ(run("open_folder", {{"path", "dir/song.mp3"}}, app), R"(resolve {"err":"ok"})");
    EXPECT_EQ(recorded(), "1\n" + (work() / "dir").string() + "\n");
}

TEST_F(OpenFolderTest, AMissingFolderStartsNothing) {
    EXPECT_EQ(run("open_folder", {{"path", ""}}, app), failed("文件夹不存在"));
    EXPECT_EQ(run("open_folder", {{"path", "nowhere"}}, app), failed("文件夹不存在"));
    // A script started by mistake would need a moment to write its record, so checking at once
    // could miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(OpenFolderTest, AFailedStartIsOnlyLogged) {
    fs::create_directories(work() / "d");
    // The opener was made in SetUp, so this test relies on the program being looked up when the
    // folder is opened. The folder named here is never created, so there is nothing to find.
    env.set("PATH", (tmp / "empty-bin").string());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run("open_folder", {{"path", "d"}}, app), R"(resolve {"err":"ok"})");
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("❌ [OPEN_FOLDER] 打开失败: "), std::string::npos) << log;
}

}  // namespace
}  // namespace melodane
