/*
 * Runs the compute_audio_spectrum command on MP3 files generated for each test and compares its
 * JSON answer with values worked out independently. The reference path decodes the same file with
 * ffmpeg, averages its channels in mix_down and transforms blocks in direct_levels, while
 * spectrum_of sends the command and parses the reply. Where no samples are compared, the expected
 * length comes from packet counts or from the requested limit. The fixture points TMPDIR at a
 * private folder first, because a successful command also writes a debug report there.
 */
#include "tests/media/audio_fixtures.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <sstream>

namespace melodane {
namespace {

using test::ToneRecipe;

// Samples per channel in one MPEG-1 Layer III frame. Being a double, it also keeps the packet
// count divisions below from truncating.
constexpr double kFrameSamples = 1152;

// Levels of one block computed straight from their definition, in double precision.
std::vector<double> direct_levels(const std::vector<double>& mono, size_t start) {
    // Samples past the end of the signal stay zero, so a block that starts near the end is padded
    // with silence.
    std::vector<double> block(256, 0.0);
    for (size_t i = 0; i < 256 && start + i < mono.size(); ++i) {
        // Dividing by 255 rather than 256 makes the window symmetric: its weight is zero at both i
        // = 0 and i = 255.
        const double weight = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / 255.0));
        block[i] = weight * mono[start + i];
    }
    std::vector<double> levels;
    // For real input the upper half of the transform mirrors the lower one, so 128 of the 256 bins
    // are enough.
    for (size_t k = 0; k < 128; ++k) {
        std::complex<double> sum;
        for (size_t n = 0; n < 256; ++n) {
            // The phase repeats every 256 steps, so reducing k * n first keeps the angle within
            // one turn and its rounding error small.
            sum += block[n] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * n % 256) / 256);
        }
        // A sine of amplitude A centred on a bin sums to about 64 * A under this window, giving 2
        // * 64 * A / 256 = A / 2. The cap keeps louder sums at 1.
        levels.push_back(std::min(2.0 * std::abs(sum) / 256.0, 1.0));
    }
    return levels;
}

std::vector<double> mix_down(const std::vector<int16_t>& interleaved, size_t channels) {
    std::vector<double> mono;
    // An incomplete group of samples at the end is dropped. Adding to i instead of subtracting
    // from the unsigned size also avoids wrap-around on input shorter than one group.
    for (size_t i = 0; i + channels <= interleaved.size(); i += channels) {
        double sum = 0;
        // Maps 16-bit samples onto -1 up to just below 1: -32768 becomes exactly -1.
        for (size_t c = 0; c < channels; ++c) sum += interleaved[i + c] / 32768.0;
        mono.push_back(sum / static_cast<double>(channels));
    }
    return mono;
}

Json spectrum_of(const std::filesystem::path& path, const Json& extra = Json::object()) {
    Json args = {{"audioPath", path.string()}, {"fps", 30}};
    // Keys in extra replace the defaults, so passing fps 29 overrides the 30 above.
    args.update(extra);
    const test::CallOutcome outcome = test::call("compute_audio_spectrum", args);
    // ASSERT macros need a void function, so a rejection is recorded as a non-fatal failure and a
    // null Json goes back. Callers that index into frames check is_object() first.
    if (outcome.rejected) ADD_FAILURE() << outcome.text;
    return outcome.rejected ? Json() : Json::parse(outcome.text);
}

