/*
 * Runs the WebM to MP4 conversion against StandInFfmpeg, which records each start with its
 * arguments and working folder, so the tests can compare command lines and count runs. Some tests
 * send the whole command by name, others call convert_video_to_mp4_impl and look at its result.
 * FFmpeg is given a scratch file as its output while the answer names the final file, so
 * before_scratch checks that last argument and strips it before a comparison. One test holds the
 * recorded runs open to see how the thread pools share the work.
 */
#include "media/mp4/convert.h"
#include "tests/media/long_titles.h"
#include "tests/media/standin_ffmpeg.h"

#include <gtest/gtest.h>

#include "base/task_pool.h"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>

namespace melodane {
namespace {

using Args = std::vector<std::string>;

// The single byte only makes a regular file that exists; these tests do not need real media.
void touch(const std::filesystem::path& path) {
    std::ofstream(path) << "x";
}

// FFmpeg's arguments up to its output, which must be a scratch file in `folder`.
Args before_scratch(Args args, const std::filesystem::path& folder) {
    const std::filesystem::path scratch = args.back();
    // The scratch file is expected in the output's own folder and under an absolute path, even
    // when the caller names a relative folder.
    EXPECT_EQ(scratch.parent_path(), std::filesystem::absolute(folder)) << scratch;
    EXPECT_TRUE(scratch.filename().string().starts_with(".melodane-")) << scratch;
    args.pop_back();
    return args;
}

TEST(ConvertVideoToMp4, BuildsTheCommandLineForEachAudio) {
    test::StandInFfmpeg standin;
    test::TempDir dir;
    const std::string webm = (dir / "Rain.webm").string();
    touch(webm);
    // "Rain.mp3" and "Rain.MP3" are two files here, which takes a file system that tells case
    // apart.
    for (const char* name : {"Rain.mp3", "Rain.WAV", "Rain.m4a", "Rain", "Rain.MP3"}) {
        touch(dir / name);
    }
    const std::string out = (dir / "Rain.mp4").string();
    const auto audio = [&](const char* name) { return (dir / name).string(); };
    // The options that follow the inputs in every case but the last, with "slow" and "18" standing
    // for a preset and CRF that were not given.
    const Args video_tail{"-fps_mode", "vfr",        "-c:v", "libx264",  "-preset",
                          "slow",      "-crf",       "18",   "-pix_fmt", "yuv420p",
                          "-movflags", "+faststart", "-sn",  "-f",       "mp4"};
    const auto with = [&](Args head) {
        head.insert(head.end(), video_tail.begin(), video_tail.end());
        return head;
    };
    // Only an MP3 is copied, whatever the case of its extension; other audio is encoded to AAC.
    // Separate audio needs the two "-map" options to take the picture from input 0 and the sound
    // from input 1. When the audio path is null, empty or names nothing, there is one input and no
    // mapping, and the conversion still succeeds.
    const struct {
        const char* name;
        Json args;
        Args expected;
    } cases[] = {
        {"no audio", {{"audioPath", nullptr}}, with({"-y", "-i", webm})},
        {"mp3 is copied",
         {{"audioPath", audio("Rain.mp3")}},
         with({"-y", "-i", webm, "-i", audio("Rain.mp3"), "-map", "0:v", "-map", "1:a", "-c:a",
               "copy"})},
        {"MP3 in capitals is copied",
         {{"audioPath", audio("Rain.MP3")}},
         with({"-y", "-i", webm, "-i", audio("Rain.MP3"), "-map", "0:v", "-map", "1:a", "-c:a",
               "copy"})},
        {"WAV is encoded, MP4 takes no PCM",
         {{"audioPath", audio("Rain.WAV")}},
         with({"-y", "-i", webm, "-i", audio("Rain.WAV"), "-map", "0:v", "-map", "1:a", "-c:a",
               "aac", "-b:a", "320k"})},
        {"m4a is encoded",
         {{"audioPath", audio("Rain.m4a")}},
         with({"-y", "-i", webm, "-i", audio("Rain.m4a"), "-map", "0:v", "-map", "1:a", "-c:a",
               "aac", "-b:a", "320k"})},
        {"no extension is encoded",
         {{"audioPath", audio("Rain")}},
         with({"-y", "-i", webm, "-i", audio("Rain"), "-map", "0:v", "-map", "1:a", "-c:a", "aac",
               "-b:a", "320k"})},
        {"missing audio uses the recording",
         {{"audioPath", audio("none.mp3")}},
         with({"-y", "-i", webm})},
        {"empty audio uses the recording", {{"audioPath", ""}}, with({"-y", "-i", webm})},
        {"crf and preset",
         {{"crf", 12}, {"preset", "veryslow"}},
         {"-y", "-i", webm, "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "veryslow", "-crf",
          "12", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-sn", "-f", "mp4"}},
    };
    for (const auto& c : cases) {
        Json args = {{"webmPath", webm}, {"outputPath", dir.path().string()}, {"title", "Rain"}};
        // Laid over the common arguments, so a case states just what it adds.
        args.update(c.args);
        // The recorder serves all cases and its list grows. Exactly one new run per case makes the
        // last entry the one to compare.
        const size_t before = standin.runs().size();
        EXPECT_EQ(test::call("convert_video_to_mp4", args).summary(),
                  "resolve {\"success\":true,\"message\":\"转换成功\",\"output_path\":" +
                      write_string(out) + "}")
            << c.name;
        const auto runs = standin.runs();
        ASSERT_EQ(runs.size(), before + 1) << c.name;
        EXPECT_EQ(before_scratch(runs.back().arguments, dir.path()), c.expected) << c.name;
        EXPECT_EQ(runs.back().working_folder, std::filesystem::current_path().string()) << c.name;
    }
}

TEST(ConvertVideoToMp4, KeepsTheTitleInsideTheOutputFolder) {
    test::StandInFfmpeg standin;
    test::TempDir dir;
    touch(dir / "in.webm");
    const struct {
        std::string folder;
        const char* title;
        std::string output;
    } cases[] = {
        {dir.path().string(), "a/b:c", (dir / "abc.mp4").string()},
        {dir.path().string() + "/", "../x*?\"<>|\\y", dir.path().string() + "/..xy.mp4"},
        {"", "Song", "Song.mp4"},
    };
    for (const auto& c : cases) {
        const VideoResult result =
            convert_video_to_mp4_impl({(dir / "in.webm").string(), {}, c.folder, c.title, {}, {}});
        EXPECT_EQ(result.output_path, c.output) << c.title;
        EXPECT_TRUE(std::filesystem::is_regular_file(c.output)) << c.title;
        // Called for the checks inside it; the remaining arguments are not needed here.
        before_scratch(standin.runs().back().arguments,
                       std::filesystem::absolute(c.output).parent_path());
        // The third case writes into the current folder, which the temporary folder's cleanup does
        // not cover.
        std::filesystem::remove(c.output);
    }
}

// A long title of multi-byte characters still names a file the system can create.
TEST(ConvertVideoToMp4, CutsALongTitleToAFileNameThatFits) {
    test::StandInFfmpeg standin;
    test::TempDir dir;
    touch(dir / "in.webm");
    for (const auto& c : test::long_titles()) {
        const VideoResult result = convert_video_to_mp4_impl(
            {(dir / "in.webm").string(), {}, dir.path().string(), c.title, {}, {}});
        const std::string expected = (dir / c.file_name).string();
        // The answer must give the shortened name, and the next check makes sure that a file was
        // really created under it.
        EXPECT_EQ(result.output_path, expected) << c.name;
        EXPECT_TRUE(std::filesystem::is_regular_file(expected)) << c.name;
    }
}

TEST(ConvertVideoToMp4, AnswersEachFailure) {
    test::TempDir dir;
    touch(dir / "in.webm");
    const ConvertRequest request{(dir / "in.webm").string(), {}, dir.path().string(), "T", {}, {}};
    {
        // Lives in its own block so that it is gone before the cases below, which need a lookup
        // that finds nothing or finds something that cannot be started.
        test::StandInFfmpeg standin;
        ConvertRequest missing = request;
        missing.webm_path = (dir / "gone.webm").string();
        EXPECT_EQ(to_json(convert_video_to_mp4_impl(missing)),
                  "{\"success\":false,\"message\":\"WebM 文件不存在: " + missing.webm_path +
                      "\",\"output_path\":null}");
        // A missing WebM is answered without starting FFmpeg.
        EXPECT_TRUE(standin.runs().empty());

        standin.set_exit(1);
        // The failure message takes the second text and leaves out the first. The byte FF is not
        // valid UTF-8 and becomes U+FFFD, since the message has to go into JSON.
        standin.set_outputs("ignored", "bad \xFF crf\n");
        EXPECT_EQ(to_json(convert_video_to_mp4_impl(request)),
                  "{\"success\":false,\"message\":\"FFmpeg 失败: bad \uFFFD crf\\n\","
                  "\"output_path\":null}");
    }
    test::NoFfmpegOnPath no_path;
    EXPECT_EQ(to_json(convert_video_to_mp4_impl(request, FfmpegPlaces{})),
              "{\"success\":false,\"message\":\"未找到 FFmpeg，请安装 FFmpeg 或将其添加到系统 "
              "PATH\",\"output_path\":null}");
    // A folder passes the lookup's exists test but cannot be started.
    std::filesystem::create_directories(dir / "bin/ffmpeg");
    EXPECT_EQ(
        to_json(convert_video_to_mp4_impl(request, FfmpegPlaces{{(dir / "bin").string()}, {}, {}})),
        "{\"success\":false,\"message\":\"执行 FFmpeg 失败: Permission denied\","
        "\"output_path\":null}");
}

// FFmpeg would wait without end for a writer to open a FIFO, and read a device for ever: every
// input must be a regular file, and what is not is refused before FFmpeg is looked up.
TEST(ConvertVideoToMp4, RefusesInputsThatAreNotRegularFiles) {
    test::StandInFfmpeg standin;
    test::TempDir dir;
    touch(dir / "in.webm");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const std::string webm = (dir / "in.webm").string();
    const std::string pipe = (dir / "pipe").string();
    // Video and audio are both checked, each with its own message, and a folder is told apart from
    // other special files. An audio path that exists but is no regular file is an error, unlike a
    // missing one, which falls back to the recording's own sound.
    const struct {
        std::string webm;
        std::optional<std::string> audio;
        std::string message;
    } cases[] = {
        {pipe, std::nullopt, "无法打开 WebM 文件: Not a regular file"},
        {"/dev/zero", std::nullopt, "无法打开 WebM 文件: Not a regular file"},
        {dir.path().string(), std::nullopt, "无法打开 WebM 文件: Is a directory"},
        {webm, pipe, "无法打开音频文件: Not a regular file"},
        {webm, "/dev/zero", "无法打开音频文件: Not a regular file"},
        {webm, dir.path().string(), "无法打开音频文件: Is a directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            to_json(convert_video_to_mp4_impl({c.webm, c.audio, dir.path().string(), "T", {}, {}})),
            "{\"success\":false,\"message\":" + write_string(c.message) + ",\"output_path\":null}")
            << c.webm << " " << c.audio.value_or("");
    }
    // Checked after the whole table: none of the refused inputs led to a start.
    EXPECT_TRUE(standin.runs().empty());
}

// Gathers the answers of several calls made at once. Each call owns its own AnswerList, but all of
// them write to one Shared, which must outlive them because they hold just a reference.
class AnswerList : public Reply {
  public:
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> answers;
        // Fulfilled once, by the answer that brings the count to expected, so a test can wait for
        // all of them without polling.
        std::promise<void> all_in;
        // Has to be set before the first call. Left at 0 it would match no count, as the
        // comparison comes after an answer is added.
        size_t expected = 0;
    };
    explicit AnswerList(Shared& shared) : m_shared(shared) {}
    void resolve(std::string json) override { add(std::move(json)); }
    // The prefix makes a rejection fail the later check for a successful answer.
    void reject(std::string text) override { add("reject " + text); }

  private:
    void add(std::string answer) {
        // Answers arrive from several worker threads, so adding and counting have to happen under
        // one lock; otherwise two of them could miss or repeat the final count.
        std::lock_guard lock(m_shared.mutex);
        m_shared.answers.push_back(std::move(answer));
        if (m_shared.answers.size() == m_shared.expected) m_shared.all_in.set_value();
    }
    Shared& m_shared;
};

// Conversions hold their thread for as long as FFmpeg runs. With as many of them running as the
// media lane takes, and more waiting, a quick command on the pool still has a thread and is
// answered while every conversion is still held.
TEST(ConvertVideoToMp4, HeldConversionsLeaveTheQuickCommandsTheirThreads) {
    test::StandInFfmpeg standin;
    test::TempDir dir;
    touch(dir / "in.webm");
    // Made before the pools, so that it outlives every task that answers into it.
    AnswerList::Shared conversions;
    // Twice the lane's two workers: two conversions run and two wait behind them.
    conversions.expected = 4;
    TaskPool pool(2);
    TaskPool lane(2);
    AppHandle app;
    app.pool = &pool;
    app.media_lane = &lane;
    // Must come before the calls, or a conversion could finish before the save is tried.
    standin.hold_runs();
    for (size_t i = 0; i < conversions.expected; ++i) {
        // Titles T0 to T3 give each conversion an output file of its own.
        handle_call(CommandCall{"convert_video_to_mp4",
                                CallArgs{{{"webmPath", (dir / "in.webm").string()},
                                          {"outputPath", dir.path().string()},
                                          {"title", "T" + std::to_string(i)}},
                                         false},
                                AnswerChannel(std::make_unique<AnswerList>(conversions),
                                              "convert_video_to_mp4")},
                    app);
    }
    // Both of the lane's workers are inside FFmpeg (or a conversion has ended early, which the
    // check after the save reports).
    const auto answered = [&conversions] {
        std::lock_guard lock(conversions.mutex);
        return conversions.answers.size();
    };
    while (standin.runs().size() < 2 && answered() == 0) std::this_thread::yield();

    // rfind with position 0 can match only at the start, so a result of 0 means that the answer
    // begins with this text.
    EXPECT_EQ(
        test::call("text_save",
                   {{"data", "la"}, {"path", dir.path().string()}, {"filename", "a.txt"}}, app)
            .summary()
            .rfind("resolve {\"err\":\"ok\"", 0),
        0u);
    EXPECT_EQ(answered(), 0u) << "a conversion ended before the save";
    // The held runs must be let go before the wait below, which would otherwise never return.
    standin.release_runs();
    conversions.all_in.get_future().wait();
    // Read without the lock: the wait ends only after the last of the expected answers has been
    // added.
    for (const std::string& answer : conversions.answers) {
        EXPECT_EQ(answer.rfind("{\"success\":true", 0), 0u) << answer;
    }
}

TEST(ConvertVideoToMp4, LogsTheArgumentsInListForm) {
    test::StandInFfmpeg standin;
    test::TempDir dir;
    touch(dir / "in.webm");
    testing::internal::CaptureStdout();
    (void)convert_video_to_mp4_impl(
        {(dir / "in.webm").string(), (dir / "x").string(), "", "a\"b", 5, std::nullopt});
    const std::string log = testing::internal::GetCapturedStdout();
    const std::string webm = (dir / "in.webm").string();
    // The optional values are logged as Some(...) or None, while the title is shown as sent, with
    // its quote not escaped.
    EXPECT_NE(log.find("🎬 [Convert] 音频: Some(\"" + (dir / "x").string() +
                       "\")\n"
                       "🎬 [Convert] 输出目录: \n"
                       "🎬 [Convert] 标题: a\"b\n"
                       "🎬 [Convert] CRF: Some(5)\n"
                       "🎬 [Convert] Preset: None\n"),
              std::string::npos)
        << log;
    // The comparison stops at the scratch prefix because the rest of that name is not fixed.
    EXPECT_NE(log.find("🎬 [Convert] 音频文件不存在，使用 WebM 内置音频\n"
                       "🎬 [Convert] FFmpeg 参数: [\"-y\", \"-i\", \"" +
                       webm +
                       "\", \"-fps_mode\", \"vfr\", \"-c:v\", \"libx264\", \"-preset\", \"slow\", "
                       "\"-crf\", \"5\", "
                       "\"-pix_fmt\", \"yuv420p\", \"-movflags\", \"+faststart\", \"-sn\", "
                       "\"-f\", \"mp4\", \"" +
                       std::filesystem::current_path().string() + "/.melodane-"),
              std::string::npos)
        << log;
    // The quote is dropped from the title a"b, and the empty folder put the result into the
    // current one, so it is removed by hand.
    std::filesystem::remove("ab.mp4");
}

}  // namespace
}  // namespace melodane
