#include "base/base64.h"

#include <gtest/gtest.h>

namespace melodane {
namespace {

TEST(Base64, RoundTripsEveryLengthModuloThree) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"hello", "aGVsbG8="}, {std::string("\0\xFF\x10", 3), "AP8Q"},
    };
    for (const auto& [raw, encoded] : cases) {
        EXPECT_EQ(base64_encode(raw), encoded);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(*decoded, raw);
    }
}

TEST(Base64, RejectsAnythingButTheCanonicalForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"aGVsbG8", "Invalid padding"},                  // padding left out
        {"aGVs\nbG8=", "Invalid symbol 10, offset 4."},  // a line break inside
        {"data:text/plain;base64,aGk=", "Invalid symbol 58, offset 4."},
        {"aGk=a", "Invalid padding"},
        {"Zh==", "Invalid last symbol 104, offset 1."},  // low bits that carry no data set
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Z===", "Invalid padding"},
        {"A", "Invalid input length"},
        {"aGVsbG8 ", "Invalid symbol 32, offset 7."},
        // A padding sign followed by anything but padding; the last character counts too.
        {"QQ=`", "Invalid padding"},
        {"QQ=A", "Invalid padding"},
    };
    for (const auto& [text, message] : cases) {
        auto decoded = base64_decode(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error(), message) << text;
    }
}

}  // namespace
}  // namespace melodane
