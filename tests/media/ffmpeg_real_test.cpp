// The video commands on Debian's real FFmpeg, one case per road. Inputs are made by FFmpeg at
// test time; outputs are checked with ffprobe.

#include "base/base64.h"
#include "media/mp4/compose.h"
#include "media/mp4/convert.h"
#include "media/mp4/ffmpeg.h"
#include "media/mp4/frames.h"
#include "media/mp4/media_io.h"
#include "media/mp4/music_video.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

namespace melodane {
namespace {

namespace fs = std::filesystem;

// Failure here ends just this helper, since ASSERT_TRUE returns from the function it stands in.
// The calling test goes on and then fails on the missing input. That is also why the function
// returns void.
void make(const std::vector<std::string>& args) {
    std::vector<std::string> all{"-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const RunResult result = run_ffmpeg({"ffmpeg", all, std::nullopt, {}});
    const auto* ended = std::get_if<RunEnded>(&result);
    // The message reads RunFailedToStart only when `ended` is null, so std::get cannot meet the
    // wrong alternative.
    ASSERT_TRUE(ended != nullptr && ended->exit_code == 0)
        << (ended ? ended->standard_error : std::get<RunFailedToStart>(result).error);
}

// Two seconds of VP8 and Opus. The MP4 tests expect h264 with AAC or MP3, so an output that merely
// copied these streams would not match.
void make_webm(const fs::path& path) {
    make({"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=2", "-f", "lavfi", "-i", "sine=f=440:d=2",
          "-c:v", "libvpx", "-b:v", "300k", "-c:a", "libopus", path.string()});
}

// FFmpeg picks the container and codec from the extension of `path`, so the same call makes an MP3
// or a WAV. `seconds` is text because it is pasted into the lavfi source, as in "sine=f=330:d=32".
void make_audio(const fs::path& path, const char* seconds = "2") {
    make({"-f", "lavfi", "-i", std::string("sine=f=330:d=") + seconds, path.string()});
}

// "video h264 1080x1920|audio aac|duration 2.0" style summary of a media file.
struct Probe {
    // One CSV line per stream with the codec name first, such as "h264,video,320,240" or
    // "aac,audio", in sorted order.
    std::vector<std::string> streams;
    // Seconds. It stays 0 when ffprobe fails, which the duration checks then reject.
    double duration = 0;
};

// A failed ffprobe gives an empty Probe instead of an error, so the caller's comparison of streams
// reports it.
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
    // A line is taken when its newline arrives, and ffprobe ends each line with one.
    for (char c : ended->standard_output) {
        if (c != '\n') {
            line += c;
            continue;
        }
        // The duration line holds digits and a dot alone, as "2.000000", while a stream line has
        // letters in its codec name. That tells the two apart without relying on their order.
        if (line.find_first_not_of("0123456789.") == std::string::npos) {
            out.duration = std::stod(line);
        } else {
            out.streams.push_back(line);
        }
        line.clear();
    }
    // Sorting makes the result independent of the stream order in the file. Expected lists must be
    // sorted the same way: "aac,audio" stands before "h264,video,320,240", but "mp3,audio" after
    // it.
    std::sort(out.streams.begin(), out.streams.end());
    return out;
}

// The rejection is tested first, so the text of a rejected call is not parsed as JSON. An answer
// without a "success" field counts as a failure.
bool succeeded(const test::CallOutcome& outcome) {
    return !outcome.rejected && Json::parse(outcome.text).value("success", false);
}

TEST(RealFfmpeg, ConvertsWebmWithMp3WavOrItsOwnSound) {
    test::TempDir dir;
    make_webm(dir / "rec.webm");
    make_audio(dir / "song.mp3");
    make_audio(dir / "song.wav");
    // MP3 is expected to stay MP3 in the output, while WAV becomes AAC. In the last case nullptr
    // turns into a JSON null for audioPath, and the recording's own Opus sound must come out as
    // AAC.
    const struct {
        const char* title;
        Json audio;
        std::vector<std::string> streams;
    } cases[] = {
        {"with mp3", (dir / "song.mp3").string(), {"h264,video,320,240", "mp3,audio"}},
        {"with wav", (dir / "song.wav").string(), {"aac,audio", "h264,video,320,240"}},
        {"alone", nullptr, {"aac,audio", "h264,video,320,240"}},
    };
    // The title names the output file, as in "with mp3.mp4", so the three results lie side by side
    // in one folder without overwriting each other.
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
        // All inputs last two seconds. The margin leaves room for a last audio frame that does not
        // end exactly there.
        EXPECT_NEAR(result.duration, 2.0, 0.2) << c.title;
    }
}

TEST(RealFfmpeg, ComposesTenFramesWithMp3AndRemovesTheFrames) {
    test::TempDir dir;
    // The test source has no end of its own, so -frames:v is what stops it after ten pictures.
    make({"-f", "lavfi", "-i", "testsrc=s=320x240:r=5", "-frames:v", "10",
          (dir / "src_%02d.jpg").string()});
    make_audio(dir / "song.mp3");
    std::vector<std::string> frames;
    // FFmpeg numbers an image sequence from 1 by default, so the loop runs from src_01.jpg to
    // src_10.jpg.
    for (int i = 1; i <= 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "src_%02d.jpg", i);
        // These frames carry the data URL prefix, while jpeg_frames below gives bare base64, so
        // the tests feed in both forms.
        frames.push_back("data:image/jpeg;base64," +
                         base64_encode(read_file_bytes((dir / name).string()).value()));
    }
    const test::CallOutcome saved =
        test::call("save_video_frames",
                   {{"dirPath", dir.path().string()}, {"batchIndex", 0}, {"frames", frames}});
    // The whole text is compared, so the key order and spacing of the answer are pinned as well as
    // the count.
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
    // Ten frames at 5 frames per second make 10 / 5 = 2 seconds, the same as the song.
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
    // Plain char may be signed, and a white byte such as 235 would then compare as -21, below a
    // dark 16. Both the comparison and the result therefore go through unsigned char.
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
    // The lyric starts at zero, so the picture that subtitle_band_peak takes at one second falls
    // after its start.
    std::ofstream(dir / "Song.lrc") << "[ti:Test]\n[00:00.00]HELLO WORLD\n";
    const test::CallOutcome outcome =
        test::call("generate_music_video", {{"dirPath", dir.string()}, {"title", "Test"}});
    ASSERT_TRUE(succeeded(outcome)) << outcome.text;
    const std::string video = dir.string() + "/video.mp4";
    const Probe result = probe(video);
    EXPECT_EQ(result.streams, (std::vector<std::string>{"aac,audio", "h264,video,1080,1920"}));
    // The song lasts two seconds, but the exact length is left open: the video must cover the song
    // and stay within the thirty-second cap plus a small margin.
    EXPECT_GT(result.duration, 1.8);
    EXPECT_LE(result.duration, 30.1);
    EXPECT_TRUE(fs::is_regular_file(dir / "lyrics.ass"));
    // White lettering over the dark gradient.
    EXPECT_GT(subtitle_band_peak(video), 200);
}

