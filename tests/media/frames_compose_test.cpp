#include "base/base64.h"
#include "media/mp4/compose.h"
#include "media/mp4/frames.h"
#include "tests/media/long_titles.h"
#include "tests/media/standin_ffmpeg.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace melodane {
namespace {

namespace fs = std::filesystem;

// The length is given because the fifth byte is NUL, where construction from a plain C string
// would stop. Twelve bytes also encode to exactly 16 base64 characters without padding, which the
// cut payload below relies on.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", 12);
// Twelve bytes like the JPEG, so the logged sizes are equal and just the type tells the two apart.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0D", 12);

// Reads the file in one go, sized beforehand and in binary mode, so NUL bytes and line ends
// compare exactly. fs::file_size throws when the path does not exist, which fails the calling
// test.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    bytes.resize(fs::file_size(path));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Returns the names of files and folders alike. The iterator gives entries in no specified order,
// so they are sorted by bytes and can be compared with a literal list.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Each case is one frame of a single batch, so a bad frame must be skipped without stopping those
// after it. The first two cases declare the wrong picture type on purpose: the bytes decide.
// "/9j/" decodes to just the three bytes FF D8 FF, too few to be accepted. The cut payload has 16
// + 2 = 18 characters, which is not a multiple of four, and so fails to decode. The last case
// shows that whatever follows the comma is taken, even without a "base64" marker.
TEST(SaveVideoFrames, TakesThePayloadAndTellsThePictureByItsBytes) {
    test::TempDir dir;
    const struct {
        std::string frame;
        std::string stored;  // empty: skipped
    } cases[] = {
        {"data:image/png;base64," + base64_encode(kJpeg), kJpeg},
        {"data:image/jpeg;base64," + base64_encode(kPng), kPng},
        {base64_encode(kPng), kPng},
        {base64_encode(kJpeg), kJpeg},
        {"data:image/webp;base64,AAAA", ""},
        {"/9j/", ""},
        {"data:image/jpeg;base64," + base64_encode(kJpeg + "x").substr(0, 16) + "==", ""},
        {"data:image/jpeg;base64, " + base64_encode(kJpeg), ""},
        {"data:image/weird;x," + base64_encode(kJpeg), kJpeg},
    };
    std::vector<std::string> frames;
    for (const auto& c : cases) frames.push_back(c.frame);
    testing::internal::CaptureStdout();
    // Goes through the command by name, so the JSON argument names and the form of the answer are
    // covered as well as the saving itself.
    const std::string answer =
        test::call("save_video_frames",
                   {{"dirPath", dir.path().string()}, {"batchIndex", 3}, {"frames", frames}})
            .summary();
    const std::string log = testing::internal::GetCapturedStdout();
    // Cases 0, 1, 2, 3 and 8 are stored, which makes five.
    EXPECT_EQ(answer, "resolve {\"err\":\"ok\",\"saved\":5}");
    // A frame's number is batchIndex * 100 plus its position in the batch, so batch 3 starts at
    // 300. Skipped frames keep their number: case 8 is stored as frame_00308.jpg, not as
    // frame_00304.jpg. PNG data gets the .jpg ending too.
    for (size_t p = 0; p < std::size(cases); ++p) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%05zu.jpg", 300 + p);
        const fs::path path = dir / "frames" / name;
        if (cases[p].stored.empty()) {
            EXPECT_FALSE(fs::exists(path)) << p;
        } else {
            EXPECT_EQ(file_bytes(path), cases[p].stored) << p;
        }
    }
    // "AAAA" decodes to three zero bytes, yet four are logged: the missing one is shown as 00. The
    // next line shows the same for FF D8 FF.
    EXPECT_NE(log.find("帧 304 数据无效, 前4字节: 00 00 00 00\n"), std::string::npos) << log;
    EXPECT_NE(log.find("帧 305 数据无效, 前4字节: FF D8 FF 00\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Base64 解码失败, 帧 306\n"), std::string::npos) << log;
    EXPECT_NE(log.find("保存帧: frame_00300.jpg, 大小: 12 bytes, 类型: JPEG\n"), std::string::npos);
    EXPECT_NE(log.find("保存帧: frame_00301.jpg, 大小: 12 bytes, 类型: PNG\n"), std::string::npos);
    // The count never reaches the batch size, so no third line.
    EXPECT_EQ(log.find("保存帧: frame_00302"), std::string::npos);
    EXPECT_NE(log.find("批次 3 完成，保存 5 / 9 帧\n🎬 [SaveFrames] 目录中总文件数: 5\n"),
              std::string::npos);
}

