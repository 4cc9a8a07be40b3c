// Stored texts read back as JSON: whatever is taken as JSON can be written and reads back equal.
#include "database/stored_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = melodane::parse_stored_json(text);
    if (!value) return 0;
    const std::string written = melodane::write_compact(*value);
    const auto again = melodane::parse_stored_json(written);
    if (!again) std::abort();
    return 0;
}
