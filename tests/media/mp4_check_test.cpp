/*
 * Feeds damaged copies of one small valid MP4 to the completeness check and compares the problem
 * it names. Each case changes the good file at a computed offset or cuts it short, then
 * problem_of() writes it to disk and passes an open descriptor to the check. No value means that
 * the video is whole.
 */
#include "media/mp4/mp4_check.h"
#include "tests/media/standin_ffmpeg.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>

namespace melodane {
namespace {

std::optional<std::string> problem_of(const std::string& bytes) {
    test::TempDir dir;
    const std::filesystem::path path = dir / "video";
    std::ofstream(path, std::ios::binary) << bytes;
    // The temporary stream above has already closed the file, so the descriptor sees the full
    // contents.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return mp4_problem(fd.get());
}

// Puts `bytes` in place of the file's bytes from `at` on.
std::string with(std::string file, size_t at, const std::string& bytes) {
    // As many bytes go out as come in, so later boxes keep their offsets as long as the patch ends
    // inside the file.
    return file.replace(at, bytes.size(), bytes);
}

// The small MP4: ftyp (32 bytes), moov (from byte 32), mdat (its last 18 bytes).
TEST(Mp4Problem, FindsWhatAnUnfinishedVideoLacks) {
    const std::string good = test::small_mp4();
    const size_t moov = 32;
    const size_t mdat = good.size() - 18;
    // A box starts with a 4-byte length followed by its type, so the box begins four bytes before
    // its name.
    const auto at = [&](const std::string& type) { return good.find(type) - 4; };
    // Offsets count from the start of a box: +4 is the type, +24 in mvhd the duration, +16 in hdlr
    // the handler type, in stsz the sample count and in stco the first chunk offset. That last one
    // is set to 0x28 = 40, which falls inside moov.
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> problem;
    } cases[] = {
        {"whole", good, std::nullopt},
        {"empty", "", "the file is empty"},
        {"cut in the data", good.substr(0, good.size() - 3),
         "a box at byte " + std::to_string(mdat) + " runs past the end of the file"},
        {"cut in the index", good.substr(0, 100), "a box at byte 32 runs past the end of the file"},
        {"a stray byte after the end", good + "x",
         "a box at byte " + std::to_string(good.size()) + " runs past the end of the file"},
        {"data left open (length 0)", with(good, mdat, std::string(4, '\0')),
         "a box at byte " + std::to_string(mdat) + " runs past the end of the file"},
        {"no index", with(good, moov + 4, "free"), "the index (moov) is missing"},
        {"no data", with(good, mdat + 4, "free"), "the media data (mdat) is missing"},
        {"a child box too long", with(good, at("trak"), std::string("\xFF\xFF\x00\x00", 4)),
         "the index (moov) is broken"},
        {"no length", with(good, at("mvhd") + 24, std::string(4, '\0')), "the movie has no length"},
        {"a sound track only", with(good, at("hdlr") + 16, "soun"), "no video track has samples"},
        {"no samples", with(good, at("stsz") + 16, std::string(4, '\0')),
         "no video track has samples"},
        {"a chunk in the index", with(good, at("stco") + 16, std::string("\0\0\0\x28", 4)),
         "a chunk lies outside the media data"},
    };
    for (const auto& c : cases) EXPECT_EQ(problem_of(c.bytes), c.problem) << c.name;
}

}  // namespace
}  // namespace melodane