TEST(RealFfmpeg, GeneratesWithoutCoverAndCapsAtThirtySeconds) {
    test::TempDir dir;
    // Two seconds over the cap, so a video cut at 30 is clearly told from one that follows the
    // song to its end.
    make_audio(dir / "long.wav", "32");
    const std::string video = (dir / "video.mp4").string();
    // No gone.jpg is ever made, so the cover path points at nothing and the video must still be
    // produced.
    const VideoResult result = generate_music_video_impl(
        (dir / "long.wav").string(), (dir / "gone.jpg").string(), std::nullopt, video, {});
    ASSERT_TRUE(result.success) << result.message;
    const Probe probed = probe(video);
    EXPECT_EQ(probed.streams, (std::vector<std::string>{"aac,audio", "h264,video,1080,1920"}));
    EXPECT_NEAR(probed.duration, 30.0, 0.2);
    // The counterpart of the check in the previous test: the same band must stay below the
    // brightness that lettering reaches.
    EXPECT_LT(subtitle_band_peak(video), 200);
}

// Returns `count` test pictures as bare base64, in order. `dir` serves just as a workplace and
// must already exist.
std::vector<std::string> jpeg_frames(const fs::path& dir, int count) {
    make({"-f", "lavfi", "-i", "testsrc=s=320x240:r=5", "-frames:v", std::to_string(count),
          (dir / "src_%02d.jpg").string()});
    std::vector<std::string> frames;
    for (int i = 1; i <= count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "src_%02d.jpg", i);
        frames.push_back(base64_encode(read_file_bytes((dir / name).string()).value()));
        // Each source picture goes once it is encoded, so the folder later holds no JPEG that the
        // code under test did not write itself.
        fs::remove(dir / name);
    }
    return frames;
}

// An unreadable or missing file yields a marker text, so a comparison fails with a readable
// message.
std::string file_text(const fs::path& path) {
    Result<std::string> bytes = read_file_bytes(path);
    return bytes ? *bytes : "<unreadable>";
}

