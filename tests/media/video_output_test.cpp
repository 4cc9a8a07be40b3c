// What every FFmpeg road does with the video it writes: FFmpeg writes into a scratch file of the
// run's own, and the video takes its final name only when the run succeeded and the file reads
// back whole. Each case runs on the composition, the WebM conversion and the generated video.

#include "base/base64.h"
#include "files/file_io.h"
#include "media/mp4/compose.h"
#include "media/mp4/convert.h"
#include "media/mp4/frames.h"
#include "media/mp4/music_video.h"
#include "tests/media/standin_ffmpeg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <functional>

namespace melodane {
namespace {

namespace fs = std::filesystem;

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", 12);

std::string file_bytes(const fs::path& path) {
    Result<std::string> bytes = read_file_bytes(path);
    return bytes ? *bytes : std::string("<unreadable>");
}

std::vector<std::string> scratch_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".melodane-")) names.push_back(name);
    }
    return names;
}

// One FFmpeg road: what it needs in the song folder, how it is run, and the name of its video.
struct Road {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::function<VideoResult(const fs::path&, std::chrono::seconds)> run;
    const char* video;
};

std::vector<Road> roads() {
    return {
        {"composition",
         [](const fs::path& song) {
             std::ofstream(song / "Rain.mp3") << "mp3";
             save_video_frames_impl(song.string(), 0, {base64_encode(kJpeg)});
         },
         [](const fs::path& song, std::chrono::seconds limit) {
             return compose_video_from_frames_impl({song.string(), "Rain", "Rain.mp3", 30, {}},
                                                   system_ffmpeg_places(), limit);
         },
         "Rain.mp4"},
        {"conversion", [](const fs::path& song) { std::ofstream(song / "in.webm") << "webm"; },
         [](const fs::path& song, std::chrono::seconds limit) {
             return convert_video_to_mp4_impl(
                 {(song / "in.webm").string(), {}, song.string(), "Rain", {}, {}},
                 system_ffmpeg_places(), limit);
         },
         "Rain.mp4"},
        {"generated video",
         [](const fs::path& song) {
             std::ofstream(song / "Song.mp3") << "mp3";
             std::ofstream(song / "Song.jpg") << kJpeg;
         },
         [](const fs::path& song, std::chrono::seconds limit) {
             return generate_music_video(song.string(), "t", system_ffmpeg_places(), limit);
         },
         "video.mp4"},
    };
}

TEST(VideoOutput, FfmpegWritesAHiddenScratchFileThatTakesTheFinalNameOnSuccess) {
    for (const Road& road : roads()) {
        test::StandInFfmpeg standin;
        test::TempDir song;
        road.prepare(song.path());
        const VideoResult result = road.run(song.path(), kFfmpegStallLimit);
        ASSERT_TRUE(result.success) << road.name << ": " << result.message;
        const std::vector<std::string> args = standin.runs().back().arguments;
        ASSERT_GE(args.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end() - 1),
                  (std::vector<std::string>{"-f", "mp4"}))
            << road.name;
        const fs::path scratch = args.back();
        EXPECT_EQ(fs::canonical(scratch.parent_path()), fs::canonical(song.path())) << road.name;
        EXPECT_TRUE(scratch.filename().string().starts_with(".melodane-")) << road.name;
        EXPECT_EQ(file_bytes(song / road.video), test::small_mp4()) << road.name;
        EXPECT_TRUE(scratch_files(song.path()).empty()) << road.name;
    }
}

// Every way a run can fail after FFmpeg started: the earlier video keeps its bytes, nothing of the
// run stays in the folder, and the answer's first line tells the cause.
TEST(VideoOutput, KeepsTheEarlierVideoWhenTheRunFailsAndSaysWhy) {
    const std::string tail = "frame= 349 fps= 76\nlast line of FFmpeg\n";
    const struct {
        const char* name;
        std::function<void(test::StandInFfmpeg&)> set;
        std::string first_line;
    } cases[] = {
        {"killed by a signal", [](test::StandInFfmpeg& s) { s.set_signal(9); },
         "FFmpeg 错误: FFmpeg 被信号 9 (Killed) 终止"},
        {"no progress", [](test::StandInFfmpeg& s) { s.hold_runs(); },
         "FFmpeg 无响应: 1 秒没有进展，已终止"},
        {"a broken file with exit code 0",
         [](test::StandInFfmpeg& s) { s.set_written_video("stand-in video"); },
         "FFmpeg 错误: 视频文件不完整: a box at byte 0 runs past the end of the file"},
        {"the index cut off",
         [](test::StandInFfmpeg& s) { s.set_written_video(test::small_mp4().substr(0, 60)); },
         "FFmpeg 错误: 视频文件不完整: a box at byte 32 runs past the end of the file"},
        {"an output error FFmpeg does not count",
         [&](test::StandInFfmpeg& s) {
             s.set_outputs("", "Error writing trailer of x: No space left on device\n" + tail);
         },
         "FFmpeg 错误: Error writing trailer of x: No space left on device"},
    };
    for (const Road& road : roads()) {
        for (const auto& c : cases) {
            test::StandInFfmpeg standin;
            standin.set_outputs("", tail);
            c.set(standin);
            test::TempDir song;
            road.prepare(song.path());
            std::ofstream(song / road.video) << "earlier video";
            const VideoResult result = road.run(song.path(), std::chrono::seconds(1));
            standin.release_runs();
            EXPECT_FALSE(result.success) << road.name << ", " << c.name;
            EXPECT_FALSE(result.output_path) << road.name << ", " << c.name;
            EXPECT_EQ(result.message.substr(0, result.message.find('\n')), c.first_line)
                << road.name << ", " << c.name;
            EXPECT_NE(result.message.find("\nframe= 349 fps= 76\nlast line of FFmpeg"),
                      std::string::npos)
                << road.name << ", " << c.name << ": " << result.message;
            EXPECT_EQ(file_bytes(song / road.video), "earlier video")
                << road.name << ", " << c.name;
            EXPECT_TRUE(scratch_files(song.path()).empty()) << road.name << ", " << c.name;
        }
    }
}

