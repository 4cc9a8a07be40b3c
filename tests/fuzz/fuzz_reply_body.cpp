// A service's reply as the HTTP bridge hands it to the page: the first line is the Content-Type,
// the rest the body. Whatever it decodes to can be written as the answer.
#include "base/json.h"
#include "net/response_text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t line_end = input.find('\n');
    const std::string_view content_type = input.substr(0, line_end);
    const std::string_view body =
        line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
    const std::string text = melodane::decode_body(body, melodane::charset_of(content_type));
    (void)melodane::write_compact(melodane::body_value(text));
    return 0;
}