// Batches are spaced 100 numbers apart whatever their length. The 150 frames of batch 0 therefore
// reach into the range of batch 1, whose single frame replaces number 100.
TEST(SaveVideoFrames, NumbersFramesByBatchAndOverwrites) {
    test::TempDir dir;
    const std::string folder = dir.path().string();
    const std::vector<std::string> batch(150, base64_encode(kJpeg));
    EXPECT_EQ(save_video_frames_impl(folder, 0, batch).saved, 150u);
    EXPECT_EQ(save_video_frames_impl(folder, 1, {base64_encode(kPng)}).saved, 1u);
    // 1000 * 100 = 100000 needs six digits: the five in the name are a minimum width, not a limit.
    EXPECT_EQ(save_video_frames_impl(folder, 1000, {base64_encode(kJpeg)}).saved, 1u);
    const std::vector<std::string> names = names_in(dir / "frames");
    // 150 names from batch 0 plus frame_100000.jpg; the frame of batch 1 adds none, as it
    // overwrote one.
    ASSERT_EQ(names.size(), 151u);
    EXPECT_EQ(names.front(), "frame_00000.jpg");
    EXPECT_EQ(names[149], "frame_00149.jpg");
    // Sorted by bytes, "frame_1..." comes after all names starting "frame_0", so the six-digit
    // name is last here.
    EXPECT_EQ(names.back(), "frame_100000.jpg");
    EXPECT_EQ(file_bytes(dir / "frames/frame_00100.jpg"), kPng);
    // Has to stay the last call, because an empty batch 0 still clears the frames that the checks
    // above read.
    EXPECT_EQ(to_json(save_video_frames_impl(folder, 0, {})), "{\"err\":\"ok\",\"saved\":0}");
}

// Two obstacles with different answers. A plain file called "frames" makes the individual writes
// fail, which still answers "ok" with a count of 0. A plain file further up the path keeps the
// folder from being made, and that is reported as an error.
TEST(SaveVideoFrames, AnswersOkWithNothingSavedWhenFramesIsAFile) {
    test::TempDir dir;
    std::ofstream(dir / "frames") << "x";
    EXPECT_EQ(to_json(save_video_frames_impl(dir.path().string(), 0, {base64_encode(kJpeg)})),
              "{\"err\":\"ok\",\"saved\":0}");
    std::ofstream(dir / "file") << "x";
    const SaveFramesResult blocked =
        save_video_frames_impl((dir / "file/song").string(), 0, {base64_encode(kJpeg)});
    // Only the start is compared, since the rest of the message is the reason for the failure.
    EXPECT_EQ(blocked.err.rfind("创建帧目录失败: ", 0), 0u) << blocked.err;
    EXPECT_EQ(blocked.saved, 0u);
}

