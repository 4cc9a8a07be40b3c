/*
 * Exercises two folder commands: one lists the song, cover, lyrics and subtitle files in a folder,
 * the other writes timed words to lyrics.ass. The scan tests fill a temporary folder by name and
 * compare the complete answer, in which a kind that was not found is null. The subtitle tests
 * compare the written file byte for byte with a header plus Dialogue lines, and check what happens
 * when a folder stands in the way or the target folder is unusable.
 */
#include "media/mp4/media_io.h"
#include "media/mp4/scan_dir.h"
#include "media/video/subtitle.h"
#include "tests/media/standin_ffmpeg.h"

#include <gtest/gtest.h>

#include <fstream>

namespace melodane {
namespace {

namespace fs = std::filesystem;

TEST(CheckVideoFiles, FindsEachKindByItsExtension) {
    test::TempDir dir;
    const std::string d = dir.path().string() + "/";
    struct Case {
        const char* name;
        std::vector<std::string> files;
        VideoFiles expected;
    };
    // The expected values stand in the order audio, wav, cover, lyrics, ass. An MP3 takes the
    // audio slot while the WAV keeps its own; a WAV alone fills both. The name .mp3 has no
    // extension, so it finds nothing. The scan goes by names, which is why the folder dir.wav
    // counts as audio.
    const Case cases[] = {
        {"nothing", {"a.txt", "b.mp4", ".mp3", "noext"}, {}},
        {"MP3 wins over WAV", {"s.wav", "s.mp3"}, {d + "s.mp3", d + "s.wav", {}, {}, {}}},
        {"capitals",
         {"S.MP3", "C.JPG", "L.Lrc", "A.ASS"},
         {d + "S.MP3", {}, d + "C.JPG", d + "L.Lrc", d + "A.ASS"}},
        {"jpeg and a folder named like audio",
         {"c.jpeg", "dir.wav/"},
         {d + "dir.wav", d + "dir.wav", d + "c.jpeg", {}, {}}},
    };
    for (const Case& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        for (const std::string& f : c.files) {
            // A trailing slash in the table asks for a folder instead of a file.
            if (f.back() == '/') {
                fs::create_directory(dir / f);
            } else {
                std::ofstream(dir / f) << "x";
            }
        }
        EXPECT_EQ(test::call("check_video_files", {{"dirPath", dir.path().string()}}).summary(),
                  "resolve " + to_json(c.expected))
            << c.name;
    }
}

TEST(CheckVideoFiles, KeepsTheFolderTextAndAnswersNullsForAMissingFolder) {
    test::TempDir dir;
    std::ofstream(dir / "a.mp3") << "x";
    // The folder text is used as given: its slash is kept and no second one is added.
    EXPECT_EQ(scan_video_dir(dir.path().string() + "/").audio, dir.path().string() + "/a.mp3");
    testing::internal::CaptureStdout();
    // A missing folder is no error; the result is the same as for a folder without matching files.
    const VideoFiles none = scan_video_dir((dir / "missing").string());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(to_json(none),
              "{\"audio\":null,\"wav\":null,\"cover\":null,\"lyrics\":null,\"ass\":null}");
    EXPECT_EQ(log, "🎬 [ScanDir] 扫描目录: " + (dir / "missing").string() +
                       "\n🎬 [ScanDir] 结果: audio=false, lyrics=false\n");
    // Quotes and backslashes in a path are escaped in this form, and an absent file shows as None.
    EXPECT_EQ(
        debug_form(VideoFiles{"/a\"b\\c.mp3", {}, {}, {}, {}}),
        "VideoFiles { audio: Some(\"/a\\\"b\\\\c.mp3\"), wav: None, cover: None, lyrics: None, "
        "ass: None }");
}

// The file text for an empty word list, used as the start of the expected contents.
const std::string kHeaderOnly = ass_from_aligned_words({});

TEST(GenerateAssFromTiming, WritesLyricsAssAndAnswersItsPath) {
    test::TempDir dir;
    const std::string d = dir.path().string();
    // A word may be an object or an array in the order word, success, start, end, p_align. A word
    // with success false is still written, and the newline in "Hi\n" does not reach the file
    // twice.
    const Json words = Json::array({{{"word", "Hi\n"},
                                     {"success", false},
                                     {"start_s", 1},
                                     {"end_s", 2},
                                     {"p_align", 0.5},
                                     {"index", 7}},
                                    Json::array({"there", true, 2.0, 3.5, 0.9})});
    EXPECT_EQ(
        test::call("generate_ass_from_timing", {{"dirPath", d}, {"alignedWords", words}}).summary(),
        "resolve " + write_string(d + "/lyrics.ass"));
    // The \kf values are hundredths of a second: 1 to 2 s gives 100, and 2.0 to 3.5 s gives 150.
    EXPECT_EQ(read_file_bytes(d + "/lyrics.ass").value(),
              kHeaderOnly +
                  "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\kf100}Hi\n"
                  "Dialogue: 0,0:00:02.00,0:00:03.50,Default,,0,0,0,,{\\kf150}there\n");
    // A trailing separator gets no second one, and an existing file is replaced.
    EXPECT_EQ(test::call("generate_ass_from_timing",
                         {{"dirPath", d + "/"}, {"alignedWords", Json::array()}})
                  .summary(),
              "resolve " + write_string(d + "/lyrics.ass"));
    EXPECT_EQ(read_file_bytes(d + "/lyrics.ass").value(), kHeaderOnly);
    // The expected header comes from the code under test, so a changed header would go unnoticed
    // in the comparisons above; the fixed size catches a change in its length.
    EXPECT_EQ(kHeaderOnly.size(), 567u);
}

TEST(GenerateAssFromTiming, RemovesOnlyAnEmptyFolderOfTheSameName) {
    test::TempDir dir;
    const std::string d = dir.path().string();
    // An empty folder called lyrics.ass blocks the file name and is removed to make room.
    fs::create_directory(dir / "lyrics.ass");
    EXPECT_EQ(
        test::call("generate_ass_from_timing", {{"dirPath", d}, {"alignedWords", Json::array()}})
            .summary(),
        "resolve " + write_string(d + "/lyrics.ass"));
    EXPECT_TRUE(fs::is_regular_file(dir / "lyrics.ass"));

    fs::remove(dir / "lyrics.ass");
    // With something inside, the folder has to survive and the command rejects, so no user data is
    // deleted.
    fs::create_directories(dir / "lyrics.ass/keep");
    const test::CallOutcome kept =
        test::call("generate_ass_from_timing", {{"dirPath", d}, {"alignedWords", Json::array()}});
    EXPECT_EQ(kept.summary(), "reject 删除同名目录失败: Directory not empty");
    EXPECT_TRUE(fs::is_directory(dir / "lyrics.ass/keep"));
}

TEST(GenerateAssFromTiming, RejectsWithTheMessageAlone) {
    test::TempDir dir;
    std::ofstream(dir / "file") << "x";
    // An empty path counts as a missing folder, not as the current one. A plain file passes the
    // existence check and fails later, when lyrics.ass is to be written below it.
    const struct {
        std::string folder;
        std::string outcome;
    } cases[] = {
        {"", "reject 目录不存在: "},
        {(dir / "missing").string(), "reject 目录不存在: " + (dir / "missing").string()},
        {(dir / "file").string(), "reject 写入 ASS 失败: Not a directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::call("generate_ass_from_timing",
                             {{"dirPath", c.folder}, {"alignedWords", Json::array()}})
                      .summary(),
                  c.outcome);
    }
    // The command does not create the folder it was asked to write into.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace melodane
