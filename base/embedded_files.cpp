/*
 * Answers request paths from a table of compressed files held in the program. serve_embedded turns
 * the path into a few candidate names, looks each up by binary search, decompresses the first one
 * found and picks its content type from the decompressed bytes or, failing that, from its name.
 * read_embedded shares the lookup and the decompression but takes a key exactly as given.
 */
#include "base/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace melodane {
namespace {

// The binary search relies on the table being sorted by the byte order that `<` gives string
// views; an entry out of place could be missed. lower_bound yields the first key not less than the
// wanted one, so equality must still be checked.
const EmbeddedEntry* find_key(std::span<const EmbeddedEntry> table, std::string_view key) {
    auto it =
        std::lower_bound(table.begin(), table.end(), key,
                         [](const EmbeddedEntry& e, std::string_view k) { return e.key < k; });
    if (it == table.end() || it->key != key) return nullptr;
    return &*it;
}

std::optional<std::string> decompress(const EmbeddedEntry& entry) {
    std::string out(entry.raw_size, '\0');
    // Goes in as the room available and comes back as the number of bytes written.
    size_t out_size = out.size();
    const auto status = BrotliDecoderDecompress(entry.size, entry.data, &out_size,
                                                reinterpret_cast<uint8_t*>(out.data()));
    // A shorter result counts as a failure too, since the rest of `out` would still be zero bytes.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.raw_size) return std::nullopt;
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string_view> sniff(std::string_view b) {
    // substr cuts the piece short when the file is smaller than the magic, so a tiny or empty file
    // simply does not match.
    auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    // RIFF also wraps other formats such as WAV, so the tag at byte 8 decides. The size is tested
    // first because substr throws when it starts past the end.
    if (starts("RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return "image/webp";
    // The length is given because a view made from the bare literal would end at its first zero
    // byte, be empty and match every file.
    if (starts(std::string_view("\0\0\1\0", 4))) return "image/x-icon";
    if (starts("BM")) return "image/bmp";
    if (starts(std::string_view("\0\1\0\0", 4)) || starts("true")) return "font/ttf";
    if (starts("OTTO")) return "font/otf";
    if (starts("wOFF")) return "font/woff";
    if (starts("wOF2")) return "font/woff2";
    return std::nullopt;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kByExtension = {{
    {"html", "text/html"},      {"htm", "text/html"},         {"js", "text/javascript"},
    {"mjs", "text/javascript"}, {"css", "text/css"},          {"json", "application/json"},
    {"txt", "text/plain"},      {"svg", "image/svg+xml"},     {"png", "image/png"},
    {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
    {"webp", "image/webp"},     {"ico", "image/x-icon"},      {"ttf", "font/ttf"},
    {"otf", "font/otf"},        {"woff", "font/woff"},        {"woff2", "font/woff2"},
    {"mp3", "audio/mpeg"},      {"wasm", "application/wasm"},
}};

}  // namespace

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". An escape that is cut short or
// has a wrong digit stays as written: "100%" comes back unchanged. A "+" is not turned into a
// blank.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string content_type_for(std::string_view name, std::string_view bytes) {
    if (auto sniffed = sniff(bytes)) return std::string(*sniffed);
    // Just the part after the last dot counts, in lower case, so "LOGO.SVG" is image/svg+xml. A
    // name without a dot or with an unlisted extension ends as application/octet-stream.
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext(name.substr(dot + 1));
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& [e, type] : kByExtension) {
            if (e == ext) return std::string(type);
        }
    }
    return "application/octet-stream";
}

std::optional<EmbeddedFile> serve_embedded(std::span<const EmbeddedEntry> table,
                                           std::string_view request_path) {
    std::string_view raw = request_path;
    // Done before decoding, so an escaped slash at the end, "%2F", is kept as part of the path.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // Request "/adm/set/" becomes "adm/set", which tries "/adm/set", then "/adm/set.html". With
    // index.html last, an unknown path gets the start page instead of nothing.
    const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html",
                                                   "index.html"};
    for (const std::string& name : candidates) {
        const EmbeddedEntry* entry = find_key(table, "/" + name);
        if (entry == nullptr) continue;
        auto bytes = decompress(*entry);
        // An entry that is found but fails to decompress ends the search; the later candidates are
        // not tried in its place.
        if (!bytes) return std::nullopt;
        std::string type = content_type_for(name, *bytes);
        return EmbeddedFile{name, std::move(*bytes), std::move(type)};
    }
    return std::nullopt;
}

std::optional<EmbeddedFile> serve_embedded(std::string_view request_path) {
    return serve_embedded(embedded_table(), request_path);
}

// The key needs its leading "/" and gets no decoding and no fallback. An absent key and a failed
// decompression look the same to the caller.
std::optional<std::string> read_embedded(std::string_view key) {
    const EmbeddedEntry* entry = find_key(embedded_table(), key);
    if (entry == nullptr) return std::nullopt;
    return decompress(*entry);
}

}  // namespace melodane