// Batch 0 starts a new export: the frames an earlier export left go, so that a video never holds
// frames of another run; nothing else in the folder is touched.
TEST(SaveVideoFrames, BatchZeroClearsTheFramesOfAnEarlierExport) {
    // Near misses of the frame name pattern: a further ending, no digits, a letter before the
    // digit, another extension. The last name does fit the pattern, but is created below as a
    // folder, and folders are not cleared.
    const std::vector<std::string> kept{"Thumbs.db",    "frame_00001.jpg.bak", "frame_.jpg",
                                        "frame_x1.jpg", "frame_00003.png",     "frame_00009.jpg"};
    // Four of the old files have names of the form "frame_", digits, ".jpg", however many digits
    // there are; that is the 4 in the cleared line. The later batch leaves those four and adds
    // frame_00100.jpg, so five remain besides the kept entries.
    const struct {
        const char* name;
        uint64_t batch;
        std::vector<std::string> frames;
        std::vector<std::string> left;  // besides the kept entries
        const char* cleared_line;       // nullptr: none
        std::string answer;
    } cases[] = {
        {"batch 0 with one frame",
         0,
         {base64_encode(kJpeg)},
         {"frame_00000.jpg"},
         "清除旧帧: 4 个",
         "{\"err\":\"ok\",\"saved\":1}"},
        {"an empty batch 0 after a stopped export",
         0,
         {},
         {},
         "清除旧帧: 4 个",
         "{\"err\":\"ok\",\"saved\":0}"},
        {"a later batch",
         1,
         {base64_encode(kJpeg)},
         {"frame_00000.jpg", "frame_00100.jpg", "frame_00149.jpg", "frame_1.jpg",
          "frame_100000.jpg"},
         nullptr,
         "{\"err\":\"ok\",\"saved\":1}"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // Creates the frames folder as well, which the files written next need.
        fs::create_directories(dir / "frames/frame_00009.jpg");
        for (const char* name :
             {"frame_00000.jpg", "frame_00149.jpg", "frame_1.jpg", "frame_100000.jpg", "Thumbs.db",
              "frame_00001.jpg.bak", "frame_.jpg", "frame_x1.jpg", "frame_00003.png"}) {
            std::ofstream(dir / "frames" / name) << "old";
        }
        testing::internal::CaptureStdout();
        const std::string answer =
            to_json(save_video_frames_impl(dir.path().string(), c.batch, c.frames));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(answer, c.answer) << c.name;
        // Both lists are sorted the same way, so an entry wrongly removed and one wrongly left
        // both show up as a difference.
        std::vector<std::string> expected = kept;
        expected.insert(expected.end(), c.left.begin(), c.left.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dir / "frames"), expected) << c.name;
        if (c.cleared_line != nullptr) {
            EXPECT_NE(log.find(std::string("🎬 [SaveFrames] ") + c.cleared_line + "\n"),
                      std::string::npos)
                << c.name << log;
        } else {
            EXPECT_EQ(log.find("清除旧帧"), std::string::npos) << c.name << log;
        }
    }
    // Nothing to clear, or no folder yet: no line, and the folder is made.
    test::TempDir fresh;
    testing::internal::CaptureStdout();
    EXPECT_EQ(to_json(save_video_frames_impl(fresh.path().string(), 0, {})),
              "{\"err\":\"ok\",\"saved\":0}");
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("清除旧帧"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(fresh / "frames"));
}

// The system would cut the path at the NUL and make a folder the page never named.
TEST(SaveVideoFrames, RefusesAFolderHoldingNul) {
    test::TempDir dir;
    // The NUL is added as a string of its own with a length; inside a literal it would end the
    // text and the "x" would be lost.
    const std::string folder = dir.path().string() + "/song" + std::string(1, '\0') + "x";
    EXPECT_EQ(to_json(save_video_frames_impl(folder, 0, {base64_encode(kJpeg)})),
              "{\"err\":\"创建帧目录失败: 路径含有 NUL 字符\",\"saved\":0}");
    // Not even the part before the NUL, "song", may have been created.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// Gives each test its own song folder with an audio file and two frames, numbered 0 and 1. The
// number of saved frames is kept in a field so that a test can assert that the preparation worked.
class ComposeVideo : public testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(m_dir / "Rain.mp3") << "mp3";
        m_frames = save_video_frames_impl(m_dir.path().string(), 0,
                                          {base64_encode(kJpeg), base64_encode(kJpeg)})
                       .saved;
    }
    std::string song() const { return m_dir.path().string(); }
    fs::path frames() const { return m_dir / "frames"; }

    test::TempDir m_dir;
    // Stands in for FFmpeg: it records its runs, and its exit code and output texts can be set.
    // Its list of runs grows over a whole test, so tests with several compositions compare counts
    // or look at the last run.
    test::StandInFfmpeg m_standin;
    uint64_t m_frames = 0;
};

