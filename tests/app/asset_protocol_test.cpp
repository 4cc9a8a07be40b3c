/*
 * Checks how a request for a local file becomes a status, headers and a body. The tests write
 * files into a temporary directory of their own, percent-encode the absolute path, hand it to
 * answer_asset with or without a Range value, and compare what comes back. A table covers the
 * forms of a Range header on a ten-byte file; the tests after it cover many ranges, multipart
 * answers, unusual names, refusals and reading in pieces.
 */
#include "app/asset_protocol.h"

#include "tests/support/call.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

namespace melodane {
namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends, before
// answer_asset opens it.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// One row of the table. The file is always "0123456789", so each digit is its own offset and every
// Content-Range ends in the size, 10.
struct RangeCase {
    const char* range;  // nullptr: no Range header
    int status;
    const char* body;
    const char* content_range;  // nullptr: no Content-Range header
};

class AssetRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(AssetRanges, AnswersTheBytesAsked) {
    const RangeCase& c = GetParam();
    test::TempDir dir;
    write_file(dir / "song.mp3", "0123456789");
    std::optional<std::string_view> range;
    // A string_view must not be made from a null pointer, so a row without a header leaves the
    // optional empty.
    if (c.range != nullptr) range = c.range;
    AssetAnswer answer = answer_asset(test::percent_encode((dir / "song.mp3").string()), range);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.read_all(), std::string(c.body));
    // Asked after the body has been read to its end: the length stays that of the whole answer,
    // not of what is left to read.
    EXPECT_EQ(answer.content_length(), std::string(c.body).size());
    EXPECT_EQ(answer.header("Content-Range"),
              c.content_range ? std::optional<std::string>(c.content_range) : std::nullopt);
    if (c.status != 416) {
        EXPECT_EQ(answer.header("Content-Type"), "audio/mpeg");
    }
}

// Both ends of a range count, and an end past the file is cut back: 8-100 gives bytes 8 and 9. A
// leading minus counts from the end: -3 starts at 10 - 3 = 7, and -30 reaches past the start, so
// it gives the whole file, still as 206. In the last row 0-6 and -5 ask for 7 + 5 = 12 bytes of
// 10, hence the plain 200.
INSTANTIATE_TEST_SUITE_P(
    Table, AssetRanges,
    testing::Values(RangeCase{nullptr, 200, "0123456789", nullptr},
                    RangeCase{"bytes=0-3", 206, "0123", "bytes 0-3/10"},
                    RangeCase{"bytes=5-", 206, "56789", "bytes 5-9/10"},
                    RangeCase{"bytes=0-", 206, "0123456789", "bytes 0-9/10"},
                    RangeCase{"bytes=-3", 206, "789", "bytes 7-9/10"},
                    RangeCase{"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
                    RangeCase{"bytes=8-100", 206, "89", "bytes 8-9/10"},
                    RangeCase{"bytes=9-9", 206, "9", "bytes 9-9/10"},
                    // Ranges that cannot be met, alone or all of them.
                    RangeCase{"bytes=10-", 416, "", "bytes */10"},
                    RangeCase{"bytes=-0", 416, "", "bytes */10"},
                    RangeCase{"bytes=10-20, 30-", 416, "", "bytes */10"},
                    // One range met among others that are not: a single part.
                    RangeCase{"bytes=20-30, 2-3", 206, "23", "bytes 2-3/10"},
                    // Malformed headers are ignored and the whole file answered.
                    RangeCase{"bytes=3-1", 200, "0123456789", nullptr},
                    RangeCase{"items=0-1", 200, "0123456789", nullptr},
                    RangeCase{"bytes=a-b", 200, "0123456789", nullptr},
                    RangeCase{"bytes=", 200, "0123456789", nullptr},
                    RangeCase{"bytes=1-2,x", 200, "0123456789", nullptr},
                    // Ranges that together ask for more than the file holds: the file once.
                    RangeCase{"bytes=0-, 0-", 200, "0123456789", nullptr},
                    RangeCase{"bytes=0-6, -5", 200, "0123456789", nullptr}));

// A request of thousands of ranges would make a small file answer many times its size; more than
// a few ranges are answered with the whole file instead.
TEST(AssetProtocol, ManyRangesAnswerTheFileOnce) {
    test::TempDir dir;
    write_file(dir / "long.mp3", std::string(1 << 20, 'x'));
    const std::string path = test::percent_encode((dir / "long.mp3").string());
    // ranges(3) gives "bytes=0-0,100-100,200-200": single bytes that never overlap and add up to
    // far less than the file, so only their number can decide the answer.
    auto ranges = [](int count) {
        std::string header = "bytes=0-0";
        for (int i = 1; i < count; ++i)
            header += "," + std::to_string(i * 100) + "-" + std::to_string(i * 100);
        return header;
    };
    // Five thousand times the whole file, which would be about 5 GB if each range were honoured.
    std::string repeated = "bytes=0-";
    for (int i = 1; i < 5000; ++i) repeated += ",0-";
    // The limit lies at 32 ranges: 32 still give a multipart answer, 33 give the file. at_most
    // allows 200 bytes for each part, its headers included; 1 << 20 is exactly one copy of the
    // file.
    const struct {
        std::string range;
        int status;
        uint64_t at_most;
    } cases[] = {
        {ranges(32), 206, 32 * 200},
        {ranges(33), 200, 1 << 20},
        {repeated, 200, 1 << 20},
    };
    for (const auto& c : cases) {
        AssetAnswer answer = answer_asset(path, c.range);
        // The length of the header names the failing case, since the repeated one runs to 15005
        // characters.
        EXPECT_EQ(answer.status, c.status) << c.range.size();
        EXPECT_LE(answer.content_length(), c.at_most) << c.range.size();
    }
}

TEST(AssetProtocol, SeveralRangesMakeAMultipartBody) {
    test::TempDir dir;
    write_file(dir / "a.wav", "0123456789");
    AssetAnswer answer =
        answer_asset(test::percent_encode((dir / "a.wav").string()), "bytes=0-1, 7-");
    // These checks stop the test on failure, because without a match there is no boundary to build
    // the expected body from.
    ASSERT_EQ(answer.status, 206);
    const std::string type = answer.header("Content-Type").value_or("");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(type, match, std::regex("multipart/byteranges; boundary=(\\S+)")));
    // The answer chooses the boundary, so it is taken from the header. The match points into
    // `type`, which must therefore stay alive and unchanged until here.
    const std::string b = match[1];
    // Each part repeats the file's own type and its place in the whole ten bytes: 0-1 gives "01",
    // and 7- runs to offset 9 and gives "789". The last delimiter ends in two more dashes.
    EXPECT_EQ(answer.read_all(), "--" + b +
                                     "\r\nContent-Type: audio/wav\r\nContent-Range: bytes "
                                     "0-1/10\r\n\r\n01\r\n--" +
                                     b +
                                     "\r\nContent-Type: audio/wav\r\nContent-Range: bytes "
                                     "7-9/10\r\n\r\n789\r\n--" +
                                     b + "--\r\n");
}

