#include "net/response_text.h"

#include "base/text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace melodane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Deeper nesting than this is kept as text: writing the answer walks the value recursively, and
// a hostile body of a million brackets would otherwise exhaust the worker's stack.
constexpr int kMaxJsonDepth = 512;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trim(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return "";
    const size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// Web pages label GBK text as GB2312 so often that browsers read the label as GBK, which is a
// superset; glibc's GB2312 would turn every GBK-only character into U+FFFD.
std::string iconv_name(const std::string& charset) {
    const std::string name = lower(charset);
    if (name == "gb2312" || name == "gb_2312-80" || name == "csgb2312" || name == "x-gbk") {
        return "GBK";
    }
    return charset;
}

bool is_utf8_label(const std::string& charset) {
    const std::string name = lower(charset);
    return name.empty() || name == "utf-8" || name == "utf8" || name == "unicode-1-1-utf-8";
}

struct IconvClose {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

std::optional<std::string> convert(std::string_view bytes, const std::string& charset) {
    iconv_t raw = iconv_open("UTF-8", iconv_name(charset).c_str());
    if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::unique_ptr<void, IconvClose> cd(raw);
    std::string out;
    std::string in(bytes);
    char* in_ptr = in.data();
    size_t in_left = in.size();
    char buffer[4096];
    while (in_left > 0) {
        char* out_ptr = buffer;
        size_t out_left = sizeof buffer;
        const size_t rc = iconv(raw, &in_ptr, &in_left, &out_ptr, &out_left);
        out.append(buffer, static_cast<size_t>(out_ptr - buffer));
        if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
        out += kReplacement;
        if (errno == EINVAL) break;  // an incomplete sequence at the end
        ++in_ptr;                    // skip one byte that the charset cannot read
        --in_left;
    }
    return out;
}

// The greatest nesting of arrays and objects, outside strings.
int nesting_depth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
    size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        const size_t next = content_type.find(';', pos + 1);
        const std::string param = trim(content_type.substr(pos + 1, next - pos - 1));
        if (lower(param).starts_with("charset=")) {
            std::string value = trim(std::string_view(param).substr(8));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
        pos = next;
    }
    return "";
}

std::string decode_body(std::string_view bytes, std::string_view charset) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return lossy_utf8(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return convert(bytes.substr(2), "UTF-16LE").value();
    if (bytes.starts_with("\xFE\xFF")) return convert(bytes.substr(2), "UTF-16BE").value();
    const std::string name(charset);
    if (!is_utf8_label(name)) {
        if (auto text = convert(bytes, name)) return *text;
    }
    return lossy_utf8(bytes);
}

Json body_value(const std::string& text) {
    if (nesting_depth(text) <= kMaxJsonDepth) {
        Json parsed = Json::parse(text, nullptr, false);
        if (!parsed.is_discarded()) return parsed;
    }
    return Json(text);
}

}  // namespace melodane
