#include "base/base64.h"
#include "tests/files/files_fixture.h"

#include <sys/resource.h>

namespace fs = std::filesystem;

namespace melodane {
namespace {

using test::failed;
using test::read_bytes;

class PartSaveTest : public test::FilesTest {
  protected:
    fs::path folder() const { return tmp / "song"; }
    fs::path target() const { return folder() / "rec.webm"; }
    fs::path part_name() const { return folder() / ".rec.webm.part"; }

    std::string part(const std::string& bytes, uint64_t offset, uint64_t total,
                     const std::string& filename = "rec.webm") {
        return run("data_save_part", {{"data", base64_encode(bytes)},
                                      {"path", folder().string()},
                                      {"filename", filename},
                                      {"offset", offset},
                                      {"total", total}});
    }
    std::string answered(uint64_t size) const {
        return test::ok_data("{\"path\":" + write_string(target().string()) +
                             ",\"size\":" + std::to_string(size) + "}");
    }
    // Only the finished file, or nothing, is left in the folder: no part file stays behind.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder())) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(PartSaveTest, TheNameAppearsOnlyWhenEveryPartIsThere) {
    EXPECT_EQ(part("abc", 0, 8), answered(3));
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_EQ(part("de", 3, 8), answered(5));
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_EQ(part("fgh", 5, 8), answered(8));
    EXPECT_EQ(read_bytes(target()), "abcdefgh");
    EXPECT_EQ(names(), std::vector<std::string>{"rec.webm"});

    // One part that is the whole file, and an empty file, are whole at once.
    EXPECT_EQ(part("xyz", 0, 3), answered(3));
    EXPECT_EQ(read_bytes(target()), "xyz");
    EXPECT_EQ(part("", 0, 0), answered(0));
    EXPECT_EQ(read_bytes(target()), "");
}

TEST_F(PartSaveTest, ACutShortTransferLeavesTheOldFileWholeAndANewOneStartsAfresh) {
    EXPECT_EQ(part("old!", 0, 4), answered(4));
    EXPECT_EQ(part("new", 0, 10), answered(3));  // the page stops sending here
    EXPECT_EQ(read_bytes(target()), "old!");
    EXPECT_EQ(part("NEW", 0, 6), answered(3));  // the next transfer drops the left-over part
    EXPECT_EQ(part("est", 3, 6), answered(6));
    EXPECT_EQ(read_bytes(target()), "NEWest");
    EXPECT_EQ(names(), std::vector<std::string>{"rec.webm"});
}

TEST_F(PartSaveTest, PartsThatDoNotFitAreRefusedAndTheTargetIsNotTouched) {
    struct Case {
        std::string label;
        Json args;  // over the defaults below
        std::string error;
    };
    const std::vector<Case> cases = {
        {"gap", {{"offset", 5}}, "写入文件失败: 分段偏移 5 与已写入的 3 字节不符"},
        {"overlap", {{"offset", 2}}, "写入文件失败: 分段偏移 2 与已写入的 3 字节不符"},
        {"past total", {{"offset", 3}, {"total", 4}}, "写入文件失败: 分段超出总大小 4 字节"},
        {"no start", {{"filename", "other.webm"}}, "写入文件失败: 没有从偏移 0 开始的分段文件"},
        {"base64", {{"data", "YWJ"}}, "Base64 解码失败: Invalid padding"},
        {"name", {{"filename", "../x.webm"}}, ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder());
        ASSERT_EQ(part("abc", 0, 9), answered(3));
        Json args = {{"data", base64_encode("def")},
                     {"path", folder().string()},
                     {"filename", "rec.webm"},
                     {"offset", 3},
                     {"total", 9}};
        for (const auto& [key, value] : c.args.items()) args[key] = value;
        const std::string outcome = run("data_save_part", args);
        if (c.error.empty()) {
            EXPECT_EQ(outcome.rfind("resolve {\"err\":\"写入文件失败: ", 0), 0u) << c.label;
        } else {
            EXPECT_EQ(outcome, failed(c.error)) << c.label;
        }
        EXPECT_FALSE(fs::exists(target())) << c.label;
        EXPECT_FALSE(fs::exists(tmp / "x.webm")) << c.label;
    }
}

TEST_F(PartSaveTest, ALinkAtThePartNameIsReplacedNotWrittenThrough) {
    fs::create_directories(folder());
    const fs::path outside = tmp / "outside.txt";
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, part_name());
    EXPECT_EQ(part("ab", 0, 4), answered(2));
    EXPECT_EQ(part("cd", 2, 4), answered(4));
    EXPECT_EQ(read_bytes(outside), "keep");
    EXPECT_EQ(read_bytes(target()), "abcd");
}

// A save in parts takes every name that a save in one piece takes, the longest the file system
// allows included, although its part file adds to the name; a name past that limit fails both
// alike, and leaves nothing behind.
TEST_F(PartSaveTest, TakesEveryNameThatAWholeSaveTakes) {
    const struct {
        size_t length;
        std::string error;  // "" when the name is taken
    } cases[] = {
        {249, ""},
        {250, ""},
        {255, ""},
        {256, "写入文件失败: File name too long"},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder());
        const std::string name = std::string(c.length - 4, 'n') + ".bin";
        const fs::path file = folder() / name;
        const std::string whole =
            run("data_save",
                {{"data", base64_encode("abcd")}, {"path", folder().string()}, {"filename", name}});
        const std::string first = part("ab", 0, 4, name);
        const std::string last = part("cd", 2, 4, name);
        if (c.error.empty()) {
            EXPECT_EQ(whole, test::ok_path(file)) << c.length;
            const std::string answered_path = write_string(file.string());
            EXPECT_EQ(first, test::ok_data("{\"path\":" + answered_path + ",\"size\":2}"))
                << c.length;
            EXPECT_EQ(last, test::ok_data("{\"path\":" + answered_path + ",\"size\":4}"))
                << c.length;
            EXPECT_EQ(read_bytes(file), "abcd") << c.length;
            EXPECT_EQ(names(), std::vector<std::string>{name}) << c.length;
        } else {
            EXPECT_EQ(whole, failed(c.error)) << c.length;
            EXPECT_EQ(first, failed(c.error)) << c.length;
            EXPECT_EQ(last, failed(c.error)) << c.length;
            EXPECT_EQ(names(), std::vector<std::string>{}) << c.length;
        }
    }
}

// The transfer exists so that a recording of hundreds of megabytes never has to be held whole:
// the peak memory of the process grows by about one part, not by the file.
TEST_F(PartSaveTest, AFileManyTimesLargerThanAPartIsWrittenInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    // The address sanitizer keeps freed memory in quarantine, so the peak says nothing here.
    GTEST_SKIP() << "peak memory is not measurable under the address sanitizer";
#endif
#endif
    constexpr uint64_t kPart = 1 << 20;
    constexpr uint64_t kParts = 96;
    const auto peak_kib = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    std::string bytes(kPart, '\0');
    for (uint64_t i = 0; i < kPart; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    const long before = peak_kib();
    for (uint64_t i = 0; i < kParts; ++i) {
        bytes[0] = static_cast<char>(i);
        ASSERT_EQ(part(bytes, i * kPart, kParts * kPart), answered((i + 1) * kPart));
    }
    EXPECT_LT(peak_kib() - before, 24 * 1024);
    EXPECT_EQ(fs::file_size(target()), kParts * kPart);
    EXPECT_EQ(names(), std::vector<std::string>{"rec.webm"});
}

}  // namespace
}  // namespace melodane
