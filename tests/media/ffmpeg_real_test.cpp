// The video commands on Debian's real FFmpeg, one case per road. Inputs are made by FFmpeg at
// test time; outputs are checked with ffprobe.

#include "base/base64.h"
#include "media/mp4/ffmpeg.h"
#include "media/mp4/media_io.h"
#include "media/mp4/music_video.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace melodane {
namespace {

namespace fs = std::filesystem;

void make(const std::vector<std::string>& args) {
    std::vector<std::string> all{"-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const RunResult result = run_ffmpeg({"ffmpeg", all, std::nullopt, {}});
    const auto* ended = std::get_if<RunEnded>(&result);
    ASSERT_TRUE(ended != nullptr && ended->exit_code == 0)
        << (ended ? ended->standard_error : std::get<RunFailedToStart>(result).error);
}

void make_webm(const fs::path& path) {
    make({"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=2", "-f", "lavfi", "-i", "sine=f=440:d=2",
          "-c:v", "libvpx", "-b:v", "300k", "-c:a", "libopus", path.string()});
}

void make_audio(const fs::path& path, const char* seconds = "2") {
    make({"-f", "lavfi", "-i", std::string("sine=f=330:d=") + seconds, path.string()});
}

// "video h264 1080x1920|audio aac|duration 2.0" style summary of a media file.
struct Probe {
    std::vector<std::string> streams;
    double duration = 0;
};

Probe probe(const std::string& path) {
    const RunResult result = run_ffmpeg(
        {"ffprobe",
         {"-v", "error", "-show_entries",
          "stream=codec_type,codec_name,width,height:format=duration", "-of", "csv=p=0", path},
         std::nullopt,
         {}});
    Probe out;
    const auto* ended = std::get_if<RunEnded>(&result);
    if (ended == nullptr || ended->exit_code != 0) return out;
    std::string line;
    for (char c : ended->standard_output) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.find_first_not_of("0123456789.") == std::string::npos) {
            out.duration = std::stod(line);
        } else {
            out.streams.push_back(line);
        }
        line.clear();
    }
    std::sort(out.streams.begin(), out.streams.end());
    return out;
}

bool succeeded(const test::CallOutcome& outcome) {
    return !outcome.rejected && Json::parse(outcome.text).value("success", false);
}

TEST(RealFfmpeg, ConvertsWebmWithMp3WavOrItsOwnSound) {
    test::TempDir dir;
    make_webm(dir / "rec.webm");
    make_audio(dir / "song.mp3");
    make_audio(dir / "song.wav");
    const struct {
        const char* title;
        Json audio;
        std::vector<std::string> streams;
    } cases[] = {
        {"with mp3", (dir / "song.mp3").string(), {"h264,video,320,240", "mp3,audio"}},
        {"with wav", (dir / "song.wav").string(), {"aac,audio", "h264,video,320,240"}},
        {"alone", nullptr, {"aac,audio", "h264,video,320,240"}},
    };
    for (const auto& c : cases) {
        const test::CallOutcome outcome =
            test::call("convert_video_to_mp4", {{"webmPath", (dir / "rec.webm").string()},
                                                {"audioPath", c.audio},
                                                {"outputPath", dir.path().string()},
                                                {"title", c.title},
                                                {"preset", "ultrafast"}});
        ASSERT_TRUE(succeeded(outcome)) << c.title << ": " << outcome.text;
        const Probe result = probe((dir / (std::string(c.title) + ".mp4")).string());
        EXPECT_EQ(result.streams, c.streams) << c.title;
        EXPECT_NEAR(result.duration, 2.0, 0.2) << c.title;
    }
}

