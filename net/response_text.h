#pragma once

#include "base/json.h"

#include <string>
#include <string_view>

namespace melodane {

// The charset named by a Content-Type value ("text/html; charset=GBK" gives "GBK"), or "".
std::string charset_of(std::string_view content_type);

// The body as UTF-8 text: decoded by a byte-order mark when it starts with one, else by the
// declared charset, else as UTF-8. Bytes that the charset cannot read become U+FFFD; an unknown
// charset is read as UTF-8.
std::string decode_body(std::string_view bytes, std::string_view charset);

// The answer body as the pages receive it: the parsed value when the whole text is JSON, else
// the text itself as a JSON string.
Json body_value(const std::string& text);

}  // namespace melodane
