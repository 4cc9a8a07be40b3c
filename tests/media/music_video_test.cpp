#include "media/mp4/music_video.h"
#include "media/mp4/media_io.h"
#include "media/video/subtitle.h"
#include "tests/media/standin_ffmpeg.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>

namespace melodane {
namespace {

namespace fs = std::filesystem;

// The expected background for the default size of 1080x1920 and 30 seconds. The boxes follow from
// the size: 540 and 960 are its halves, 270 is a quarter of the width and 640 a third of the
// height.
constexpr const char* kBackground =
    "gradients=s=1080x1920:c0=0x0a0a1a:c1=0x1a0a2e:c2=0x2d1b4e:c3=0x1e3a5a:d=30:speed=0.3,"
    "format=yuv420p,drawbox=x=0:y=0:w=540:h=960:color=0x3d1a6d@0.5:t=fill,drawbox=x=540:y=960:"
    "w=540:h=960:color=0x4d1a3d@0.4:t=fill,drawbox=x=270:y=640:w=540:h=640:color=0x2a2a5a@0.35:"
    "t=fill,gblur=sigma=50";

TEST(VideoFilterGraph, JoinsTheBackgroundCoverAndSubtitles) {
    const std::string bg = kBackground;
    // The label [bg] ends the background chain so that overlay can take it as its first input. The
    // x position 243 centres the cover: (1080 - 594) / 2.
    const std::string cover =
        "[bg];[1:v]scale=594:594,format=yuv420p[cover];[bg][cover]overlay=243:513[withcover];";
    const VideoSettings size;
    EXPECT_EQ(video_filter_graph(size, 30, true, std::nullopt), bg + cover + "[withcover]copy[v]");
    EXPECT_EQ(video_filter_graph(size, 30, true, "/s/lyrics.ass"),
              bg + cover + "[withcover]ass='/s/lyrics.ass'[v]");
    // Without a cover there is a single chain, so the subtitles are attached with a comma and the
    // background needs no label.
    EXPECT_EQ(video_filter_graph(size, 30, false, std::nullopt), bg + "[v]");
    EXPECT_EQ(video_filter_graph(size, 30, false, "/s/lyrics.ass"), bg + ",ass='/s/lyrics.ass'[v]");
    // The graph writes the length in its shortest form, 12.5, unlike the -t argument, which has
    // two decimals.
    const std::string short_graph = video_filter_graph(size, 12.5, false, std::nullopt);
    EXPECT_NE(short_graph.find(":d=12.5:"), std::string::npos);
}

// The option level comes first and puts a backslash before a colon, equals sign, quote or
// backslash. The graph level then wraps the result in quotes, where commas, semicolons and
// brackets need nothing more. A quote cannot stand inside quotes, so the \' of the first step
// becomes \'\'' in the second.
TEST(FilterGraphPath, EscapesForTheOptionAndThenForTheGraph) {
    const struct {
        const char* path;
        const char* written;
    } cases[] = {
        {"/songs/12/lyrics.ass", "'/songs/12/lyrics.ass'"},
        {"C:/songs/12/lyrics.ass", "'C\\:/songs/12/lyrics.ass'"},
        {"/a'b,c;[d]:e/lyrics.ass", "'/a\\'\\''b,c;[d]\\:e/lyrics.ass'"},
        {"/back\\slash/lyrics.ass", "'/back\\\\slash/lyrics.ass'"},
        {"/x=y/with space/lyrics.ass", "'/x\\=y/with space/lyrics.ass'"},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_graph_path(c.path), c.written) << c.path;
}

// A line whose value does not split into three fields is skipped, so N/A leads on to 01:00:01.5 =
// 3600 + 1.5 seconds. Three fields with a bad number, as in 00:x:01.00, end the search with no
// result even if a good line follows. Spaces around the value are dropped, but a space inside it
// makes it invalid.
TEST(ParseDuration, TakesTheFirstLineThatGivesThreeFields) {
    const struct {
        const char* output;
        std::optional<double> seconds;
    } cases[] = {
        {"Input #0\r\n  Duration: 00:00:12.50, start: 0.0, bitrate: 128 kb/s\r\n", 12.5},
        {"  Duration: 00:04:00.00, start", 240},
        {"  Duration: N/A, bitrate: N/A\n  Duration: 01:00:01.5\n", 3601.5},
        {"  Duration: 00:x:01.00, start\n  Duration: 00:00:05.00\n", std::nullopt},
        {"  Duration: 00:00:03.00Duration: 9, x", 3},
        {"  Duration:  00:00:03.00 ,", 3},
        {"  Duration: 00: 00:03.00,", std::nullopt},
        {"no duration here\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_duration(c.output), c.seconds) << c.output;
}

class GenerateMusicVideo : public testing::Test {
  protected:
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
    }
    std::string song() const { return m_dir.path().string(); }
    std::string at(const std::string& name) const { return (m_dir / name).string(); }

    test::TempDir m_dir;
    // Lives as long as the fixture, so its list of runs grows through a test. Tests that loop over
    // cases remember the count before each call.
    test::StandInFfmpeg m_standin;
};

TEST_F(GenerateMusicVideo, ProbesThenEncodesWithCoverSubtitlesAndFonts) {
    put("Song.mp3", "a");
    put("Song.jpeg", "c");
    put("Song.lrc", "[00:01]Hello\n");
    // An old lyrics.ass is there to show that the one converted from the LRC file replaces it.
    put("lyrics.ass", "old");
    m_standin.set_probe_output("  Duration: 00:00:12.50, start: 0.0\n");
    EXPECT_EQ(test::call("generate_music_video", {{"dirPath", song()}, {"title", "T"}}).summary(),
              "resolve {\"success\":true,\"message\":\"视频生成成功\",\"output_path\":" +
                  write_string(song() + "/video.mp4") + "}");
    EXPECT_EQ(read_file_bytes(at("lyrics.ass")).value(), lrc_to_ass("[00:01]Hello\n"));
    const auto runs = m_standin.runs();
    ASSERT_EQ(runs.size(), 2u);
    // The probe names an input and no output, so FFmpeg just prints what it knows about the song.
    // It needs no fonts and runs without the fontconfig setting.
    EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"-i", at("Song.mp3"), "-hide_banner"}));
    EXPECT_EQ(runs[0].fontconfig_path, "<unset>");
    // The probed 12.5 seconds appear twice in the encoding call: in the background of this graph
    // and after -t.
    std::string graph = video_filter_graph({}, 12.5, true, at("lyrics.ass"));
    // The order of inputs matters: the song is input 0, mapped as 0:a, and the picture is input 1,
    // which the graph reads as [1:v]. The looped picture has no end of its own, so -t sets the
    // length. The container is named with -f, so it does not depend on the name of the scratch
    // file.
    const std::vector<std::string> expected{"-y",
                                            "-i",
                                            at("Song.mp3"),
                                            "-loop",
                                            "1",
                                            "-i",
                                            at("Song.jpeg"),
                                            "-filter_complex",
                                            graph,
                                            "-map",
                                            "0:a",
                                            "-map",
                                            "[v]",
                                            "-c:v",
                                            "libx264",
                                            "-preset",
                                            "ultrafast",
                                            "-crf",
                                            "28",
                                            "-c:a",
                                            "aac",
                                            "-b:a",
                                            "128k",
                                            "-pix_fmt",
                                            "yuv420p",
                                            "-t",
                                            "12.50",
                                            "-f",
                                            "mp4"};
    // FFmpeg writes into a scratch file beside video.mp4, which takes its name afterwards.
    const std::vector<std::string> args = runs[1].arguments;
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1), expected);
    // With the scratch file in the same folder, taking over the final name stays within one file
    // system.
    EXPECT_EQ(fs::path(args.back()).parent_path(), fs::absolute(song()));
    EXPECT_TRUE(fs::is_regular_file(song() + "/video.mp4"));
    EXPECT_EQ(runs[1].fontconfig_path, subtitle_fonts_folder());
    EXPECT_EQ(runs[1].fontconfig_file, "fonts.conf");
    EXPECT_EQ(runs[1].working_folder, fs::current_path().string());
    // The font settings belong to the child process; the environment of the calling process must
    // stay as it was.
    EXPECT_EQ(std::getenv("FONTCONFIG_FILE"), nullptr);
}