TEST_F(ComposeVideo, RunsFfmpegInTheFramesFolderAndRemovesItAfter) {
    ASSERT_EQ(m_frames, 2u);
    const std::string out = song() + "/Rain.mp4";
    EXPECT_EQ(test::call("compose_video_from_frames", {{"dirPath", song()},
                                                       {"title", "Rain"},
                                                       {"audioPath", song() + "/Rain.mp3"},
                                                       {"fps", 30},
                                                       {"totalFrames", nullptr}})
                  .summary(),
              "resolve {\"success\":true,\"message\":\"视频生成成功\",\"output_path\":" +
                  write_string(out) + "}");
    const auto runs = m_standin.runs();
    ASSERT_EQ(runs.size(), 1u);
    // The recorded folder has its symbolic links resolved, so the expected one goes through
    // fs::canonical; a temporary folder may itself be reached through a link.
    EXPECT_EQ(runs[0].working_folder, fs::canonical(song()).string() + "/frames");
    // The positions matter to other tests: the audio path is argument 6 and the audio codec
    // options start at argument 13. The last argument is a scratch name that cannot be known
    // beforehand, so it is copied from the run here and checked on its own below.
    const std::vector<std::string> expected{"-y",
                                            "-framerate",
                                            "30",
                                            "-i",
                                            "frame_%05d.jpg",
                                            "-i",
                                            fs::canonical(song() + "/Rain.mp3").string(),
                                            "-c:v",
                                            "libx264",
                                            "-preset",
                                            "slow",
                                            "-crf",
                                            "18",
                                            "-c:a",
                                            "copy",
                                            "-pix_fmt",
                                            "yuv420p",
                                            "-movflags",
                                            "+faststart",
                                            "-shortest",
                                            "-f",
                                            "mp4",
                                            runs[0].arguments.back()};
    EXPECT_EQ(runs[0].arguments, expected);
    // FFmpeg wrote beside the final name, and the video was moved onto it afterwards.
    const fs::path scratch = runs[0].arguments.back();
    EXPECT_EQ(scratch.parent_path(), fs::canonical(song()));
    EXPECT_NE(scratch.filename(), "Rain.mp4");
    EXPECT_EQ(file_bytes(out), test::small_mp4());
    // The exact list also proves that neither the scratch file nor the frames folder remains.
    EXPECT_EQ(names_in(song()), (std::vector<std::string>{"Rain.mp3", "Rain.mp4"}));
    EXPECT_FALSE(fs::exists(frames()));
}

// An earlier video of the same name survives every run that did not make a new one, and no
// half-written file is left in the folder.
TEST_F(ComposeVideo, ReplacesAnEarlierVideoOnlyWhenFfmpegSucceeded) {
    // The two ways to fail. With exit code 1 FFmpeg itself reports an error. With exit code 0 the
    // video is made, but moving it onto "Rain.mp4" fails because a folder with content has that
    // name.
    const struct {
        int exit;
        bool output_is_folder;
        std::string message;
    } cases[] = {{1, false, "FFmpeg 错误: "}, {0, true, "保存视频失败: "}};
    for (const auto& c : cases) {
        // The first case leaves a file under this name, which would keep the second from creating
        // its folder.
        fs::remove_all(m_dir / "Rain.mp4");
        if (c.output_is_folder) {
            fs::create_directory(m_dir / "Rain.mp4");
            std::ofstream(m_dir / "Rain.mp4" / "inside") << "earlier video";
        } else {
            std::ofstream(m_dir / "Rain.mp4") << "earlier video";
        }
        m_standin.set_exit(c.exit);
        // "Rain.mp3" is looked for in the frames folder, where there is none; a missing audio does
        // not stop the composition, so FFmpeg is still run.
        const VideoResult result =
            compose_video_from_frames_impl({song(), "Rain", "Rain.mp3", 30, {}});
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message.rfind(c.message, 0), 0u) << result.message;
        // The frames stay after either failure, which is also why the second case can compose
        // without saving them again.
        EXPECT_EQ(names_in(song()), (std::vector<std::string>{"Rain.mp3", "Rain.mp4", "frames"}));
        EXPECT_EQ(
            file_bytes(c.output_is_folder ? m_dir / "Rain.mp4" / "inside" : m_dir / "Rain.mp4"),
            "earlier video");
    }
}