// Looks at the direct entries of the folder, not into its subfolders.
bool has_scratch_file(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".melodane-")) return true;
    }
    return false;
}

// A small tmpfs of its own, mounted for the life of the object; root only.
class SmallDisk {
  public:
    // A failed mount is kept in m_error for the caller to ask about, because a constructor cannot
    // use the fatal gtest checks. The caller must look at error() before writing to the folder.
    explicit SmallDisk(const fs::path& at) : m_at(at) {
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=4m") != 0) m_error = errno;
    }
    ~SmallDisk() {
        // Unmounts only what the constructor mounted. MNT_DETACH lets the folder go even if some
        // process still has a file open on it.
        if (m_error == 0) ::umount2(m_at.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    int error() const { return m_error; }

    // Fills the disk with one file until only `left` bytes are free.
    void leave_free(uint64_t left) const {
        struct statvfs info {};
        ASSERT_EQ(::statvfs(m_at.c_str(), &info), 0);
        // f_bavail counts blocks of f_frsize bytes. With 1000 free blocks of 4096 bytes, 4,096,000
        // bytes are free, and leaving 16,384 makes a filler of 4,079,616. The check below keeps
        // the unsigned subtraction from wrapping to a huge length.
        const uint64_t free_bytes = uint64_t{info.f_bavail} * info.f_frsize;
        ASSERT_GT(free_bytes, left);
        // The temporary stream closes at the end of the statement, so the filler has been written
        // out before the caller goes on.
        std::ofstream(m_at / "filler", std::ios::binary) << std::string(free_bytes - left, 'f');
    }

  private:
    fs::path m_at;
    int m_error = 0;
};

// FFmpeg 5.1 that runs out of space while it finishes an MP4 prints "Error writing trailer …
// No space left on device" and still ends with exit code 0. No road may then answer success,
// put the broken file over the earlier video, or leave the broken file behind.
TEST(RealFfmpeg, AFullDiskKeepsTheEarlierVideoOnEveryRoad) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    test::TempDir inputs;
    make_webm(inputs / "rec.webm");
    make_audio(inputs / "song.mp3");
    const std::vector<std::string> frames = jpeg_frames(inputs.path(), 10);
    // `prepare` puts on the small disk what the road reads from there, `run` makes the video, and
    // `video` is the file name that road writes to.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::function<VideoResult(const fs::path&)> run;
        const char* video;
    } roads[] = {
        {"composition",
         [&](const fs::path& song) {
             // Inside the lambda a failed ASSERT_EQ leaves just the lambda, and the test itself
             // carries on with the road.
             ASSERT_EQ(save_video_frames_impl(song.string(), 0, frames).saved, frames.size());
         },
         [&](const fs::path& song) {
             return compose_video_from_frames_impl(
                 {song.string(), "Song", (inputs / "song.mp3").string(), 5, {}});
         },
         "Song.mp4"},
        {"conversion", [](const fs::path&) {},
         [&](const fs::path& song) {
             return convert_video_to_mp4_impl(
                 {(inputs / "rec.webm").string(), {}, song.string(), "Rec", {}, "ultrafast"});
         },
         "Rec.mp4"},
        {"generated video",
         [&](const fs::path& song) {
             // This road is given nothing but a folder, so its song and cover must lie on the
             // small disk. The other two take their sound or recording from `inputs`.
             fs::copy_file(inputs / "song.mp3", song / "Song.mp3");
             make({"-f", "lavfi", "-i", "testsrc=s=64x64", "-frames:v", "1",
                   (song / "Song.jpg").string()});
         },
         [](const fs::path& song) { return generate_music_video(song.string(), "t"); },
         "video.mp4"},
    };
    for (const auto& road : roads) {
        test::TempDir root;
        // Declared after `root`, so it is destroyed first: the tmpfs is unmounted before the
        // folder under it is removed.
        const SmallDisk disk(root / "disk");
        if (disk.error() != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(disk.error());
        const fs::path song = root / "disk";
        // The order matters: inputs and the earlier video are written while there is still room,
        // and the disk is filled last. Filled first, it would make the preparation fail instead of
        // FFmpeg.
        road.prepare(song);
        std::ofstream(song / road.video) << "earlier video";
        disk.leave_free(16 * 1024);
        const VideoResult result = road.run(song);
        EXPECT_FALSE(result.success) << road.name << ": " << result.message;
        EXPECT_FALSE(result.output_path) << road.name;
        EXPECT_TRUE(result.message.starts_with("FFmpeg ")) << road.name << ": " << result.message;
        EXPECT_EQ(file_text(song / road.video), "earlier video") << road.name;
        EXPECT_FALSE(has_scratch_file(song)) << road.name;
    }
}

// A port on 127.0.0.1 that listens, and whether anyone has connected to it.
class Listener {
  public:
    // Non-blocking, so that connected() can ask without waiting. Close-on-exec keeps the socket
    // out of the FFmpeg processes started meanwhile.
    Listener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        // The port stays zero, so the kernel chooses a free one at bind, and getsockname reads
        // back which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_fd.get(), 4);
        ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    int port() const { return m_port; }
    // The kernel completes connections on a listening socket by itself, so one made earlier is
    // still queued here even if the client has gone. Accepting takes it off the queue, so it is
    // reported once.
    bool connected() const {
        const int fd = ::accept(m_fd.get(), nullptr, nullptr);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }

