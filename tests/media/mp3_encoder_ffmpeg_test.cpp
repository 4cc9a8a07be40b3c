/*
 * Runs the 320 kbit/s conversion commands on short generated MP3s and examines the files they
 * leave on disk. A temporary folder holds the inputs and results of one test: tone() makes an
 * input, convert() or test::call() runs the command, and expect_cbr_320() or a byte comparison
 * judges the output. The cases cover a separate output path, conversion over the input, a write
 * that fails part way, and a batch with a missing entry. A failed conversion still resolves and
 * carries its reason in err, so the tests look at the answer as well as at the files.
 */
#include "media/lame_encoder.h"
#include "media/mp3_decoder.h"
#include "tests/media/audio_fixtures.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

namespace melodane {
namespace {

using test::ToneRecipe;

// A file that cannot be opened reads as an empty string; the helper itself reports no failure.
std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A rejected call counts as a test failure here even when the conversion is meant to fail, because
// such failures come back as a resolved answer with err set.
Json convert(const Json& args) {
    const test::CallOutcome outcome = test::call("convert_mp3_to_320kbps", args);
    EXPECT_FALSE(outcome.rejected) << outcome.text;
    return Json::parse(outcome.text);
}

// Every frame of a constant 320 kbit/s stream has the size that rate gives at its sample rate.
void expect_cbr_320(const std::filesystem::path& path, int sample_rate, int channels) {
    // The ASSERT lines return from this helper alone, so a caller goes on with its next statement
    // after a failure in here.
    const Json probed = test::probe(path);
    ASSERT_TRUE(probed.is_object()) << path;
    const Json& stream = probed["streams"][0];
    EXPECT_EQ(stream["codec_name"], "mp3");
    // The probe gives bit_rate and sample_rate as text but channels as a number, hence the mixed
    // comparisons.
    EXPECT_EQ(stream["bit_rate"], "320000");
    EXPECT_EQ(stream["channels"], channels);
    EXPECT_EQ(stream["sample_rate"], std::to_string(sample_rate));
    // A frame holds 1152 samples, or 144 bytes per bit/s over Hz. At 44100 Hz that is 1044.9, so
    // the division gives 1044 and padded frames have 1045; at 48000 Hz it is exactly 960.
    const int whole = 144 * 320000 / sample_rate;
    const std::set<std::string> sizes = {std::to_string(whole), std::to_string(whole + 1)};
    // Without this check a file with no packets would pass, as the loop below would have nothing
    // to look at.
    ASSERT_FALSE(probed["packets"].empty());
    for (const Json& packet : probed["packets"]) {
        ASSERT_TRUE(sizes.contains(packet["size"].get<std::string>())) << packet.dump();
    }
}

size_t packet_count(const std::filesystem::path& path) {
    return test::probe(path)["packets"].size();
}

// The sum is a double because squares grow fast: one sample of -32768 gives 2^30, and two of them
// already overflow a 32-bit int.
double energy(const std::vector<int16_t>& samples) {
    double sum = 0;
    for (const int16_t s : samples) sum += double(s) * s;
    return sum;
}

// GoogleTest builds a new fixture object for each test, so the tests share no files and may reuse
// names such as song.mp3.
class ConvertWithFfmpeg : public ::testing::Test {
  protected:
    std::filesystem::path tone(const std::string& name, const ToneRecipe& recipe) {
        const auto path = m_dir / name;
        test::make_mp3(path, recipe);
        return path;
    }
    // Two different tones, one per channel with "|" between them. Two seconds at 128 kbit/s come
    // to about 32000 bytes, a size that the tests with a file size limit depend on.
    std::filesystem::path stereo(const std::string& name) {
        return tone(name, {"0.5*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)", 44100, 2.0, true, "128k"});
    }