// WAV is encoded to AAC while MP3 is copied as it is. The ending is in capitals to show that its
// case does not matter.
TEST_F(ComposeVideo, EncodesWavAudioAndResolvesARelativeAudioFromTheFramesFolder) {
    std::ofstream(m_dir / "Rain.WAV") << "wav";
    // Relative audio paths start at the frames folder, so "../" leads back to the song folder.
    const VideoResult result =
        compose_video_from_frames_impl({song(), "Rain", "../Rain.WAV", 25, 2});
    EXPECT_TRUE(result.success);
    // A copy: runs() answers a fresh list, which would be gone before its arguments were read.
    const std::vector<std::string> args = m_standin.runs().at(0).arguments;
    EXPECT_EQ(args.at(6), fs::canonical(song() + "/Rain.WAV").string());
    // Arguments 13 to 16: two options with their values, where an MP3 has just "-c:a copy".
    EXPECT_EQ(std::vector<std::string>(args.begin() + 13, args.begin() + 17),
              (std::vector<std::string>{"-c:a", "aac", "-b:a", "320k"}));
}

TEST_F(ComposeVideo, MakesARelativeOutputAbsoluteSoItIsNotWrittenIntoTheFrames) {
    const std::string relative_song = fs::relative(song()).string();
    // Makes sure the path really is relative and climbs out of the working folder with "..";
    // otherwise the test would prove nothing.
    ASSERT_EQ(relative_song.front(), '.');
    const VideoResult result =
        compose_video_from_frames_impl({relative_song, "Rain", song() + "/Rain.mp3", 30, {}});
    // The caller gets the path in the form it gave, while FFmpeg, which runs inside the frames
    // folder, gets an absolute one.
    EXPECT_EQ(result.output_path, relative_song + "/Rain.mp4");
    EXPECT_EQ(fs::path(m_standin.runs().at(0).arguments.back()).parent_path(),
              fs::canonical(song()));
    EXPECT_TRUE(fs::is_regular_file(m_dir / "Rain.mp4"));
}

// A long title of multi-byte characters still names a file the system can create.
TEST_F(ComposeVideo, CutsALongTitleToAFileNameThatFits) {
    for (const auto& c : test::long_titles()) {
        // Each composition that succeeds removes the frames.
        save_video_frames_impl(song(), 0, {base64_encode(kJpeg)});
        const VideoResult result =
            compose_video_from_frames_impl({song(), c.title, song() + "/Rain.mp3", 30, {}});
        // For 100 characters of three bytes the cut leaves 83: 83 * 3 + 4 = 253 bytes with ".mp4",
        // while 84 would make 256, over the limit of 255.
        const std::string expected = song() + "/" + c.file_name;
        EXPECT_EQ(result.output_path, expected) << c.name;
        // FFmpeg writes beside it under a scratch name of fixed length, moved over it on success.
        EXPECT_EQ(fs::path(m_standin.runs().back().arguments.back()).parent_path(),
                  fs::canonical(song()))
            << c.name;
        // Opening the file for writing shows that the system accepts a name of this length.
        EXPECT_TRUE(std::ofstream(expected).good()) << c.name;
    }
}

TEST_F(ComposeVideo, KeepsTheFramesWhenFfmpegFailsAndShowsTheErrorTail) {
    // 900 bytes ending in multi-byte characters: the tail starts on a character boundary.
    std::string error(898, 'e');
    for (int i = 0; i < 300; ++i) error += "是";
    m_standin.set_exit(1);
    m_standin.set_outputs("", error);
    const VideoResult result = compose_video_from_frames_impl({song(), "Rain", "Rain.mp3", 30, {}});
    // The text has 898 + 900 = 1798 bytes, so its last 800 start at byte 998. That is 100 bytes
    // into the three-byte characters, in the middle of one; the cut moves on two bytes to the next
    // character and 798 remain.
    EXPECT_EQ(result.message, "FFmpeg 错误: ..." + error.substr(error.size() - 798));
    EXPECT_FALSE(result.output_path);
    EXPECT_TRUE(fs::exists(frames()));
}

// 800 bytes is the longest text kept whole. The last text has 801: the cut falls on the second
// byte of the two-byte character, which is dropped too, leaving 799.
TEST(ErrorTail, KeepsShortTextsWholeAndCutsLongOnesAtACharacter) {
    EXPECT_EQ(error_tail(std::string(800, 'a')), std::string(800, 'a'));
    EXPECT_EQ(error_tail(std::string(5000, 'a')), "..." + std::string(800, 'a'));
    EXPECT_EQ(error_tail("\xC3\xA9" + std::string(799, 'a')), "..." + std::string(799, 'a'));
}