  private:
    UniqueFd m_fd;
    int m_port = 0;
};

// The composition's audio text reaches FFmpeg only as a local file: a text that names a protocol
// is a file that does not exist, and FFmpeg's own error answers, promptly, with no socket opened
// and no FIFO opened. Frames that FFmpeg would block on are refused before it starts.
TEST(RealFfmpeg, ComposesFromLocalRegularFilesOnly) {
    test::TempDir dir;
    const std::vector<std::string> frames = jpeg_frames(dir.path(), 10);
    make_audio(dir / "song.mp3");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const Listener listener;
    const std::string port = std::to_string(listener.port());
    const struct {
        const char* name;
        std::string audio;
        std::function<void()> plant;
        std::string message_part;
    } cases[] = {
        {"a listening socket", "tcp://127.0.0.1:" + port + "?listen=1&listen_timeout=3000", [] {},
         "No such file or directory"},
        {"a download", "http://127.0.0.1:" + port + "/song.mp3", [] {},
         "No such file or directory"},
        {"a FIFO by the file protocol", "file:" + (dir / "pipe").string(), [] {},
         "No such file or directory"},
        {"a FIFO among the frames", (dir / "song.mp3").string(),
         [&] { ASSERT_EQ(::mkfifo((dir / "frames/frame_00005.jpg").c_str(), 0600), 0); },
         "无法读取帧文件 frame_00005.jpg: Not a regular file"},
    };
    for (const auto& c : cases) {
        // Each case starts from a full, fresh set of frames, since the last one puts a FIFO among
        // them.
        fs::remove_all(dir / "frames");
        ASSERT_EQ(save_video_frames_impl(dir.path().string(), 0, frames).saved, frames.size());
        // mkfifo fails on a name that exists, so the JPEG has to make way before `plant` can take
        // its place.
        fs::remove(dir / "frames/frame_00005.jpg");
        c.plant();
        const VideoResult result =
            compose_video_from_frames_impl({dir.path().string(), "Song", c.audio, 5, {}},
                                           system_ffmpeg_places(), std::chrono::seconds(10));
        EXPECT_FALSE(result.success) << c.name;
        EXPECT_NE(result.message.find(c.message_part), std::string::npos)
            << c.name << ": " << result.message;
        EXPECT_FALSE(listener.connected()) << c.name;
        // A failed composition must leave the frames alone, whereas the successful one above
        // removes their folder.
        EXPECT_TRUE(fs::exists(dir / "frames/frame_00000.jpg")) << c.name;
        EXPECT_FALSE(fs::exists(dir / "Song.mp4")) << c.name;
    }
}

// FFmpeg waiting for a writer on a FIFO is ended once it has gone its stall limit without
// progress.
TEST(RealFfmpeg, EndsAnFfmpegThatWaitsForEver) {
    test::TempDir dir;
    // Nobody opens the other end, so opening the pipe for reading blocks without limit.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const RunResult result = run_ffmpeg({"ffmpeg",
                                         {"-i", (dir / "pipe").string(), "-f", "null", "-"},
                                         std::nullopt,
                                         {},
                                         std::chrono::seconds(1)});
    const auto* ended = std::get_if<RunEnded>(&result);
    // A stalled run still counts as one that started, so it comes back as RunEnded with `stalled`
    // set, not as RunFailedToStart.
    ASSERT_NE(ended, nullptr);
    EXPECT_TRUE(ended->stalled);
    EXPECT_EQ(ended->signal, SIGKILL);
}

}  // namespace
}  // namespace melodane
