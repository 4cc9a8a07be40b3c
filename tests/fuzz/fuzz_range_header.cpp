// The Range parser against a file of some size: every range it gives lies within the file.
#include "app/asset_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t file_size = 0;
    if (size < sizeof file_size) return 0;
    std::memcpy(&file_size, data, sizeof file_size);
    // Small sizes are where the edges are; an occasional huge one checks overflow.
    if (data[0] & 1) file_size %= 4096;
    const std::string_view header(reinterpret_cast<const char*>(data + sizeof file_size),
                                  size - sizeof file_size);
    const auto ranges = melodane::parse_range_header(header, file_size);
    if (!ranges) return 0;
    for (const melodane::ByteRange& range : *ranges) {
        if (range.first > range.last || range.last >= file_size) std::abort();
    }
    return 0;
}