// Follows the order of the checks: the frames folder must exist, then it must hold entries, and
// FFmpeg is looked up after that. A plain file named "frames" gets the same answer as an empty
// folder.
TEST_F(ComposeVideo, AnswersEachFailureAndLeavesTheFramesAsItSays) {
    test::TempDir other;
    EXPECT_EQ(compose_video_from_frames_impl({other.path().string(), "T", "a", 30, {}}).message,
              "帧目录不存在");
    fs::create_directory(other / "frames");
    EXPECT_EQ(compose_video_from_frames_impl({other.path().string(), "T", "a", 30, {}}).message,
              "没有找到帧文件");
    fs::remove(other / "frames");
    std::ofstream(other / "frames") << "a file";
    EXPECT_EQ(compose_video_from_frames_impl({other.path().string(), "T", "a", 30, {}}).message,
              "没有找到帧文件");
    // Read before the lookup is disabled: none of the refusals above may have started FFmpeg.
    EXPECT_TRUE(m_standin.runs().empty());

    // Together with the empty FfmpegPlaces passed below, this leaves nowhere for FFmpeg to be
    // found.
    test::NoFfmpegOnPath no_path;
    EXPECT_EQ(to_json(compose_video_from_frames_impl({song(), "T", "a", 30, {}}, FfmpegPlaces{})),
              "{\"success\":false,\"message\":\"未找到 FFmpeg\",\"output_path\":null}");
    // Unlike a failed FFmpeg run, which keeps the frames, a missing FFmpeg removes them.
    EXPECT_FALSE(fs::exists(frames()));
}

// The audio may be missing, and FFmpeg's run then tells what became of it; but an audio that is
// there must be a regular file, since FFmpeg would wait without end on a FIFO and read a device
// for ever. The refusal comes before FFmpeg is looked up, and the frames stay.
TEST_F(ComposeVideo, RefusesAnAudioThatIsNotARegularFile) {
    ASSERT_EQ(::mkfifo((m_dir / "pipe.mp3").c_str(), 0600), 0);
    // The same FIFO is named once by an absolute path and once from the frames folder, so the
    // check must resolve the path the way FFmpeg will.
    const struct {
        std::string audio;
        std::string message;
    } cases[] = {
        {song() + "/pipe.mp3", "无法打开音频文件: Not a regular file"},
        {"../pipe.mp3", "无法打开音频文件: Not a regular file"},
        {"/dev/zero", "无法打开音频文件: Not a regular file"},
        {song(), "无法打开音频文件: Is a directory"},
    };
    // With no FFmpeg to find, a lookup made first would answer "未找到 FFmpeg" and remove the frames,
    // so these cases also prove the order of the two checks.
    test::NoFfmpegOnPath no_path;
    for (const auto& c : cases) {
        EXPECT_EQ(
            to_json(compose_video_from_frames_impl({song(), "T", c.audio, 30, {}}, FfmpegPlaces{})),
            "{\"success\":false,\"message\":" + write_string(c.message) + ",\"output_path\":null}")
            << c.audio;
        EXPECT_EQ(names_in(frames()),
                  (std::vector<std::string>{"frame_00000.jpg", "frame_00001.jpg"}));
    }
}

TEST_F(ComposeVideo, GivesAMissingAudioToFfmpeg) {
    const VideoResult result =
        compose_video_from_frames_impl({song(), "Rain", song() + "/gone.mp3", 30, {}});
    EXPECT_TRUE(result.success);
    // An audio that exists arrives with its links resolved; this one has no file to resolve, so
    // the path is expected as it was given.
    EXPECT_EQ(m_standin.runs().at(0).arguments.at(6), song() + "/gone.mp3");
}

