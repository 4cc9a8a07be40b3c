#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace melodane {

// One front-end file compiled into the program, its bytes compressed with Brotli. Files with the
// same bytes share one `data`.
struct EmbeddedEntry {
    std::string_view key;  // "/adm/set.html"
    const unsigned char* data;
    size_t size;
    size_t raw_size;
};

// The table generated at build time from ui/, sorted by key.
std::span<const EmbeddedEntry> embedded_table();

struct EmbeddedFile {
    std::string name;  // the key that answered, without its leading "/"
    std::string bytes;
    std::string content_type;
};

// Answers a request path the way the window's documents are served: one trailing "/" dropped,
// percent escapes decoded, "" meaning index.html, then the path itself, path + ".html",
// path + "/index.html" and finally index.html. Only the file found is decompressed.
std::optional<EmbeddedFile> serve_embedded(std::string_view request_path);
std::optional<EmbeddedFile> serve_embedded(std::span<const EmbeddedEntry> table,
                                           std::string_view request_path);

// The decompressed bytes of one exact key ("/config/llm.json"), or nothing.
std::optional<std::string> read_embedded(std::string_view key);

// Pictures and fonts are recognised from their first bytes, everything else by its extension.
std::string content_type_for(std::string_view name, std::string_view bytes);

std::string percent_decode(std::string_view text);

}  // namespace melodane
