#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace melodane {

// One range of bytes of a file, both ends included.
struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;
};

// The ranges a Range header asks of a file of `size` bytes, those that cannot be met left out.
// Nothing when the header is not a well-formed byte-range set, which means the whole file is
// answered.
std::optional<std::vector<ByteRange>> parse_range_header(std::string_view header, uint64_t size);

// One piece of an asset answer's body: fixed bytes (the framing of a multipart answer) or a
// stretch of the file.
struct AssetPart {
    std::string literal;
    uint64_t offset = 0;
    uint64_t length = 0;
    bool from_file = false;
};

// The answer to one request of the asset protocol. It keeps the file open from the moment its
// access was checked, so the bytes read are those of the file that was answered for; the body is
// read piece by piece, never whole, so seeking in a long video costs only the bytes asked for.
class AssetAnswer {
  public:
    AssetAnswer() = default;
    ~AssetAnswer();
    AssetAnswer(AssetAnswer&& other) noexcept;
    AssetAnswer& operator=(AssetAnswer&& other) noexcept;
    AssetAnswer(const AssetAnswer&) = delete;
    AssetAnswer& operator=(const AssetAnswer&) = delete;

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<AssetPart> parts;

    std::string reason() const;
    std::optional<std::string> header(std::string_view name) const;
    uint64_t content_length() const;

    // Copies the next bytes of the body into `buffer`; 0 at the end, -1 when the file fails.
    int64_t read(char* buffer, uint64_t size);
    // The whole remaining body; for tests and small files.
    std::optional<std::string> read_all();

  private:
    friend AssetAnswer answer_asset(std::string_view, std::optional<std::string_view>);
    int m_fd = -1;
    size_t m_part = 0;
    uint64_t m_done = 0;  // bytes of the current part already read
};

// Answers the request for the file whose absolute path `encoded_path` carries percent-encoded
// as one segment, with the request's Range header when it has one: 200 with the file (also for
// more than a few ranges, or ranges that overlap past the file's size), 206 with one range or a
// multipart/byteranges body for several, 416 when no range can be met, and an empty 403 (not an
// absolute path, read access refused) or 404 (no such regular file, or a path holding NUL).
AssetAnswer answer_asset(std::string_view encoded_path, std::optional<std::string_view> range);

// The content type by which the web view plays or shows a local file.
std::string asset_content_type(std::string_view path);

}  // namespace melodane