// Two compositions of one song folder, the second started while the first's FFmpeg runs: the
// first makes its video and removes the frames, and the second then finds them gone, whatever
// its title, and whichever text names the folder. It never makes a video of what was left.
TEST_F(ComposeVideo, RunsCompositionsOfOneFolderOneAfterAnother) {
    // Needed for the third case: the system can follow "sub/.." only if "sub" exists.
    fs::create_directory(m_dir / "sub");
    const struct {
        const char* name;
        std::string second_folder;
        const char* second_title;
    } cases[] = {
        {"same title", song(), "Rain"},
        {"other title", song(), "Snow"},
        {"the folder named another way", song() + "/sub/..", "Rain"},
    };
    for (const auto& c : cases) {
        fs::remove_all(frames());
        // Removes the video of the previous case, so the one found at the end was made in this
        // case.
        fs::remove(m_dir / "Rain.mp4");
        save_video_frames_impl(song(), 0, {base64_encode(kJpeg), base64_encode(kJpeg)});
        // Holds FFmpeg in its run until release_runs, which keeps the first composition unfinished
        // for as long as the test needs.
        m_standin.hold_runs();
        const size_t runs_before = m_standin.runs().size();
        // std::launch::async forces a thread of its own. A deferred task would not start before
        // get(), and the loop below would wait for its run without end.
        auto first = std::async(std::launch::async, [&] {
            return compose_video_from_frames_impl({song(), "Rain", "Rain.mp3", 30, {}});
        });
        while (m_standin.runs().size() == runs_before) std::this_thread::yield();
        auto second = std::async(std::launch::async, [&] {
            return compose_video_from_frames_impl(
                {c.second_folder, c.second_title, song() + "/Rain.mp3", 30, {}});
        });
        // However long the second is given, it starts no FFmpeg while the first's runs.
        (void)second.wait_for(std::chrono::milliseconds(300));
        EXPECT_EQ(m_standin.runs().size(), runs_before + 1) << c.name;
        // Has to come before either get(): the first composition waits for its held FFmpeg, and
        // the second waits for the first.
        m_standin.release_runs();
        EXPECT_TRUE(first.get().success) << c.name;
        EXPECT_EQ(to_json(second.get()),
                  "{\"success\":false,\"message\":\"帧目录不存在\",\"output_path\":null}")
            << c.name;
        EXPECT_EQ(file_bytes(m_dir / "Rain.mp4"), test::small_mp4()) << c.name;
        EXPECT_FALSE(fs::exists(m_dir / "Snow.mp4")) << c.name;
    }
    // One FFmpeg run per case: the second composition never started one.
    EXPECT_EQ(m_standin.runs().size(), std::size(cases));
}

// Every entry that FFmpeg reads through "frame_%05d.jpg" must be a regular file: a FIFO holds
// FFmpeg for ever, a folder or a dangling link ends the video early. The refusal names the entry,
// comes before FFmpeg starts, and leaves the frames. Names FFmpeg never reads are not looked at.
TEST_F(ComposeVideo, RefusesFramesThatAreNotRegularFiles) {
    // "%05d" pads to at least five digits, so number 4 is read as frame_00004.jpg and never as
    // frame_000004.jpg, and frame_5.jpg is not read either; 100000 is read with its six digits.
    // Links are followed, so the message tells what the target is, or that it is gone.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string message;  // empty: the composition goes on
    } cases[] = {
        {"frame_00001.jpg", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); },
         "无法读取帧文件 frame_00001.jpg: Not a regular file"},
        {"frame_00002.jpg", [](const fs::path& p) { fs::create_directory(p); },
         "无法读取帧文件 frame_00002.jpg: Is a directory"},
        {"frame_100000.jpg", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "无法读取帧文件 frame_100000.jpg: Not a regular file"},
        {"frame_00003.jpg", [](const fs::path& p) { fs::create_symlink("gone.jpg", p); },
         "无法读取帧文件 frame_00003.jpg: No such file or directory"},
        {"frame_000004.jpg", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, ""},
        {"frame_5.jpg", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, ""},
        {"notes.txt", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, ""},
    };
    for (const auto& c : cases) {
        // Saving batch 0 would not be enough to start afresh, since it leaves folders and names
        // outside the pattern in place.
        fs::remove_all(frames());
        save_video_frames_impl(song(), 0, {base64_encode(kJpeg)});
        // Made after saving, as batch 0 clears earlier frames, and under a number other than 0, so
        // that the folder also holds one good frame.
        c.make(frames() / c.name);
        const size_t runs_before = m_standin.runs().size();
        const VideoResult result =
            compose_video_from_frames_impl({song(), "Rain", "Rain.mp3", 30, {}});
        if (c.message.empty()) {
            EXPECT_TRUE(result.success) << c.name << ": " << result.message;
            continue;
        }
        EXPECT_EQ(result.message, c.message) << c.name;
        // The count is compared with the one before the call, because the names that are accepted
        // do add runs to the same list.
        EXPECT_EQ(m_standin.runs().size(), runs_before) << c.name;
        EXPECT_TRUE(fs::exists(frames() / "frame_00000.jpg")) << c.name;
    }
}

