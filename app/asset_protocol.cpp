/*
 * Turns a percent-encoded path and an optional Range header into an HTTP-like answer whose body is
 * read from disk on demand. answer_asset opens the file, checks it through the descriptor, and
 * then describes the body as a list of parts: stretches of the file and, for several ranges, the
 * multipart framing between them. Nothing of the file is copied at that point beyond the few bytes
 * that may help to find its type. The answer owns the descriptor and a reading position, so
 * content_length can be asked at any time while read moves forward through the parts once.
 */
#include "app/asset_protocol.h"

#include "base/embedded_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <random>

namespace melodane {
namespace {

// More ranges than this in one request are answered with the whole file, as are ranges that
// together ask for more than the file holds: players ask for one range at a time, and such a
// request could otherwise make a small file answer many times its size.
constexpr size_t kMaxRanges = 32;

// Keys are lower case because they are compared with what lower_extension returns. The count has
// to match the rows: spare entries would be pairs of empty strings, and an empty key would match a
// path that has no extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kMediaTypes = {{
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"flac", "audio/flac"},
    {"opus", "audio/ogg"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"mov", "video/quicktime"},
    {"lrc", "text/plain"},
    {"srt", "text/plain"},
}};

// The extension without its dot, or empty when the last dot belongs to a folder: "/a.b/song" gives
// nothing, "/a/Song.MP3" gives "mp3".
std::string lower_extension(std::string_view path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    std::string ext(path.substr(dot + 1));
    // The lambda takes unsigned char because tolower is undefined for negative values, which plain
    // char can hold for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Accepts digits alone: from_chars takes no blanks or plus sign, and no minus for an unsigned
// type. A value beyond 64 bits sets the error, and "12a" stops before the end of the text, so both
// give nothing.
std::optional<uint64_t> parse_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// One range of a Range header against a file of `size` bytes: nothing when it is malformed,
// a range with first > last when it is well formed but cannot be met.
std::optional<ByteRange> parse_one_range(std::string_view piece, uint64_t size) {
    const size_t dash = piece.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view from = trim(piece.substr(0, dash));
    const std::string_view to = trim(piece.substr(dash + 1));
    // first > last marks a well-formed range that cannot be met; parse_range_header drops it,
    // whereas nullopt makes it give up the whole header.
    constexpr ByteRange kUnmet{1, 0};
    // No first number means a suffix, the last so many bytes. With size 1000, "-200" gives 800-999
    // and "-5000" is cut to 0-999, since the min keeps the subtraction from wrapping below zero.
    if (from.empty()) {
        auto suffix = parse_number(to);
        if (!suffix) return std::nullopt;
        if (*suffix == 0 || size == 0) return kUnmet;
        return ByteRange{size - std::min(*suffix, size), size - 1};
    }
    auto first = parse_number(from);
    if (!first) return std::nullopt;
    // An open end means the last byte. The 0 for an empty file avoids wrapping 0 - 1 and is never
    // returned, because the check against size below then holds for whatever first is.
    std::optional<uint64_t> last = size == 0 ? 0 : size - 1;
    if (!to.empty()) {
        last = parse_number(to);
        // Order is checked before size, so "5-2" is malformed even in a file too short for either
        // number.
        if (!last || *last < *first) return std::nullopt;
    }
    if (*first >= size) return kUnmet;
    // An end past the file is cut: with size 1000, "900-5000" becomes 900-999, while "1000-" has
    // already been returned as unmet.
    return ByteRange{*first, std::min(*last, size - 1)};
}

}  // namespace

// Callers must tell two outcomes apart: nullopt leads to the whole file, an empty list to 416.
// With size 1000, "bytes=0-99,5000-" gives just 0-99, "bytes=5000-" gives an empty list and
// "bytes=0-99,x" gives nullopt.
std::optional<std::vector<ByteRange>> parse_range_header(std::string_view header, uint64_t size) {
    header = trim(header);
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit)) return std::nullopt;
    header.remove_prefix(kUnit.size());
    std::vector<ByteRange> ranges;
    bool any_range = false;
    while (!header.empty()) {
        const size_t comma = header.find(',');
        const std::string_view piece = trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        // Empty list items are skipped, so "bytes=0-9,,20-29" still holds two ranges.
        if (piece.empty()) continue;
        auto range = parse_one_range(piece, size);
        if (!range) return std::nullopt;
        any_range = true;
        if (range->first <= range->last) ranges.push_back(*range);
    }
    // A header with no range at all, such as "bytes=,", counts as malformed rather than as one
    // that cannot be met.
    if (!any_range) return std::nullopt;
    return ranges;
}