// A converted LRC file is preferred to an ASS file that is already there. If the LRC file is not
// valid UTF-8, the video is made without subtitles and does not fall back to Other.ass.
TEST_F(GenerateMusicVideo, ChoosesTheSubtitles) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::string> subtitles;
    };
    const Case cases[] = {
        {"no lyrics", {}, std::nullopt},
        {"an ASS file alone", {{"Other.ass", "x"}}, "Other.ass"},
        {"LRC wins over ASS", {{"Other.ass", "x"}, {"Song.lrc", "[00:01]a"}}, "lyrics.ass"},
        {"LRC not UTF-8, no subtitles",
         {{"Other.ass", "x"}, {"Song.lrc", "[00:01]\xFF"}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        // Removes the lyrics.ass and video.mp4 of the previous case too; a leftover lyrics.ass
        // could be picked up as a subtitle file.
        for (const auto& entry : fs::directory_iterator(m_dir.path())) fs::remove(entry.path());
        put("Song.mp3", "a");
        put("Song.jpg", "c");
        for (const auto& [name, bytes] : c.files) put(name, bytes);
        const size_t before = m_standin.runs().size();
        EXPECT_TRUE(generate_music_video(song(), "T").success) << c.name;
        // Each generation adds a probe and an encoding, so before + 1 is the encoding. Argument 8
        // is the graph: it follows -y, the two inputs with their options, and -filter_complex.
        const std::string graph = m_standin.runs().at(before + 1).arguments.at(8);
        const std::string expected = video_filter_graph(
            {}, 30, true, c.subtitles ? std::optional(at(*c.subtitles)) : std::nullopt);
        EXPECT_EQ(graph, expected) << c.name;
    }
}

// The song is looked for before the picture, so an empty folder reports the missing audio. The LRC
// file in the second half shows that subtitles are not written until both have been found.
TEST_F(GenerateMusicVideo, NeedsAudioThenCover) {
    EXPECT_EQ(to_json(generate_music_video(song(), "T")),
              "{\"success\":false,\"message\":\"未找到音频文件 (wav/mp3)\",\"output_path\":null}");
    put("Song.wav", "a");
    put("Song.lrc", "[00:01]a");
    EXPECT_EQ(to_json(generate_music_video(song(), "T")),
              "{\"success\":false,\"message\":\"未找到封面图片 (jpeg/jpg)\",\"output_path\":null}");
    EXPECT_TRUE(m_standin.runs().empty());
    EXPECT_FALSE(fs::exists(m_dir / "lyrics.ass"));
}

// FFmpeg would wait without end on a FIFO and read a device for ever, so the song, the picture
// and the subtitles that it is given must be regular files; a cover that is gone still means a
// video without one.
TEST_F(GenerateMusicVideo, RefusesInputsThatAreNotRegularFiles) {
    put("a.mp3", "a");
    put("c.jpg", "c");
    put("s.ass", "s");
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    const struct {
        std::string audio;
        std::string cover;
        std::optional<std::string> subtitles;
        std::string message;
    } cases[] = {
        {at("pipe"), at("c.jpg"), std::nullopt, "无法打开音频文件: Not a regular file"},
        {"/dev/zero", at("c.jpg"), std::nullopt, "无法打开音频文件: Not a regular file"},
        {song(), at("c.jpg"), std::nullopt, "无法打开音频文件: Is a directory"},
        {at("a.mp3"), at("pipe"), std::nullopt, "无法打开封面图片: Not a regular file"},
        {at("a.mp3"), song(), std::nullopt, "无法打开封面图片: Is a directory"},
        {at("a.mp3"), at("c.jpg"), at("pipe"), "无法打开字幕文件: Not a regular file"},
    };
    // Calling the inner function with explicit paths skips the folder scan, so each row changes
    // just one of the three inputs.
    for (const auto& c : cases) {
        EXPECT_EQ(
            to_json(generate_music_video_impl(c.audio, c.cover, c.subtitles, at("v.mp4"), {})),
            "{\"success\":false,\"message\":" + write_string(c.message) + ",\"output_path\":null}")
            << c.message;
    }
    // Not even the probe has run, since it would already block on the FIFO.
    EXPECT_TRUE(m_standin.runs().empty());
    // A FIFO that the folder scan finds under an audio name is refused the same way.
    fs::remove(at("a.mp3"));
    // The regular a.mp3 is gone by now, so the FIFO is the one audio name that the scan can find;
    // c.jpg still serves as the cover.
    fs::rename(at("pipe"), at("Song.mp3"));
    EXPECT_EQ(generate_music_video(song(), "T").message, "无法打开音频文件: Not a regular file");
    EXPECT_TRUE(m_standin.runs().empty());
}

// Thirty seconds is both the default and the upper limit: no length, N/A and nan give 30.00, and
// so do four minutes. The double nearest to 7.255 lies just below it, so two decimals give 7.25.
TEST_F(GenerateMusicVideo, FallsBackToThirtySecondsAndCapsAtThirty) {
    const struct {
        const char* probe;
        const char* used;
    } cases[] = {
        {"", "30.00"},
        {"  Duration: N/A, bitrate\n", "30.00"},
        {"  Duration: 00:04:00.00, start\n", "30.00"},
        {"  Duration: nan:00:00, start\n", "30.00"},
        {"  Duration: 00:00:7.255, start\n", "7.25"},
    };
    for (const auto& c : cases) {
        m_standin.set_probe_output(c.probe);
        const size_t before = m_standin.runs().size();
        // Neither a.mp3 nor gone.jpg exists here. The missing song is still passed on to FFmpeg,
        // while the missing cover is left out.
        EXPECT_TRUE(
            generate_music_video_impl(at("a.mp3"), at("gone.jpg"), {}, at("v.mp4"), {}).success);
        const std::vector<std::string> args = m_standin.runs().at(before + 1).arguments;
        // The arguments end with the length, -f, mp4 and the scratch file, which puts the length
        // fourth from the end.
        EXPECT_EQ(args.at(args.size() - 4), c.used) << c.probe;
        // A vanished cover gives the form without cover: no second input, no [bg] label.
        EXPECT_EQ(args.at(3), "-filter_complex");
        EXPECT_EQ(args.at(4).find("[bg]"), std::string::npos);
    }
}

// Twelve lines of error text are cut to the last ten, 3 to 12. Carriage returns are removed, and
// the final newline does not count as one more line.
TEST_F(GenerateMusicVideo, ReportsTheLastTenLinesOfAFailure) {
    const struct {
        std::string error;
        std::string message;
    } cases[] = {
        {"", "FFmpeg 错误:\n"},
        {"1\r\n2\r\n3\n", "FFmpeg 错误:\n1\n2\n3"},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n",
         "FFmpeg 错误:\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"},
    };
    m_standin.set_exit(1);
    for (const auto& c : cases) {
        // The two outputs differ so that the comparison also shows that "out" does not get into
        // the message.
        m_standin.set_outputs("out", c.error);
        const VideoResult result =
            generate_music_video_impl(at("a.mp3"), at("c.jpg"), {}, at("v.mp4"), {});
        EXPECT_EQ(to_json(result), "{\"success\":false,\"message\":" + write_string(c.message) +
                                       ",\"output_path\":null}");
    }
    // From here to the end of the test no FFmpeg can be found, which has its own message instead
    // of a process error.
    test::NoFfmpegOnPath no_path;
    EXPECT_EQ(generate_music_video_impl(at("a.mp3"), at("c.jpg"), {}, at("v.mp4"), {}, {}).message,
              "未找到 FFmpeg，请安装 FFmpeg 并添加到系统 PATH");
}

TEST(SubtitleFontsFolder, IsTheHomeFontsFolder) {
    // Copied into a string because setenv may invalidate the pointer that getenv returned. HOME is
    // put back at the end, as later tests run in the same process.
    const std::string saved = std::getenv("HOME");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(subtitle_fonts_folder(), "/home/someone/.fonts");
    ::setenv("HOME", "relative", 1);
    // A relative HOME must not lead to a relative fonts folder; the test asks just for an absolute
    // path, not for a certain one.
    EXPECT_EQ(subtitle_fonts_folder().front(), '/');
    ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace melodane