// An audio text that FFmpeg would read as a protocol reaches it as an absolute path of the frames
// folder, which names no file: FFmpeg opens no socket and reads no FIFO for it.
TEST_F(ComposeVideo, GivesTheAudioToFfmpegOnlyAsAnAbsolutePath) {
    const std::string inside = fs::canonical(frames()).string() + "/";
    // None of these texts starts with a slash, so they count as relative paths and are joined to
    // the frames folder, for example ".../frames/file:/tmp/fifo". With a slash in front FFmpeg
    // sees a plain path and no protocol.
    for (const std::string audio :
         {"tcp://127.0.0.1:45999?listen=1", "http://127.0.0.1/a.mp3", "file:/tmp/fifo"}) {
        // The composition before removed the frames when it succeeded.
        save_video_frames_impl(song(), 0, {base64_encode(kJpeg)});
        ASSERT_TRUE(compose_video_from_frames_impl({song(), "Rain", audio, 30, {}}).success);
        EXPECT_EQ(m_standin.runs().back().arguments.at(6),
                  (fs::absolute(frames()) / audio).string())
            << audio;
    }
}

TEST(ComposeVideoLog, ListsTheFirstFramesInByteOrderAndChecksTheFirst) {
    test::TempDir dir;
    fs::create_directory(dir / "frames");
    // Created out of order, so the sorted list in the log cannot come from the order of creation.
    // "T" is a smaller byte than "f", which puts Thumbs.db first, and it makes six entries where
    // the log lists five.
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {{"frame_00010.jpg", kJpeg}, {"frame_00009.jpg", kJpeg},
                 {"Thumbs.db", "\x89P"},     {"frame_00000.jpg", kJpeg},
                 {"frame_00001.jpg", kJpeg}, {"frame_00002.jpg", kJpeg}};
    for (const auto& f : files) std::ofstream(dir / "frames" / f.name) << f.bytes;
    // The folder is logged before FFmpeg is looked up, so the composition may fail here and the
    // log is still complete.
    test::NoFfmpegOnPath no_path;
    testing::internal::CaptureStdout();
    (void)compose_video_from_frames_impl({dir.path().string(), "T", "a", 24, 7}, FfmpegPlaces{});
    const std::string log = testing::internal::GetCapturedStdout();
    // The total of 7 is the number passed in, while 6 counts the entries in the folder. The bytes
    // shown are those of the first listed entry, Thumbs.db, which has two and not ten.
    EXPECT_NE(log.find("🎬 [ComposeVideo] FPS: 24\n🎬 [ComposeVideo] 总帧数: 7\n"
                       "🎬 [ComposeVideo] 帧文件数量: 6\n"
                       "🎬 [ComposeVideo] 帧文件列表:\n"
                       "  - Thumbs.db (2 bytes)\n"
                       "  - frame_00000.jpg (12 bytes)\n"
                       "  - frame_00001.jpg (12 bytes)\n"
                       "  - frame_00002.jpg (12 bytes)\n"
                       "  - frame_00009.jpg (12 bytes)\n"
                       "  - ... 共 6 个文件\n"
                       "🎬 [ComposeVideo] 第一帧前10字节: [89, 50]\n"),
              std::string::npos)
        << log;
    // Valid pictures follow in the list, but just the first entry is checked, and its two bytes
    // are no picture.
    EXPECT_EQ(log.find("第一帧是有效的"), std::string::npos);
}

}  // namespace
}  // namespace melodane