TEST(RealFfmpeg, ComposesTenFramesWithMp3AndRemovesTheFrames) {
    test::TempDir dir;
    make({"-f", "lavfi", "-i", "testsrc=s=320x240:r=5", "-frames:v", "10",
          (dir / "src_%02d.jpg").string()});
    make_audio(dir / "song.mp3");
    std::vector<std::string> frames;
    for (int i = 1; i <= 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "src_%02d.jpg", i);
        frames.push_back("data:image/jpeg;base64," +
                         base64_encode(read_file_bytes((dir / name).string()).value()));
    }
    const test::CallOutcome saved =
        test::call("save_video_frames",
                   {{"dirPath", dir.path().string()}, {"batchIndex", 0}, {"frames", frames}});
    ASSERT_EQ(saved.text, "{\"err\":\"ok\",\"saved\":10}");
    const test::CallOutcome composed =
        test::call("compose_video_from_frames", {{"dirPath", dir.path().string()},
                                                 {"title", "Ten"},
                                                 {"audioPath", (dir / "song.mp3").string()},
                                                 {"fps", 5},
                                                 {"totalFrames", 10}});
    ASSERT_TRUE(succeeded(composed)) << composed.text;
    const Probe result = probe((dir / "Ten.mp4").string());
    EXPECT_EQ(result.streams, (std::vector<std::string>{"h264,video,320,240", "mp3,audio"}));
    EXPECT_NEAR(result.duration, 2.0, 0.2);
    EXPECT_FALSE(fs::exists(dir / "frames"));
}

// The brightest pixel of the band where the subtitles stand, at one second.
int subtitle_band_peak(const std::string& video) {
    const RunResult result =
        run_ffmpeg({"ffmpeg",
                    {"-v", "error", "-ss", "1", "-i", video, "-frames:v", "1", "-vf",
                     "crop=1080:260:0:1440,format=gray", "-f", "rawvideo", "-"},
                    std::nullopt,
                    {}});
    const auto* ended = std::get_if<RunEnded>(&result);
    if (ended == nullptr || ended->standard_output.empty()) return -1;
    const std::string& pixels = ended->standard_output;
    return static_cast<unsigned char>(
        *std::max_element(pixels.begin(), pixels.end(), [](char a, char b) {
            return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
        }));
}

TEST(RealFfmpeg, GeneratesAPortraitVideoWithCoverAndSubtitles) {
    test::TempDir root;
    // Every character that the filter graph treats specially stands in the folder name.
    const fs::path dir = root / "a'b,c;[d]:e=f\\g";
    fs::create_directories(dir);
    make_audio(dir / "Song.mp3");
    make({"-f", "lavfi", "-i", "testsrc=s=400x400", "-frames:v", "1", (dir / "Song.jpg").string()});
    std::ofstream(dir / "Song.lrc") << "[ti:Test]\n[00:00.00]HELLO WORLD\n";
    const test::CallOutcome outcome =
        test::call("generate_music_video", {{"dirPath", dir.string()}, {"title", "Test"}});
    ASSERT_TRUE(succeeded(outcome)) << outcome.text;
    const std::string video = dir.string() + "/video.mp4";
    const Probe result = probe(video);
    EXPECT_EQ(result.streams, (std::vector<std::string>{"aac,audio", "h264,video,1080,1920"}));
    EXPECT_GT(result.duration, 1.8);
    EXPECT_LE(result.duration, 30.1);
    EXPECT_TRUE(fs::is_regular_file(dir / "lyrics.ass"));
    // White lettering over the dark gradient.
    EXPECT_GT(subtitle_band_peak(video), 200);
}

TEST(RealFfmpeg, GeneratesWithoutCoverAndCapsAtThirtySeconds) {
    test::TempDir dir;
    make_audio(dir / "long.wav", "32");
    const std::string video = (dir / "video.mp4").string();
    const VideoResult result = generate_music_video_impl(
        (dir / "long.wav").string(), (dir / "gone.jpg").string(), std::nullopt, video, {});
    ASSERT_TRUE(result.success) << result.message;
    const Probe probed = probe(video);
    EXPECT_EQ(probed.streams, (std::vector<std::string>{"aac,audio", "h264,video,1080,1920"}));
    EXPECT_NEAR(probed.duration, 30.0, 0.2);
    EXPECT_LT(subtitle_band_peak(video), 200);
}

}  // namespace
}  // namespace melodane