namespace {

// Whether the ranges may be answered as asked rather than with the whole file.
bool ranges_within_bounds(const std::vector<ByteRange>& ranges, uint64_t size) {
    if (ranges.size() > kMaxRanges) return false;
    uint64_t total = 0;
    // Both ends are included, hence the + 1. In a file of 1000 bytes, 0-599 with 400-999 adds up
    // to 1200 and is turned down. An empty list adds up to 0 and passes, which lets answer_asset
    // reach its 416 branch.
    for (const ByteRange& each : ranges) total += each.last - each.first + 1;
    return total <= size;
}

std::string content_range(const ByteRange& range, uint64_t size) {
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
           std::to_string(size);
}

AssetPart file_part(uint64_t offset, uint64_t length) {
    AssetPart part;
    part.from_file = true;
    part.offset = offset;
    part.length = length;
    return part;
}

AssetPart literal_part(std::string text) {
    AssetPart part;
    part.literal = std::move(text);
    // The length is taken after the move, from the part's own text, because `text` no longer holds
    // it.
    part.length = part.literal.size();
    return part;
}

// A listed extension decides without looking at the content. For others the first bytes are read
// as a hint; pread leaves the file position alone, and a failed or empty read passes an empty
// view.
std::string type_of_open_file(int fd, std::string_view path) {
    const std::string ext = lower_extension(path);
    for (const auto& [e, type] : kMediaTypes) {
        if (e == ext) return std::string(type);
    }
    char head[16];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    return content_type_for(path, std::string_view(head, got > 0 ? static_cast<size_t>(got) : 0));
}

AssetAnswer empty_answer(int status) {
    AssetAnswer answer;
    answer.status = status;
    return answer;
}

}  // namespace

AssetAnswer::~AssetAnswer() {
    if (m_fd >= 0) ::close(m_fd);
}

// Leaves -1 in the source so that one object alone closes the descriptor. The reading position
// moves along, so a partly read body goes on where it stopped.
AssetAnswer::AssetAnswer(AssetAnswer&& other) noexcept
    : status(other.status),
      headers(std::move(other.headers)),
      parts(std::move(other.parts)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_part(other.m_part),
      m_done(other.m_done) {}

AssetAnswer& AssetAnswer::operator=(AssetAnswer&& other) noexcept {
    // Without this check a self-assignment would close the descriptor and then keep its number.
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        status = other.status;
        headers = std::move(other.headers);
        parts = std::move(other.parts);
        m_fd = std::exchange(other.m_fd, -1);
        m_part = other.m_part;
        m_done = other.m_done;
    }
    return *this;
}

// Has a case for each status answer_asset sets; a new one there needs its case here, or it is
// announced as "Error".
std::string AssetAnswer::reason() const {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        default:
            return "Error";
    }
}

// The name must match in case too, and the first match wins.
std::optional<std::string> AssetAnswer::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// Counts the multipart framing as well as the file's bytes, and does not depend on how much has
// been read.
uint64_t AssetAnswer::content_length() const {
    uint64_t total = 0;
    for (const AssetPart& part : parts) total += part.length;
    return total;
}

// Gives at most one part's bytes per call, so a result shorter than `size` does not mean the end.
// `size` must be above zero, because 0 is the mark for the end.
int64_t AssetAnswer::read(char* buffer, uint64_t size) {
    while (m_part < parts.size()) {
        const AssetPart& part = parts[m_part];
        const uint64_t left = part.length - m_done;
        // Moves past finished parts and those of zero length, such as the one an empty file gets;
        // returning 0 here would end a multipart body early.
        if (left == 0) {
            ++m_part;
            m_done = 0;
            continue;
        }
        const uint64_t want = std::min(left, size);
        if (!part.from_file) {
            std::copy_n(part.literal.data() + m_done, want, buffer);
            m_done += want;
            return static_cast<int64_t>(want);
        }
        // The position is given outright: a part at offset 800 of length 200 with 150 bytes done
        // asks for at most 50 bytes at 950.
        const ssize_t got = ::pread(m_fd, buffer, want, static_cast<off_t>(part.offset + m_done));
        // A signal interrupted the read before any byte came, so the same read is tried again with
        // nothing advanced.
        if (got < 0 && errno == EINTR) continue;
        // A file that shrank under us ends the body early rather than padding it.
        if (got <= 0) return -1;
        m_done += static_cast<uint64_t>(got);
        return got;
    }
    return 0;
}

