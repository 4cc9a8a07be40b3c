/*
 * Checks an MP4 in two passes over one file descriptor. The first hops from one top-level box
 * header to the next, noting where the media data and the index lie without reading the media
 * itself. The second loads the index into memory, where walk descends through the nested boxes and
 * fills an Index with a Track for each trak box. The gathered lengths, sample counts and chunk
 * offsets are judged last, the offsets against the ranges of the first pass, and the first problem
 * met is the answer.
 */
#include "media/mp4/mp4_check.h"

#include "base/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace melodane {
namespace {

// An index larger than this is not one FFmpeg writes for any song; reading it whole stays bounded.
constexpr uint64_t kMaxIndexBytes = uint64_t{256} << 20;

// Half-open byte positions in the file: begin belongs to the range, end does not.
struct Range {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// The caller must make sure that at + count stays within bytes, as nothing is checked here. The
// bytes 00 00 01 02 give 258.
uint64_t big_endian(std::string_view bytes, size_t at, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The size counts the header too, so the payload is size - header_size bytes long.
struct BoxHeader {
    std::string type;
    uint64_t header_size = 0;
    uint64_t size = 0;
};

// The header of the box at the start of `bytes`, which holds at most `room` bytes of box; none
// when it has no valid length (0, which means "up to the end" and is never left in a finished
// file, shorter than its own header, or running past the room).
std::optional<BoxHeader> box_header(std::string_view bytes, uint64_t room) {
    if (bytes.size() < 8) return std::nullopt;
    BoxHeader box{std::string(bytes.substr(4, 4)), 8, big_endian(bytes, 0, 4)};
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long instead of 8.
    if (box.size == 1) {
        if (bytes.size() < 16) return std::nullopt;
        box.header_size = 16;
        box.size = big_endian(bytes, 8, 8);
    }
    if (box.size < box.header_size || box.size > room) return std::nullopt;
    return box;
}

// Fills the whole of bytes, whose size is the length wanted, going on after short reads and
// interrupted calls. Meeting the end of the file early counts as failure. pread leaves the
// descriptor's own position where it was.
bool read_at(int fd, std::string& bytes, uint64_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// What one trak box tells. The duration is in the track's own time units, which are not kept, so
// it serves only for a comparison with zero.
struct Track {
    std::string handler;
    uint64_t duration = 0;
    uint64_t samples = 0;
    std::vector<uint64_t> chunk_offsets;
};

struct Index {
    uint64_t timescale = 0;
    uint64_t duration = 0;
    std::vector<Track> tracks;
};

// The timescale and duration of an mvhd or mdhd box's payload (version 0 or 1).
std::optional<std::pair<uint64_t, uint64_t>> time_fields(std::string_view payload) {
    if (payload.size() < 4) return std::nullopt;
    // Version 1 stores the two dates before the timescale as 8 bytes each, so the timescale sits
    // at 4 + 8 + 8 = 20; version 0 stores them as 4 bytes each, which puts it at 12.
    if (payload[0] == 1) {
        if (payload.size() < 32) return std::nullopt;
        return std::pair{big_endian(payload, 20, 4), big_endian(payload, 24, 8)};
    }
    if (payload.size() < 20) return std::nullopt;
    return std::pair{big_endian(payload, 12, 4), big_endian(payload, 16, 4)};
}

// Reads the table of an stco box (width 4) or a co64 box (width 8): version and flags, an entry
// count, then the offsets, counted from the start of the file.
std::optional<std::vector<uint64_t>> chunk_offsets(std::string_view payload, size_t width) {
    if (payload.size() < 8) return std::nullopt;
    const uint64_t count = big_endian(payload, 4, 4);
    // Dividing the room, rather than multiplying the count, cannot overflow, and it bounds the
    // reserve below. A 16-byte payload of width 4 has room for (16 - 8) / 4 = 2 entries, so a
    // count of 3 is refused.
    if (count > (payload.size() - 8) / width) return std::nullopt;
    std::vector<uint64_t> offsets;
    offsets.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
        offsets.push_back(big_endian(payload, 8 + i * width, width));
    return offsets;
}

// Walks the boxes of one container's payload, which must fill it exactly, and takes what the
// check needs. False when the structure is broken.
bool walk(std::string_view payload, Index& index, Track* track) {
    while (!payload.empty()) {
        const std::optional<BoxHeader> box = box_header(payload, payload.size());
        if (!box) return false;
        const std::string_view inner =
            payload.substr(box->header_size, box->size - box->header_size);
        // Cut off before the type is looked at, so that every branch, the continue included, moves
        // on to the next box. The view in inner stays valid, as both point into the caller's
        // buffer.
        payload.remove_prefix(box->size);
        if (box->type == "trak") {
            index.tracks.emplace_back();
            if (!walk(inner, index, &index.tracks.back())) return false;
        } else if (box->type == "mdia" || box->type == "minf" || box->type == "stbl") {
            // These containers only have meaning inside a trak, so meeting one at the top of the
            // index counts as broken.
            if (track == nullptr || !walk(inner, index, track)) return false;
        } else if (box->type == "mvhd") {
            const auto fields = time_fields(inner);
            if (!fields) return false;
            std::tie(index.timescale, index.duration) = *fields;
        } else if (track == nullptr) {
            continue;
        } else if (box->type == "mdhd") {
            const auto fields = time_fields(inner);
            if (!fields) return false;
            track->duration = fields->second;
        } else if (box->type == "hdlr") {
            if (inner.size() < 12) return false;
            track->handler = std::string(inner.substr(8, 4));
        } else if (box->type == "stsz") {
            if (inner.size() < 12) return false;
            track->samples = big_endian(inner, 8, 4);
        } else if (box->type == "stco" || box->type == "co64") {
            auto offsets = chunk_offsets(inner, box->type == "stco" ? 4 : 8);
            if (!offsets) return false;
            track->chunk_offsets = std::move(*offsets);
        }
    }
    return true;
}

bool inside(const std::vector<Range>& ranges, uint64_t offset) {
    for (const Range& range : ranges) {
        if (offset >= range.begin && offset < range.end) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> mp4_problem(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return system_error_text(errno);
    const auto file_size = static_cast<uint64_t>(info.st_size);
    if (file_size == 0) return "the file is empty";

    std::vector<Range> media;
    std::optional<Range> moov;
    // Each step advances by at least 8 bytes and never past file_size, because box_header refuses
    // a size below its header or above the room left. The loop therefore ends exactly at the end
    // of the file.
    for (uint64_t at = 0; at < file_size;) {
        std::string head(static_cast<size_t>(std::min<uint64_t>(16, file_size - at)), '\0');
        if (!read_at(fd, head, at)) return "the file cannot be read back";
        const std::optional<BoxHeader> box = box_header(head, file_size - at);
        if (!box) return "a box at byte " + std::to_string(at) + " runs past the end of the file";
        if (box->type == "mdat") media.push_back({at + box->header_size, at + box->size});
        if (box->type == "moov") moov = Range{at + box->header_size, at + box->size};
        at += box->size;
    }
    if (!moov) return "the index (moov) is missing";
    if (media.empty()) return "the media data (mdat) is missing";
    // Tested before the payload is allocated, since the size comes from the file itself.
    if (moov->end - moov->begin > kMaxIndexBytes) return "the index (moov) is too large";

    std::string payload(static_cast<size_t>(moov->end - moov->begin), '\0');
    if (!read_at(fd, payload, moov->begin)) return "the file cannot be read back";
    Index index;
    if (!walk(payload, index, nullptr)) return "the index (moov) is broken";
    if (index.timescale == 0 || index.duration == 0) return "the movie has no length";
    bool has_video = false;
    for (const Track& track : index.tracks) {
        // One good video track is enough, but the chunk offsets of every track, audio included,
        // must lie in the media data.
        has_video |= track.handler == "vide" && track.samples > 0 && track.duration > 0;
        for (const uint64_t offset : track.chunk_offsets) {
            if (!inside(media, offset)) return "a chunk lies outside the media data";
        }
    }
    if (!has_video) return "no video track has samples";
    return std::nullopt;
}

}  // namespace melodane