// Left as it is, a # in an address would start the fragment and cut the name short; encoded, it
// has to come back as part of the folder and of the file name.
TEST(AssetProtocol, PathsWithBlanksHashesAndChineseLoad) {
    test::TempDir dir;
    const auto folder = dir / "我的 歌 #1";
    std::filesystem::create_directories(folder);
    write_file(folder / "封面 #2.png", "\x89PNG\r\n\x1a\n....");
    AssetAnswer answer =
        answer_asset(test::percent_encode((folder / "封面 #2.png").string()), std::nullopt);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Type"), "image/png");
    EXPECT_EQ(answer.read_all(), "\x89PNG\r\n\x1a\n....");
}

// An empty file has no byte 0, so even "bytes=0-" cannot be met, while a request without a range
// still succeeds.
TEST(AssetProtocol, EmptyFileHasNoSatisfiableRange) {
    test::TempDir dir;
    write_file(dir / "empty.mp3", "");
    EXPECT_EQ(answer_asset(test::percent_encode((dir / "empty.mp3").string()), std::nullopt).status,
              200);
    EXPECT_EQ(answer_asset(test::percent_encode((dir / "empty.mp3").string()), "bytes=0-").status,
              416);
}

TEST(AssetProtocol, FailuresAreEmptyAnswers) {
    test::TempDir dir;
    write_file(dir / "file.txt", "x");
    struct Case {
        std::string encoded;
        int status;
    };
    const Case cases[] = {
        {test::percent_encode((dir / "missing.mp3").string()), 404},
        {test::percent_encode((dir / "file.txt" / "below").string()), 404},
        {test::percent_encode(dir.path().string()), 404},
        {"relative%2Fsong.mp3", 403},
        {"", 403},
        // Not a regular file: a device never ends, a FIFO would block the open.
        {"%2Fdev%2Fzero", 404},
        {test::percent_encode((dir / "pipe").string()), 404},
        // The system would read the path only up to the NUL, which names another file.
        {test::percent_encode((dir / "file.txt").string()) + "%00.mp3", 404},
    };
    // The FIFO must exist before the loop runs; otherwise its case would get 404 merely for a
    // missing file.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const Case& c : cases) {
        // Every case sends a range as well, so a refusal has to win over both 206 and 416.
        AssetAnswer answer = answer_asset(c.encoded, "bytes=0-");
        EXPECT_EQ(answer.status, c.status) << c.encoded;
        EXPECT_EQ(answer.read_all(), "") << c.encoded;
    }
}

TEST(AssetProtocol, UnreadableFileIsForbidden) {
    // Permission bits do not stop root, so the file would be answered with 200.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    test::TempDir dir;
    write_file(dir / "secret.mp3", "x");
    ::chmod((dir / "secret.mp3").c_str(), 0);
    // The file exists but may not be opened, which is told apart from a missing one: 403, not 404.
    EXPECT_EQ(
        answer_asset(test::percent_encode((dir / "secret.mp3").string()), std::nullopt).status,
        403);
}

TEST(AssetProtocol, LongBodyIsReadPieceByPiece) {
    test::TempDir dir;
    std::string bytes(300 * 1024, '\0');
    // Neighbouring bytes differ by 7, so a body that starts one byte early or late does not match.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    write_file(dir / "long.mp4", bytes);
    AssetAnswer answer =
        answer_asset(test::percent_encode((dir / "long.mp4").string()), "bytes=1000-");
    std::string body;
    char buffer[4096];
    // The 306200 bytes asked for are no multiple of 4096, so at least one read fills only part of
    // the buffer; just the count returned may be appended.
    for (int64_t got; (got = answer.read(buffer, sizeof buffer)) > 0;) {
        body.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(body, bytes.substr(1000));
    EXPECT_EQ(answer.header("Content-Type"), "video/mp4");
}

}  // namespace
}  // namespace melodane