// A link planted at the video's name is replaced by the video; the file it pointed at keeps its
// bytes.
TEST(VideoOutput, ReplacesALinkAtTheFinalNameInsteadOfWritingThroughIt) {
    for (const Road& road : roads()) {
        test::StandInFfmpeg standin;
        test::TempDir song;
        test::TempDir elsewhere;
        road.prepare(song.path());
        std::ofstream(elsewhere / "precious") << "precious";
        fs::create_symlink(elsewhere / "precious", song / road.video);
        EXPECT_TRUE(road.run(song.path(), kFfmpegStallLimit).success) << road.name;
        EXPECT_FALSE(fs::is_symlink(song / road.video)) << road.name;
        EXPECT_EQ(file_bytes(song / road.video), test::small_mp4()) << road.name;
        EXPECT_EQ(file_bytes(elsewhere / "precious"), "precious") << road.name;
    }
}

// A killed program can leave a scratch file behind; the next run in the folder removes the
// regular ones a day old, and leaves younger ones (a run may still be writing) and any link or
// folder that only bears such a name.
TEST(VideoOutput, RemovesScratchFilesLeftMoreThanADayAgo) {
    test::StandInFfmpeg standin;
    for (const Road& road : roads()) {
        test::TempDir song;
        test::TempDir elsewhere;
        road.prepare(song.path());
        const auto aged = [&](const std::string& name, std::time_t seconds) {
            const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - seconds, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (song / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        };
        std::ofstream(song / ".melodane-00000000000000aa") << "two days";
        aged(".melodane-00000000000000aa", 2 * 86400);
        std::ofstream(song / ".melodane-00000000000000bb") << "an hour";
        aged(".melodane-00000000000000bb", 3600);
        std::ofstream(song / ".melodane-00000000000000cc.mp4") << "another name";
        aged(".melodane-00000000000000cc.mp4", 2 * 86400);
        fs::create_directory(song / ".melodane-00000000000000dd");
        aged(".melodane-00000000000000dd", 2 * 86400);
        std::ofstream(elsewhere / "target") << "target";
        fs::create_symlink(elsewhere / "target", song / ".melodane-00000000000000ee");
        aged(".melodane-00000000000000ee", 2 * 86400);
        ASSERT_TRUE(road.run(song.path(), kFfmpegStallLimit).success) << road.name;
        std::vector<std::string> left = scratch_files(song.path());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{
                            ".melodane-00000000000000bb", ".melodane-00000000000000cc.mp4",
                            ".melodane-00000000000000dd", ".melodane-00000000000000ee"}))
            << road.name;
        EXPECT_EQ(file_bytes(elsewhere / "target"), "target");
    }
}

// A NUL in the title would cut the name short and write over another file of the folder.
TEST(VideoOutput, RefusesATitleHoldingNul) {
    test::StandInFfmpeg standin;
    test::TempDir song;
    std::ofstream(song / "cover.jpg") << "cover";
    std::ofstream(song / "in.webm") << "webm";
    std::ofstream(song / "Rain.mp3") << "mp3";
    save_video_frames_impl(song.path().string(), 0, {base64_encode(kJpeg)});
    const std::string title("cover.jpg\0", 10);
    const std::string refusal = "文件名不合法: \"cover.jpg\\0.mp4\"";
    EXPECT_EQ(
        compose_video_from_frames_impl({song.path().string(), title, "Rain.mp3", 30, {}}).message,
        refusal);
    EXPECT_EQ(convert_video_to_mp4_impl(
                  {(song / "in.webm").string(), {}, song.path().string(), title, {}, {}})
                  .message,
              refusal);
    EXPECT_TRUE(standin.runs().empty());
    EXPECT_EQ(file_bytes(song / "cover.jpg"), "cover");
    EXPECT_TRUE(fs::exists(song / "frames/frame_00000.jpg"));
}

}  // namespace
}  // namespace melodane