// Gives each test its own TMPDIR, so reports of tests running side by side do not meet, and puts
// the old value back afterwards.
class SpectrumWithFfmpeg : public ::testing::Test {
  protected:
    void SetUp() override {
        // Copied into a string because the setenv that follows may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv("TMPDIR")) m_old_tmp = old;
        ::setenv("TMPDIR", m_dir.path().c_str(), 1);
    }
    void TearDown() override {
        // A TMPDIR that was not set before must be unset again, since an empty value is not the
        // same as none.
        if (m_old_tmp) {
            ::setenv("TMPDIR", m_old_tmp->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    test::TempDir m_dir;
    // Empty when TMPDIR was not set before the test.
    std::optional<std::string> m_old_tmp;
};

TEST_F(SpectrumWithFfmpeg, SineLevelsMatchADirectTransformOfTheDecodedSamples) {
    const struct {
        const char* name;
        int rate;
        size_t channels;
        uint32_t fps;
        size_t bin;
        double left, right;
    } cases[] = {
        {"stereo 44.1 kHz", 44100, 2, 29, 20, 0.8, 0.4},
        {"mono 48 kHz", 48000, 1, 30, 37, 0.9, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Places the tone exactly on a bin centre: 20 * 44100 / 256 = 3445.3125 Hz, and 37 * 48000
        // / 256 = 6937.5 Hz. Off centre, the half and quarter levels checked below would not hold.
        const double frequency = static_cast<double>(c.bin) * c.rate / 256.0;
        const std::string tone = "sin(2*PI*" + std::to_string(frequency) + "*t)";
        ToneRecipe recipe{std::to_string(c.left) + "*" + tone, c.rate, 1.5, false, "320k"};
        // The bar separates the expressions of the two channels; different amplitudes show whether
        // both reach the mix.
        if (c.channels == 2) recipe.expression += "|" + std::to_string(c.right) + "*" + tone;
        const auto path = m_dir / (std::string(c.name) + ".mp3");
        test::make_mp3(path, recipe);

        const std::vector<double> mono = mix_down(test::decode_with_ffmpeg(path), c.channels);
        const Json answer = spectrum_of(path, {{"fps", c.fps}});
        ASSERT_TRUE(answer.is_object());
        EXPECT_DOUBLE_EQ(answer["duration"].get<double>(), double(mono.size()) / c.rate);
        const auto& frames = answer["frames"];
        ASSERT_EQ(frames.size(), size_t(double(mono.size()) / c.rate * c.fps));
        // Whole-number division, as frames start on whole samples: 44100 / 29 gives 1520 and 48000
        // / 30 gives 1600.
        const size_t hop = c.rate / c.fps;
        for (const size_t m : {size_t{0}, size_t{7}, size_t{20}, frames.size() - 1}) {
            SCOPED_TRACE("frame " + std::to_string(m));
            // The time is m / fps and ignores the rounding of the hop. At 29 fps, frame 20 is
            // labelled 20 / 29 s, which is sample 30413.8, yet its block starts at 20 * 1520 =
            // 30400.
            EXPECT_DOUBLE_EQ(frames[m]["time"].get<double>(), double(m) / c.fps);
            const std::vector<double> expected = direct_levels(mono, m * hop);
            ASSERT_EQ(frames[m]["data"].size(), 128u);
            for (size_t k = 0; k < 128; ++k) {
                EXPECT_NEAR(frames[m]["data"][k].get<double>(), expected[k], 2e-3) << "bin " << k;
            }
        }
        // In the steady middle, a tone on bin k shows half its amplitude there, a quarter beside.
        const double amplitude = (c.left + c.right) / static_cast<double>(c.channels);
        const auto& middle = frames[20]["data"];
        EXPECT_NEAR(middle[c.bin].get<double>(), amplitude / 2, 0.02);
        EXPECT_NEAR(middle[c.bin - 1].get<double>(), amplitude / 4, 0.02);
        EXPECT_NEAR(middle[c.bin + 1].get<double>(), amplitude / 4, 0.02);
    }
}

// The analysis runs while the file is decoded, on blocks of samples: frames that straddle two
// blocks, frames closer together than their length, and the frames at the very end must come out
// as from the whole signal at once.
TEST_F(SpectrumWithFfmpeg, EveryFrameMatchesADirectTransformAcrossTheWholeSignal) {
    const auto path = m_dir / "noise.mp3";
    // Noise on one channel spreads energy over all bins, so a misplaced block shows in more than
    // the two tones. As it is random, the reference has to come from decoding this very file.
    test::make_mp3(path, {"0.3*sin(2*PI*700*t)+0.2*(random(0)-0.5)|0.3*sin(2*PI*2100*t)", 44100,
                          4.0, false, "192k"});
    const std::vector<double> mono = mix_down(test::decode_with_ffmpeg(path), 2);
    // At 30 fps the hop is 1470 samples and blocks lie apart; at 200 fps it is 220, so
    // neighbouring blocks of 256 share 36 samples.
    for (const uint32_t fps : {30u, 200u}) {
        SCOPED_TRACE("fps " + std::to_string(fps));
        const Json answer = spectrum_of(path, {{"fps", fps}});
        ASSERT_TRUE(answer.is_object());
        const auto& frames = answer["frames"];
        ASSERT_EQ(frames.size(), size_t(double(mono.size()) / 44100 * fps));
        const size_t hop = 44100 / fps;
        for (size_t m = 0; m < frames.size(); ++m) {
            const std::vector<double> expected = direct_levels(mono, m * hop);
            ASSERT_EQ(frames[m]["data"].size(), 128u);
            for (size_t k = 0; k < 128; ++k) {
                // ASSERT stops at the first mismatch; with some 800 frames of 128 bins, EXPECT
                // could flood the log.
                ASSERT_NEAR(frames[m]["data"][k].get<double>(), expected[k], 2e-3)
                    << "frame " << m << ", bin " << k;
            }
        }
    }
}

// When the sample rate changes part way, the frames follow the last frame's rate, as they do
// when the whole file is decoded first.
TEST_F(SpectrumWithFfmpeg, AChangeOfSampleRateTakesTheLastFramesRate) {
    const auto first = m_dir / "first.mp3";
    const auto second = m_dir / "second.mp3";
    test::make_mp3(first, {"0.5*sin(2*PI*440*t)", 44100, 1.0, false, "128k"});
    test::make_mp3(second, {"0.5*sin(2*PI*660*t)", 48000, 1.0, false, "128k"});
    const size_t packets =
        test::probe(first)["packets"].size() + test::probe(second)["packets"].size();
    const auto joined = m_dir / "joined.mp3";
    {
        // The inner scope closes the stream, so the joined file is completely written before the
        // command reads it.
        std::ofstream out(joined, std::ios::binary);
        for (const auto& part : {first, second}) {
            std::ifstream in(part, std::ios::binary);
            out << in.rdbuf();
        }
    }
    const Json answer = spectrum_of(joined);
    // Samples from the 44100 Hz part are counted at 48000 Hz too. With 80 packets in total this
    // would give 80 * 1152 / 48000 = 1.92 s, and 57 frames at the default 30 fps.
    const double duration = packets * kFrameSamples / 48000;
    EXPECT_DOUBLE_EQ(answer["duration"].get<double>(), duration);
    EXPECT_EQ(answer["frames"].size(), size_t(duration * 30));
}

TEST_F(SpectrumWithFfmpeg, DecodesEveryFrameOfTheFileInfoFrameIncluded) {
    const auto path = m_dir / "tagged.mp3";
    test::make_mp3(path, {"0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t)", 44100, 2.0, true, "192k"});
    const Json probed = test::probe(path);
    // The probe does not list the Info frame among its packets, hence the one added below.
    const size_t packets = probed["packets"].size();
    const Json answer = spectrum_of(path);
    // The leading Info frame decodes as one more frame of silence, and nothing is trimmed.
    EXPECT_DOUBLE_EQ(answer["duration"].get<double>(), (packets + 1) * kFrameSamples / 44100);
}

TEST_F(SpectrumWithFfmpeg, SkipsBytesThatFormNoFrame) {
    const auto tone = m_dir / "tone.mp3";
    test::make_mp3(tone, {"0.5*sin(2*PI*440*t)", 44100, 1.0, false, "128k"});
    const size_t packets = test::probe(tone)["packets"].size();
    std::ifstream in(tone, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // A frame header starts with eleven set bits, which a run of 'x' bytes cannot contain, so the
    // decoder has to search on for the next frame.
    const std::string junk(3000, 'x');
    const auto joined = m_dir / "joined.mp3";
    // The temporary stream closes at the end of this statement, before the command opens the file.
    // The junk before, between and after the two copies must add nothing to the duration.
    std::ofstream(joined, std::ios::binary) << junk << bytes.str() << junk << bytes.str() << junk;
    const Json answer = spectrum_of(joined);
    EXPECT_DOUBLE_EQ(answer["duration"].get<double>(), 2 * packets * kFrameSamples / 44100);
}

TEST_F(SpectrumWithFfmpeg, DurationLimitAndFpsDecideTheFrames) {
    const auto path = m_dir / "two-seconds.mp3";
    test::make_mp3(path, {"0.5*sin(2*PI*1000*t)", 48000, 2.0, false, "192k"});
    const double full = test::decode_with_ffmpeg(path).size() / 48000.0;
    // A null limit or one beyond the end leaves the full length. A limit of zero or less is
    // returned unchanged as the duration but yields no frames, and so does fps 0, whatever the
    // duration.
    const struct {
        Json args;
        double duration;
        size_t frames;
    } cases[] = {
        {{{"durationLimit", nullptr}}, full, size_t(full * 30)},
        {{{"durationLimit", 100.0}}, full, size_t(full * 30)},
        {{{"durationLimit", 1.0}}, 1.0, 30},
        {{{"durationLimit", 0.0}}, 0.0, 0},
        {{{"durationLimit", -1.5}}, -1.5, 0},
        {{{"fps", 0}}, full, 0},
        {{{"fps", 0}, {"durationLimit", 1.0}}, 1.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const Json answer = spectrum_of(path, c.args);
        ASSERT_TRUE(answer.is_object());
        EXPECT_DOUBLE_EQ(answer["duration"].get<double>(), c.duration);
        EXPECT_EQ(answer["frames"].size(), c.frames);
        EXPECT_EQ(answer["fps"], c.args.value("fps", 30));
    }
}

// Above the sample rate every frame would start at the first sample, and their number grows
// with fps alone; such an fps is refused, and the sample rate itself still works.
TEST_F(SpectrumWithFfmpeg, AnFpsAboveTheSampleRateIsRefused) {
    const auto path = m_dir / "short.mp3";
    test::make_mp3(path, {"0.5*sin(2*PI*1000*t)", 48000, 1.0, false, "192k"});
    // The second case would come to about 42949 frames, 0.00001 s times the largest 32-bit fps, so
    // the refusal depends on the rate and not on the frame count.
    const struct {
        Json args;
        std::string outcome;
    } cases[] = {
        {{{"fps", 48001}, {"durationLimit", 1.0}},
         "reject 帧率过高: 每秒 48001 帧超过采样率 48000 Hz"},
        {{{"fps", 4294967295u}, {"durationLimit", 0.00001}},
         "reject 帧率过高: 每秒 4294967295 帧超过采样率 48000 Hz"},
    };
    for (const auto& c : cases) {
        Json args = {{"audioPath", path.string()}};
        args.update(c.args);
        // Calls the command directly, because spectrum_of would record the expected rejection as a
        // failure.
        EXPECT_EQ(test::call("compute_audio_spectrum", args).summary(), c.outcome) << c.args;
    }
    // At fps equal to the rate the hop is one sample, so 0.01 s gives 480 frames.
    const Json answer = spectrum_of(path, {{"fps", 48000}, {"durationLimit", 0.01}});
    EXPECT_EQ(answer["frames"].size(), 480u);
}

TEST_F(SpectrumWithFfmpeg, SilenceIsRejectedAndSoundWritesTheReport) {
    const auto silence = m_dir / "silence.mp3";
    const auto whisper = m_dir / "whisper.mp3";
    const auto tone = m_dir / "tone.mp3";
    test::make_mp3(silence, {"0|0", 44100, 1.0, true, "128k"});
    // Not digital silence: the peak is about 10 steps of a 16-bit sample, which still has to count
    // as silent.
    test::make_mp3(whisper, {"0.0003*sin(2*PI*440*t)", 44100, 1.0, true, "128k"});
    test::make_mp3(tone, {"0.5*sin(2*PI*440*t)", 44100, 4.0, true, "128k"});
    for (const auto& path : {silence, whisper}) {
        EXPECT_EQ(test::call("compute_audio_spectrum", {{"audioPath", path.string()}, {"fps", 30}})
                      .summary(),
                  "reject 音频数据为静音");
    }
    // Checked before the tone is analysed, since that call does write the report.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "spectrum_debug.txt"));

    const Json answer = spectrum_of(tone);
    std::ifstream in(m_dir / "spectrum_debug.txt");
    std::stringstream report;
    report << in.rdbuf();
    EXPECT_TRUE(report.str().starts_with(
        "频谱调试信息\n总帧数: " + std::to_string(answer["frames"].size()) + "\n"))
        << report.str();
    // The tone lasts 4 s so that frame 100 exists at 30 fps; its time is 100 / 30 = 3.333 s.
    EXPECT_NE(report.str().find("\n帧 100 (时间: 3.333s): "), std::string::npos) << report.str();
}

}  // namespace
}  // namespace melodane
