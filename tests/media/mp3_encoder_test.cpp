/*
 * Checks how the MP3 conversion derives its file names and how it answers inputs that it cannot
 * convert. Two tables fix the scratch name used for in-place conversion and the output name used
 * by a batch. The remaining tests go through the commands and compare the complete answer text,
 * then make sure that no output or scratch file was left. No real MP3 is needed, as no input here
 * gets as far as being encoded.
 */
#include "media/mp3_encoder.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <fstream>

namespace melodane {
namespace {

// Only the last extension is replaced, so a.b.mp3 keeps its "a.b". Dots in folder names do not
// count, the dot that begins .hidden starts a name and not an extension, and a lone trailing dot
// is dropped.
TEST(InPlaceScratchPath, ReplacesTheExtensionOfTheFileName) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"a.mp3", "a.mp3.tmp"},
        {"a", "a.mp3.tmp"},
        {"/music/a.b.mp3", "/music/a.b.mp3.tmp"},
        {"/music.dir/song", "/music.dir/song.mp3.tmp"},
        {"/music/.hidden", "/music/.hidden.mp3.tmp"},
        {"/music/a.", "/music/a.mp3.tmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(in_place_scratch_path(c.input), c.expected) << c.input;
}

// A trailing slash or "/." is ignored before the name is taken. Inputs that leave no usable name,
// such as "/" or "..", fall back to output.mp3.
TEST(BatchOutputPath, JoinsTheFolderAndTheInputsFileName) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"/music/a.mp3", "out/a.mp3"},  {"a.mp3", "out/a.mp3"},
        {"/music/album/", "out/album"}, {"/music/a.mp3/.", "out/a.mp3"},
        {"", "out/output.mp3"},         {"/", "out/output.mp3"},
        {".", "out/output.mp3"},        {"/music/..", "out/output.mp3"},
    };
    for (const auto& c : cases) EXPECT_EQ(batch_output_path("out", c.input), c.expected) << c.input;
}

TEST(ConvertMp3, AnswersEachFailureBeforeEncodingInErrAlone) {
    test::TempDir dir;
    const auto text_file = dir / "notes.mp3";
    std::ofstream(text_file) << "plain text with the extension of an MP3 file\n";
    const auto empty_file = dir / "empty.mp3";
    // The braces matter: with parentheses this would declare a variable called empty_file instead
    // of creating the file.
    std::ofstream{empty_file};
    const std::string missing = (dir / "missing.mp3").string();
    // Larger than any file the commands take in; sparse, so it costs no disk.
    const auto huge_file = dir / "huge.mp3";
    std::ofstream{huge_file};
    // One byte above the limit of 2^30 = 1073741824 bytes, so the case also pins the exact
    // boundary from above.
    std::filesystem::resize_file(huge_file, (uint64_t{1} << 30) + 1);
    const std::string too_large =
        R"(resolve {"err":"打开文件失败: File too large: more than 1073741824 bytes"})";
    const struct {
        std::string input;
        std::string answer;
    } cases[] = {
        {missing, "resolve " + Json({{"err", "输入文件不存在: " + missing}}).dump()},
        {dir.path().string(), R"(resolve {"err":"打开文件失败: Is a directory"})"},
        {text_file.string(), R"(resolve {"err":"解码失败: PCM 数据为空"})"},
        {empty_file.string(), R"(resolve {"err":"解码失败: PCM 数据为空"})"},
        // A device would be decoded without end.
        {"/dev/zero", R"(resolve {"err":"打开文件失败: Not a regular file"})"},
        {huge_file.string(), too_large},
    };
    // Each input runs without and with an output path, and the answer must be the same, since the
    // failure comes before the output is touched.
    for (const auto& c : cases) {
        EXPECT_EQ(test::call("convert_mp3_to_320kbps", {{"inputPath", c.input}}).summary(),
                  c.answer);
        EXPECT_EQ(test::call("convert_mp3_to_320kbps",
                             {{"inputPath", c.input}, {"outputPath", (dir / "out.mp3").string()}})
                      .summary(),
                  c.answer);
    }
    // In a batch the same failure becomes an element of the array, and the call itself still
    // resolves.
    EXPECT_EQ(test::call("batch_convert_mp3_to_320kbps", {{"inputPaths", {huge_file.string()}}})
                  .summary(),
              R"(resolve [{"err":"打开文件失败: File too large: more than 1073741824 bytes"}])");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mp3"));
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.mp3.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "huge.mp3.tmp"));
}

// With no inputs the answer stays an empty array, whether or not an output folder is named.
TEST(BatchConvertMp3, AnswersAnEmptyListWithAnEmptyArray) {
    EXPECT_EQ(test::call("batch_convert_mp3_to_320kbps", {{"inputPaths", Json::array()}}).summary(),
              "resolve []");
    EXPECT_EQ(test::call("batch_convert_mp3_to_320kbps",
                         {{"inputPaths", Json::array()}, {"outputDir", "/nowhere"}})
                  .summary(),
              "resolve []");
}

}  // namespace
}  // namespace melodane