std::optional<std::string> AssetAnswer::read_all() {
    std::string body;
    char buffer[64 * 1024];
    for (;;) {
        const int64_t got = read(buffer, sizeof buffer);
        if (got < 0) return std::nullopt;
        if (got == 0) return body;
        body.append(buffer, static_cast<size_t>(got));
    }
}

// Uses the same table as type_of_open_file but has no open file, so for unlisted extensions the
// path alone is handed on.
std::string asset_content_type(std::string_view path) {
    const std::string ext = lower_extension(path);
    for (const auto& [e, type] : kMediaTypes) {
        if (e == ext) return std::string(type);
    }
    return content_type_for(path, {});
}

AssetAnswer answer_asset(std::string_view encoded_path, std::optional<std::string_view> range) {
    // Decoding comes before the checks, so they see an encoded slash or NUL as the character it
    // stands for.
    const std::string path = percent_decode(encoded_path);
    if (path.empty() || path.front() != '/') return empty_answer(403);
    // The system would read the path only up to a NUL, which names another file.
    if (path.find('\0') != std::string::npos) return empty_answer(404);
    // Without blocking: opening a FIFO would otherwise wait for a writer before the check below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return empty_answer(errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? 404
                                                                                         : 403);
    }
    AssetAnswer answer;
    // The answer takes the descriptor before anything else can fail, so the early returns below
    // close it through the destructor.
    answer.m_fd = fd;
    struct stat info {};
    // Asks about the open descriptor, not the path, so the type and size belong to the very file
    // that read will use even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) return empty_answer(403);
    // A folder, a device or a FIFO is not a file that could be answered.
    if (!S_ISREG(info.st_mode)) return empty_answer(404);
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const std::string type = type_of_open_file(fd, path);
    answer.headers.emplace_back("Accept-Ranges", "bytes");

    // No header and a malformed one both end as nullopt and get status 200 with the whole file.
    auto ranges = range ? parse_range_header(*range, size) : std::nullopt;
    if (!ranges || !ranges_within_bounds(*ranges, size)) {
        answer.headers.emplace_back("Content-Type", type);
        answer.parts.push_back(file_part(0, size));
        return answer;
    }
    if (ranges->empty()) {
        // The assignment closes the file and drops the Accept-Ranges header set above, leaving a
        // bodiless answer that tells the size in Content-Range.
        answer = empty_answer(416);
        answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return answer;
    }
    answer.status = 206;
    if (ranges->size() == 1) {
        const ByteRange& only = ranges->front();
        answer.headers.emplace_back("Content-Type", type);
        answer.headers.emplace_back("Content-Range", content_range(only, size));
        answer.parts.push_back(file_part(only.first, only.last - only.first + 1));
        return answer;
    }
    // A random boundary, so that no file's bytes can pass for one.
    std::random_device random;
    const std::string boundary = "melodane-" + std::to_string(random()) + std::to_string(random());
    answer.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + boundary);
    // Ranges keep the order in which they were asked for. Every one becomes three parts: delimiter
    // with headers, file bytes, and a line break that must precede the next delimiter.
    for (const ByteRange& each : *ranges) {
        answer.parts.push_back(literal_part("--" + boundary + "\r\nContent-Type: " + type +
                                            "\r\nContent-Range: " + content_range(each, size) +
                                            "\r\n\r\n"));
        answer.parts.push_back(file_part(each.first, each.last - each.first + 1));
        answer.parts.push_back(literal_part("\r\n"));
    }
    answer.parts.push_back(literal_part("--" + boundary + "--\r\n"));
    return answer;
}

}  // namespace melodane
