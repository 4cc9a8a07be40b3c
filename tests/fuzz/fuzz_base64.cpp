// Base64: only the canonical form of some bytes decodes, and it decodes to exactly those bytes.
#include "base/base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto decoded = melodane::base64_decode(input)) {
        if (melodane::base64_encode(*decoded) != input) std::abort();
    }
    auto back = melodane::base64_decode(melodane::base64_encode(input));
    if (!back || *back != input) std::abort();
    return 0;
}
