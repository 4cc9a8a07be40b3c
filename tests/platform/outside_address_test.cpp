#include "platform/opener.h"

#include <gtest/gtest.h>

#include <string>

namespace melodane {
namespace {

TEST(OutsideAddress, OnlyWebMailAndTelephoneAddressesPass) {
    const std::pair<std::string, bool> cases[] = {
        {"https://example.org/a", true},
        {"http://x1", true},
        {"mailto:me@example.org", true},
        {"tel:0123", true},
        {"https://_x", true},
        // The scheme must be followed by a word character and then by one more character.
        {"https://x", false},
        {"https://-x.org", false},
        {"https:///etc", false},
        {"https://x\n", false},
        {"https://x\rz", false},
        {"https://xy\n", true},
        {"HTTPS://example.org", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org", false},
        {" https://example.org", false},
        {"", false},
        {"https://歌.org", false},
    };
    for (const auto& [address, allowed] : cases) {
        EXPECT_EQ(platform::may_open_outside(address), allowed) << address;
    }
}

// A page may hand over a link of any length; deciding must not recurse once per character.
TEST(OutsideAddress, LongLinksAreJudgedWithoutExhaustingTheStack) {
    const std::string query(1 << 22, 'a');
    EXPECT_TRUE(platform::may_open_outside("https://example.org/?q=" + query));
    EXPECT_FALSE(platform::may_open_outside("about:" + query));
}

}  // namespace
}  // namespace melodane