    test::TempDir m_dir;
};

TEST_F(ConvertWithFfmpeg, WritesConstant320kbpsWithTheSourcesChannelsAndLength) {
    const struct {
        const char* name;
        ToneRecipe recipe;
        int channels;
    } cases[] = {
        {"stereo.mp3", {"0.5*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)", 44100, 2.0, true, "128k"}, 2},
        {"mono.mp3", {"0.5*sin(2*PI*440*t)", 48000, 2.0, false, "96k"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = tone(c.name, c.recipe);
        const auto output = m_dir / (std::string("320-") + c.name);
        const test::CallOutcome outcome =
            test::call("convert_mp3_to_320kbps",
                       {{"inputPath", input.string()}, {"outputPath", output.string()}});
        // The answer is compared as text, so the keys and their order count too. The size is read
        // from the finished file, which means this object can be built only after the call.
        const Json data = {{"bitrate", "320kbps"},
                           {"channels", c.channels},
                           {"file_size", std::filesystem::file_size(output)},
                           {"input_path", input.string()},
                           {"output_path", output.string()},
                           {"sample_rate", c.recipe.sample_rate}};
        // The output is probed after the answer is compared, so a wrong answer and a wrong stream
        // are both reported for the same case.
        EXPECT_EQ(outcome.summary(), R"(resolve {"err":"ok","data":)" + data.dump() + "}");
        expect_cbr_320(output, c.recipe.sample_rate, c.channels);
        // Every frame of the source is re-encoded (its Info frame as silence), and the encoder's
        // delay and last partial frame add at most two.
        const size_t source_frames = packet_count(input) + (c.recipe.info_frame ? 1 : 0);
        const size_t frames = packet_count(output);
        EXPECT_GE(frames, source_frames);
        EXPECT_LE(frames, source_frames + 2);
    }
}

// The conversion encodes while it decodes; the file it writes holds the same bytes as the whole
// decoded signal encoded at once, also when the format changes part way (the last frame's wins).
TEST_F(ConvertWithFfmpeg, WritesTheBytesOfTheWholeSignalEncodedAtOnce) {
    // The noise term makes the frames differ from each other, and five seconds give the decoder
    // many frames to hand over one by one.
    const auto stereo = tone("stereo.mp3", {"0.5*sin(2*PI*440*t)+0.1*(random(0)-0.5)|"
                                            "0.3*sin(2*PI*550*t)",
                                            44100, 5.0, true, "192k"});
    const auto mono = tone("mono.mp3", {"0.5*sin(2*PI*440*t)", 48000, 4.0, false, "96k"});
    const auto joined = m_dir / "joined.mp3";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loop reads it.
    std::ofstream(joined, std::ios::binary) << read_bytes(stereo) << read_bytes(mono);
    for (const auto& input : {stereo, mono, joined}) {
        SCOPED_TRACE(input.filename().string());
        std::vector<int16_t> pcm;
        uint32_t sample_rate = 0;
        uint8_t channels = 0;
        // The callback appends the samples of each frame but overwrites the rate and channel
        // count. For the joined file they end as 48000 and 1, and the samples of the stereo part
        // are then encoded with those values as well.
        auto decoded = decode_mp3_file(input.string(), [&](const Mp3Frame& frame) {
            pcm.insert(pcm.end(), frame.samples.begin(), frame.samples.end());
            sample_rate = frame.sample_rate;
            channels = frame.channels;
        });
        ASSERT_TRUE(decoded);
        const auto whole = encode_mp3_320kbps(pcm, sample_rate, channels);
        ASSERT_TRUE(whole);
        const auto output = m_dir / ("320-" + input.filename().string());
        ASSERT_EQ(convert({{"inputPath", input.string()}, {"outputPath", output.string()}})["err"],
                  "ok");
        const auto expected = whole->bytes();
        // Comparing inside EXPECT_TRUE keeps the binary contents of both files out of the failure
        // message.
        EXPECT_TRUE(read_bytes(output) ==
                    std::string(reinterpret_cast<const char*>(expected.data()), expected.size()));
    }
}

TEST_F(ConvertWithFfmpeg, KeepsTheEndOfTheAudio) {
    // A short tone that lasts to the very end: losing the encoder's last buffered samples would
    // take a tenth of its energy.
    const auto input =
        tone("short.mp3", {"0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t)", 44100, 0.3, false, "320k"});
    const auto output = m_dir / "short-320.mp3";
    ASSERT_EQ(convert({{"inputPath", input.string()}, {"outputPath", output.string()}})["err"],
              "ok");
    // 0.3 s at 44100 Hz is 13230 samples per channel, so one lost frame of 1152 would cost about
    // 9% of the energy, well outside the 3% allowed. Silence added by the encoder does not change
    // the sum.
    const double ratio =
        energy(test::decode_with_ffmpeg(output)) / energy(test::decode_with_ffmpeg(input));
    EXPECT_NEAR(ratio, 1.0, 0.03);
}

// Leaving outputPath out and setting it to the input path must behave alike. The name "a" shows
// that an input without an extension keeps its name, although its scratch file is called
// a.mp3.tmp.
TEST_F(ConvertWithFfmpeg, ConvertsInPlaceOverTheInput) {
    const struct {
        const char* name;
        bool output_is_input;
    } cases[] = {{"a.mp3", false}, {"a", false}, {"same.mp3", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so the listing below holds nothing but what this
        // conversion left.
        test::TempDir dir;
        const auto input = dir / c.name;
        test::make_mp3(input,
                       {"0.5*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)", 44100, 1.0, true, "128k"});
        Json args = {{"inputPath", input.string()}};
        if (c.output_is_input) args["outputPath"] = input.string();
        const Json answer = convert(args);
        EXPECT_EQ(answer["err"], "ok");
        EXPECT_EQ(answer["data"]["output_path"], input.string());
        EXPECT_EQ(answer["data"]["file_size"], std::filesystem::file_size(input));
        expect_cbr_320(input, 44100, 2);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{c.name}) << "no scratch file stays";
    }
}

// Limits the size of files this process writes, so that writing the result fails part way.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Crossing the limit raises SIGXFSZ, which ends the process by default. Once the signal is
        // ignored, the write fails with EFBIG instead, and that is the error the tests expect. It
        // has to be ignored before the limit drops.
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        // Lowering the soft limit alone lets the destructor raise it again; an unprivileged
        // process could not raise a lowered hard limit.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }

  private:
    rlimit m_old{};
    void (*m_old_handler)(int) = nullptr;
};

TEST_F(ConvertWithFfmpeg, AFailedWriteOverTheInputLeavesTheInputWhole) {
    const auto input = stereo("song.mp3");
    const std::string original = read_bytes(input);
    // The limit of 50000 must lie between the input, about 32000 bytes, and the result, about
    // 80000 bytes for two seconds at 320 kbit/s, so that writing begins and then fails.
    ASSERT_LT(original.size(), 50000u);
    // Both rounds use the same song.mp3, so the second one also relies on the first having left it
    // unchanged.
    for (const bool output_is_input : {false, true}) {
        SCOPED_TRACE(output_is_input ? "output path equal to the input" : "in place");
        Json args = {{"inputPath", input.string()}};
        if (output_is_input) args["outputPath"] = input.string();
        // Declared outside the block so that the limit is lifted again before the answer is
        // checked.
        Json answer;
        {
            const FileSizeLimit limit(50000);
            answer = convert(args);
        }
        EXPECT_EQ(answer, Json({{"err", "保存文件失败: File too large"}}));
        EXPECT_TRUE(read_bytes(input) == original) << "the input changed";
        EXPECT_FALSE(std::filesystem::exists(m_dir / "song.mp3.tmp"));
    }
}

TEST_F(ConvertWithFfmpeg, AFailedWriteToAnOutputPathLeavesNoFileBehind) {
    const auto input = stereo("song.mp3");
    const auto folder = m_dir / "out";
    std::filesystem::create_directory(folder);
    Json answer;
    {
        const FileSizeLimit limit(50000);
        answer =
            convert({{"inputPath", input.string()}, {"outputPath", (folder / "a.mp3").string()}});
    }
    // "File too large" is the system's text for EFBIG, which shows that the limit stopped the
    // write and not some other error.
    EXPECT_EQ(answer, Json({{"err", "保存文件失败: File too large"}}));
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "neither the output nor a scratch file";
}

// One missing file does not stop the batch: its slot holds an err object, and the input after it
// is still converted.
TEST_F(ConvertWithFfmpeg, BatchAnswersEveryInputInOrder) {
    const auto first = stereo("first.mp3");
    const auto last = tone("last.mp3", {"0.5*sin(2*PI*440*t)", 48000, 1.0, true, "96k"});
    const std::string missing = (m_dir / "missing.mp3").string();
    const std::string first_bytes = read_bytes(first);
    const auto out = m_dir / "out";
    std::filesystem::create_directory(out);

    const test::CallOutcome outcome = test::call(
        "batch_convert_mp3_to_320kbps",
        {{"inputPaths", {first.string(), missing, last.string()}}, {"outputDir", out.string()}});
    ASSERT_FALSE(outcome.rejected) << outcome.text;
    const Json answer = Json::parse(outcome.text);
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[0]["data"]["output_path"], out.string() + "/first.mp3");
    EXPECT_EQ(answer[1], Json({{"err", "输入文件不存在: " + missing}}));
    EXPECT_EQ(answer[2]["data"]["output_path"], out.string() + "/last.mp3");
    EXPECT_EQ(answer[2]["data"]["channels"], 1);
    expect_cbr_320(out / "first.mp3", 44100, 2);
    expect_cbr_320(out / "last.mp3", 48000, 1);
    EXPECT_TRUE(read_bytes(first) == first_bytes) << "with an output folder the input stays";

    // Without outputDir the batch overwrites its inputs, so this call has to come after the check
    // that first.mp3 kept its bytes.
    const Json in_place = Json::parse(
        test::call("batch_convert_mp3_to_320kbps", {{"inputPaths", {first.string(), missing}}})
            .text);
    ASSERT_EQ(in_place.size(), 2u);
    EXPECT_EQ(in_place[0]["data"]["output_path"], first.string());
    EXPECT_EQ(in_place[1], Json({{"err", "输入文件不存在: " + missing}}));
    expect_cbr_320(first, 44100, 2);
}

}  // namespace
}  // namespace melodane
