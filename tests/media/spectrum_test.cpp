/*
 * Checks the parts of the spectrum analysis one by one on small hand-made input: the transform,
 * the window, the scaling to levels, the conversion to whole numbers and the text of the report.
 * The report tests compare exact wording, because the layout is kept even when frames are missing.
 * The last group works on real files in a private TMPDIR: it checks how a report replaces an
 * earlier one and that rejected commands leave the earlier one alone.
 */
#include "media/spectrum.h"
#include "media/fft.h"
#include "media/spectrum_report.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <thread>

namespace melodane {
namespace {

// A file that cannot be opened reads as empty text, so a missing file and an empty one look the
// same to the caller.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Fft, MatchesTheDirectSumOnRandomInput) {
    // The fixed seed repeats the same input on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    SpectrumBlock block;
    for (auto& x : block) x = {value(random), value(random)};
    // forward() overwrites the block with its transform, so the input is kept for the direct sum.
    const SpectrumBlock input = block;
    FftPlan(kSpectrumBlock).forward(block);
    for (size_t k = 0; k < kSpectrumBlock; ++k) {
        std::complex<double> sum;
        for (size_t n = 0; n < kSpectrumBlock; ++n) {
            // The literal 256 has to agree with kSpectrumBlock. Taking k * n modulo the length
            // leaves the phase unchanged and keeps the angle within one turn.
            const double angle = -2.0 * std::numbers::pi * static_cast<double>(k * n % 256) / 256.0;
            sum += std::complex<double>(input[n]) * std::polar(1.0, angle);
        }
        // The tolerance allows for the single precision of the plan against the double precision
        // of the direct sum.
        EXPECT_NEAR(block[k].real(), sum.real(), 1e-4) << "k=" << k;
        EXPECT_NEAR(block[k].imag(), sum.imag(), 1e-4) << "k=" << k;
    }
}

TEST(HannWindowFrame, WeighsEachSampleByItsPlaceInTheBlock) {
    const std::vector<float> ones(300, 1.0f);
    const SpectrumBlock block = hann_window_frame(0, ones);
    EXPECT_EQ(block[0], std::complex<float>(0.0f, 0.0f));
    // In theory the last weight is zero like the first, but the cosine of a full turn may be off
    // by a rounding error.
    EXPECT_NEAR(block[255].real(), 0.0f, 1e-6f);
    // The peak lies between samples 127 and 128, at 127.5, so the weight here is about 0.99996 and
    // not quite 1.
    EXPECT_NEAR(block[127].real(), 1.0f, 1e-4f);
    // Pins the divisor to 255: with 256 the weight at 64 would be 0.5 instead of about 0.503, far
    // outside the tolerance.
    EXPECT_NEAR(block[64].real(), 0.5f * (1.0f - std::cos(2.0f * 3.14159265f * 64 / 255)), 1e-6f);
    for (const auto& x : block) EXPECT_EQ(x.imag(), 0.0f);
}

TEST(HannWindowFrame, IsZeroPastTheEndOfTheSignal) {
    const std::vector<float> ones(300, 1.0f);
    const SpectrumBlock tail = hann_window_frame(200, ones);
    const SpectrumBlock head = hann_window_frame(0, ones);
    // Starting at 200 leaves 100 of the 300 samples. They get the same weights as the first 100 of
    // a full block, because the weight follows the place in the block and not in the signal.
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(tail[i], head[i]) << i;
    for (size_t i = 100; i < kSpectrumBlock; ++i) EXPECT_EQ(tail[i], std::complex<float>()) << i;
    // A start exactly at the end of the signal is allowed and gives a block of zeros.
    for (const auto& x : hann_window_frame(300, ones)) EXPECT_EQ(x, std::complex<float>());
}

TEST(SpectrumBins, AreTwiceTheMagnitudeOverTheLengthAndAtMostOne) {
    SpectrumBlock block{};
    // Lands exactly on the cap: 2 * 128 / 256 = 1.
    block[0] = {128.0f, 0.0f};
    // A 3-4-5 triangle, so the magnitude is exactly 50 and the level 100 / 256.
    block[1] = {30.0f, 40.0f};
    block[2] = {1000.0f, 0.0f};
    // A NaN has to come out as 1, so it does not travel on into the answer.
    block[3] = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
    // Lies in the upper half of the transform, beyond the last bin read below, 127.
    block[200] = {100.0f, 0.0f};
    const auto bins = spectrum_bins(block);
    EXPECT_EQ(bins[0], 1.0f);
    EXPECT_FLOAT_EQ(bins[1], 100.0f / 256.0f);
    EXPECT_EQ(bins[2], 1.0f);
    EXPECT_EQ(bins[3], 1.0f);
    EXPECT_EQ(bins[127], 0.0f);
}

TEST(SaturatingU64, TruncatesTowardsZeroAndNeverOverflows) {
    // Casting a double that is NaN or out of range to an integer is undefined in C++, so those
    // inputs need results of their own: zero for NaN and negative values, the maximum for values
    // too large. 44100 / 29 = 1520.69 shows that the fraction is cut off and not rounded. The last
    // value is 2^53, which a double holds exactly and which must pass unchanged.
    const struct {
        double value;
        uint64_t expected;
    } cases[] = {
        {44100.0 / 30, 1470},
        {44100.0 / 29, 1520},
        {0.999, 0},
        {-3.5, 0},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<uint64_t>::max()},
        {1e30, std::numeric_limits<uint64_t>::max()},
        {9007199254740992.0, 9007199254740992ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(saturating_u64(c.value), c.expected) << c.value;
}

// Sets the leading bins and leaves the others as a new SpectrumFrame has them; the reports below
// expect those to be zero. The list must not be longer than the frame's data, as the index is not
// checked.
SpectrumFrame frame_with(double time, std::initializer_list<float> first_bins) {
    SpectrumFrame frame;
    frame.time = time;
    size_t i = 0;
    for (const float level : first_bins) frame.data[i++] = level;
    return frame;
}

TEST(SpectrumReport, NamesTheFirstFrameWithSoundAndItsNeighbours) {
    SpectrumResult result;
    // Printed with one decimal, so 0.26 has to appear as 0.3.
    result.duration = 0.26;
    result.fps = 20;
    // A sum of exactly 0.01 does not count as sound; frame 3 is the first above it.
    result.frames = {frame_with(0.0, {}), frame_with(0.05, {0.01f}), frame_with(0.1, {0.005f}),
                     frame_with(0.15, {0.5f, 0.25f}), frame_with(0.2, {0.125f})};
    // Frame 3 sums to 0.5 + 0.25 = 0.75 with a maximum of 0.5. The neighbours begin two frames
    // before it, at 1, and stop at the last frame, 4. Each list of ten values ends in a blank
    // before the line break, and the heading for frame 100 stays although there is no such frame.
    const std::string expected =
        "频谱调试信息\n"
        "总帧数: 5\n"
        "时长: 0.3s\n"
        "采样率: 44100 Hz\n"
        "最大样本值: 0.7500\n"
        "\n"
        "第一个有数据的帧: 3 (时间: 0.150s)\n"
        "\n"
        "=== 前 5 帧 ===\n"
        "帧 0 (时间: 0.000s): 总和=0.0000, 最大=0.0000\n"
        "帧 1 (时间: 0.050s): 总和=0.0100, 最大=0.0100\n"
        "帧 2 (时间: 0.100s): 总和=0.0050, 最大=0.0050\n"
        "帧 3 (时间: 0.150s): 总和=0.7500, 最大=0.5000\n"
        "帧 4 (时间: 0.200s): 总和=0.1250, 最大=0.1250\n"
        "\n"
        "=== 帧 3 附近 ===\n"
        "帧 1 (时间: 0.050s): 总和=0.0100, 前10值=0.010 0.000 0.000 0.000 0.000 0.000 0.000 "
        "0.000 0.000 0.000 \n"
        "帧 2 (时间: 0.100s): 总和=0.0050, 前10值=0.005 0.000 0.000 0.000 0.000 0.000 0.000 "
        "0.000 0.000 0.000 \n"
        "帧 3 (时间: 0.150s): 总和=0.7500, 前10值=0.500 0.250 0.000 0.000 0.000 0.000 0.000 "
        "0.000 0.000 0.000 \n"
        "帧 4 (时间: 0.200s): 总和=0.1250, 前10值=0.125 0.000 0.000 0.000 0.000 0.000 0.000 "
        "0.000 0.000 0.000 \n"
        "\n"
        "=== 中间帧 (帧 100) ===\n";
    // The largest sample is passed in separately and not derived from the frames; that it equals
    // the sum of frame 3 is a coincidence of this input.
    EXPECT_EQ(spectrum_report_text(result, 44100, 0.75f), expected);
}

TEST(SpectrumReport, ShowsFrame100OnlyWhenThereAreMore) {
    SpectrumResult result;
    result.fps = 10;
    // One hundred frames have the indices 0 to 99, so nothing may follow the heading for frame
    // 100.
    for (int i = 0; i < 100; ++i) result.frames.push_back(frame_with(i / 10.0, {0.5f}));
    std::string text = spectrum_report_text(result, 48000, 1.0f);
    EXPECT_TRUE(text.ends_with("=== 中间帧 (帧 100) ===\n")) << text;
    EXPECT_EQ(text.find("附近"), std::string::npos) << "frame 0 has sound, so no neighbours";

    // The frame at index 100. Its levels are exact in binary, so the sum prints as 0.6250 without
    // any rounding.
    result.frames.push_back(frame_with(10.0, {0.5f, 0.125f}));
    text = spectrum_report_text(result, 48000, 1.0f);
    EXPECT_TRUE(
        text.ends_with("=== 中间帧 (帧 100) ===\n"
                       "帧 100 (时间: 10.000s): 总和=0.6250, 最大=0.5000\n"))
        << text;
}

TEST(SpectrumReport, WithoutFramesKeepsItsLayout) {
    // With no frames there is no first one with sound, and the report falls back to frame 0 at
    // 0.000 s.
    SpectrumResult result;
    result.duration = 2.0;
    const std::string text = spectrum_report_text(result, 44100, 0.5f);
    EXPECT_NE(text.find("总帧数: 0\n"), std::string::npos);
    EXPECT_NE(text.find("第一个有数据的帧: 0 (时间: 0.000s)\n\n=== 前 5 帧 ===\n\n"
                        "=== 中间帧 (帧 100) ===\n"),
              std::string::npos)
        << text;
}

// Sends the report into a private folder through TMPDIR, so these tests neither read nor replace a
// report left by something else. The old value is put back before m_dir is destroyed.
class TemporaryFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // The value is copied before setenv, which may invalidate the pointer.
        if (const char* old = std::getenv("TMPDIR")) m_old = old;
        ::setenv("TMPDIR", m_dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (m_old) {
            ::setenv("TMPDIR", m_old->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    // Must match the file name the writer uses below TMPDIR.
    std::filesystem::path report() const { return m_dir / "spectrum_debug.txt"; }

    test::TempDir m_dir;
    std::optional<std::string> m_old;
};

using SpectrumReportFile = TemporaryFolder;

// The link itself has to give way to a new regular file. Opening the name for writing would follow
// the link and overwrite the other file's text.
TEST_F(SpectrumReportFile, ReplacesALinkPlantedAtItsNameInsteadOfWritingThroughIt) {
    const auto victim = m_dir / "victim.txt";
    std::ofstream(victim) << "keep me";
    std::filesystem::create_symlink(victim, report());

    const auto written = write_spectrum_report("report text\n");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, report());
    EXPECT_EQ(read_text(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(report()));
    EXPECT_EQ(read_text(report()), "report text\n");
}

TEST_F(SpectrumReportFile, OverlappingCallsLeaveOneWholeReport) {
    // The two texts differ in letter and length, so a mixture shows up, as does a short report
    // written over a longer one that keeps the old tail.
    const std::string first(20000, 'a');
    const std::string second(30000, 'b');
    for (int round = 0; round < 20; ++round) {
        // Either call may finish last, so both texts are accepted below.
        std::thread other([&] { (void)write_spectrum_report(second); });
        (void)write_spectrum_report(first);
        // Both writers must be done before the file is read, or the check would race with them.
        other.join();
        const std::string text = read_text(report());
        EXPECT_TRUE(text == first || text == second) << "round " << round;
    }
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u) << "no scratch file stays behind";
}

// Each case must fail with its own message and leave the earlier report as it was.
TEST_F(SpectrumReportFile, FailedCallsKeepThePreviousReport) {
    std::ofstream(report()) << "previous";
    const auto text_file = m_dir / "notes.mp3";
    std::ofstream(text_file) << "just some text, no audio frames at all\n";
    const struct {
        std::string path;
        std::string answer;
    } cases[] = {
        {text_file.string(), "reject 音频数据为空"},
        {(m_dir / "missing.mp3").string(), "reject 无法打开音频文件: No such file or directory"},
        {m_dir.path().string(), "reject 无法打开音频文件: Is a directory"},
        // A device never ends and a FIFO never answers.
        {"/dev/zero", "reject 无法打开音频文件: Not a regular file"},
        {(m_dir / "pipe.mp3").string(), "reject 无法打开音频文件: Not a regular file"},
        // Larger than any file the commands take in; sparse, so it costs no disk.
        {(m_dir / "huge.mp3").string(),
         "reject 无法打开音频文件: File too large: more than 1073741824 bytes"},
    };
    // The pipe and the huge file are created before the loop. Without the pipe its case would meet
    // a missing file and a different message, so a failure here ends the test.
    ASSERT_EQ(::mkfifo((m_dir / "pipe.mp3").c_str(), 0600), 0);
    std::ofstream{m_dir / "huge.mp3"};
    // resize_file needs an existing file, hence the empty one made above. The size is 1073741824 +
    // 1, one byte over the limit.
    std::filesystem::resize_file(m_dir / "huge.mp3", (uint64_t{1} << 30) + 1);
    for (const auto& c : cases) {
        EXPECT_EQ(
            test::call("compute_audio_spectrum", {{"audioPath", c.path}, {"fps", 30}}).summary(),
            c.answer);
    }
    EXPECT_EQ(read_text(report()), "previous");
}

}  // namespace
}  // namespace melodane
