#include "database/row_writer.h"

#include "base/json.h"
#include "base/text.h"
#include "database/stored_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>

namespace melodane {
namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x8080808080808080;

// Whether any of the eight bytes is zero; exact as a yes or no.
constexpr bool has_zero_byte(uint64_t word) {
    return ((word - kEveryByte) & ~word & kHighBits) != 0;
}

// Eight bytes that go into a JSON string as they are: ASCII, no control character, no quote
// and no backslash. Lyrics are mostly such runs, so they are passed over a word at a time.
bool is_plain_word(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if ((word & kHighBits) != 0) return false;
    // With every high bit clear, subtracting 0x20 from each byte sets the high bit of exactly
    // those below 0x20.
    if (((word - 0x20 * kEveryByte) & kHighBits) != 0) return false;
    return !has_zero_byte(word ^ ('"' * kEveryByte)) && !has_zero_byte(word ^ ('\\' * kEveryByte));
}

// Writes the text as a JSON string, escaped the way the JSON writer escapes, and checks on the
// way that it is UTF-8. False when it is not; the caller then drops what was written.
bool append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    size_t run = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= 8 && is_plain_word(text.data() + i)) {
            i += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const Utf8Scan scan = scan_utf8(text, i);
            if (!scan.complete) return false;
            i += scan.length;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(text.substr(run, i - run));
        run = ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text.substr(run));
    out += '"';
    return true;
}

void append_real(std::string& out, double value) {
    // JSON has no infinity; it is answered as 0.
    out += std::isfinite(value) ? json_number(value) : "0";
}

void append_text(std::string& out, std::string_view text) {
    const size_t start = out.size();
    // Bytes that are not UTF-8 cannot travel in JSON at all.
    if (!append_json_string(out, text)) {
        out.resize(start);
        out += "null";
    } else if (auto parsed = parse_stored_json(text)) {
        out.resize(start);
        out += write_compact(*parsed);
    }
}

std::optional<std::string> key_of_value(const Json& value) {
    if (value.is_string()) return "item_" + value.get<std::string>();
    if (value.is_number_float()) return "item_" + json_number(value.get<double>());
    if (value.is_number()) return "item_" + write_compact(value);
    return std::nullopt;
}

// The key of a row by its id: a number or a text; any other id leaves the row out.
std::optional<std::string> item_key(const SqlRow& row, int column) {
    switch (row.type(column)) {
        case SqlType::Integer:
            return "item_" + std::to_string(row.integer(column));
        case SqlType::Real: {
            std::string key = "item_";
            append_real(key, row.real(column));
            return key;
        }
        case SqlType::Text: {
            const std::string_view text = row.text(column);
            if (!is_valid_utf8(text)) return std::nullopt;
            if (auto parsed = parse_stored_json(text)) return key_of_value(*parsed);
            return "item_" + std::string(text);
        }
        default:
            return std::nullopt;
    }
}

// Address space asked for up front, so that a long answer is written where it stays: growing a
// text copies it into fresh memory, whose first touch is what a long list mostly costs. Pages
// that are never written take no memory.
constexpr size_t kAnswerReserve = size_t{64} << 20;
// At most how far ahead of the answer's end its room is readied in one call.
constexpr size_t kRoomStep = size_t{1} << 20;

// Keyed rows arrive in the statement's order; byte order of their keys mostly makes a few runs
// of it (ORDER BY id gives one run per count of digits). Such rows are sorted where they lie.
constexpr size_t kMaxRunsSortedInPlace = 64;

struct Placed {
    uint32_t rank;  // the row's place in byte order of the keys
    size_t length;
};

// Reverses the bytes from `first` to `last`, eight at a time from both ends: several times
// faster than a byte at a time over the megabytes of a long answer.
void reverse_bytes(char* first, char* last) {
    while (last - first >= 16) {
        last -= 8;
        uint64_t front = 0;
        uint64_t back = 0;
        std::memcpy(&front, first, 8);
        std::memcpy(&back, last, 8);
        front = __builtin_bswap64(front);
        back = __builtin_bswap64(back);
        std::memcpy(first, &back, 8);
        std::memcpy(last, &front, 8);
        first += 8;
    }
    std::reverse(first, last);
}

// Sorts rows lying back to back from `base` by rank, merging runs in place through a scratch
// buffer as large as the smaller run of each merge. False, with nothing moved, when the ranks
// make too many runs for that to pay.
bool sort_in_place(char* base, std::vector<Placed>& rows) {
    const size_t n = rows.size();
    // Each run's first row, and whether the run falls.
    std::vector<size_t> runs;
    std::vector<bool> falls;
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        const bool falling = j < n && rows[j].rank < rows[i].rank;
        while (j < n && (rows[j].rank < rows[j - 1].rank) == falling) ++j;
        runs.push_back(i);
        falls.push_back(falling);
        if (runs.size() > kMaxRunsSortedInPlace) return false;
        i = j;
    }
    // A falling run is turned round: all its bytes, then each row's back again.
    size_t begin = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        const size_t i = runs[r], j = r + 1 < runs.size() ? runs[r + 1] : n;
        size_t end = begin;
        for (size_t k = i; k < j; ++k) end += rows[k].length;
        if (falls[r]) {
            reverse_bytes(base + begin, base + end);
            size_t at = begin;
            for (size_t k = j; k-- > i;) {
                reverse_bytes(base + at, base + at + rows[k].length);
                at += rows[k].length;
            }
            std::reverse(rows.begin() + static_cast<std::ptrdiff_t>(i),
                         rows.begin() + static_cast<std::ptrdiff_t>(j));
        }
        begin = end;
    }
    std::vector<size_t> offset(n + 1, 0);
    for (size_t i = 0; i < n; ++i) offset[i + 1] = offset[i] + rows[i].length;
    std::string scratch;
    const auto hold = [&scratch](const char* from, size_t size) {
        if (size > scratch.capacity()) {
            scratch.reserve(size);
            ready_room(scratch, 0, size);
        }
        scratch.assign(from, size);
    };
    std::vector<Placed> merged;
    while (runs.size() > 1) {
        std::vector<size_t> next;
        for (size_t r = 0; r < runs.size(); r += 2) {
            next.push_back(runs[r]);
            if (r + 1 == runs.size()) break;
            const size_t i0 = runs[r], i1 = runs[r + 1];
            const size_t i2 = r + 2 < runs.size() ? runs[r + 2] : n;
            const size_t a0 = offset[i0], a1 = offset[i1], a2 = offset[i2];
            merged.clear();
            if (a1 - a0 <= a2 - a1) {
                // The left run waits in the scratch; rows are written from the left.
                hold(base + a0, a1 - a0);
                size_t out = a0, from_left = 0, from_right = a1, ia = i0, ib = i1;
                while (ia < i1) {
                    if (ib < i2 && rows[ib].rank < rows[ia].rank) {
                        std::memmove(base + out, base + from_right, rows[ib].length);
                        out += rows[ib].length;
                        from_right += rows[ib].length;
                        merged.push_back(rows[ib++]);
                    } else {
                        std::memcpy(base + out, scratch.data() + from_left, rows[ia].length);
                        out += rows[ia].length;
                        from_left += rows[ia].length;
                        merged.push_back(rows[ia++]);
                    }
                }
                while (ib < i2) merged.push_back(rows[ib++]);
            } else {
                // The right run waits in the scratch; rows are written from the right.
                hold(base + a1, a2 - a1);
                size_t out = a2, from_left = a1, from_right = a2 - a1, ia = i1, ib = i2;
                while (ib > i1) {
                    if (ia > i0 && rows[ia - 1].rank > rows[ib - 1].rank) {
                        const Placed& row = rows[--ia];
                        out -= row.length;
                        from_left -= row.length;
                        std::memmove(base + out, base + from_left, row.length);
                        merged.push_back(row);
                    } else {
                        const Placed& row = rows[--ib];
                        out -= row.length;
                        from_right -= row.length;
                        std::memcpy(base + out, scratch.data() + from_right, row.length);
                        merged.push_back(row);
                    }
                }
                while (ia > i0) merged.push_back(rows[--ia]);
                std::reverse(merged.begin(), merged.end());
            }
            std::copy(merged.begin(), merged.end(), rows.begin() + static_cast<std::ptrdiff_t>(i0));
            for (size_t i = i0; i < i2; ++i) offset[i + 1] = offset[i] + rows[i].length;
        }
        runs = std::move(next);
    }
    return true;
}

}  // namespace

RowWriter::RowWriter(const std::vector<std::string>& columns, RowValues values, bool keyed,
                     std::string& out)
    : m_values(values), m_out(out), m_room(kRoomStep) {
    // The members are the distinct names in byte order, each from its last column.
    std::map<std::string, int> last_column;
    for (size_t i = 0; i < columns.size(); ++i) {
        last_column[columns[i]] = static_cast<int>(i);
        if (keyed && columns[i] == "id") m_id_column = static_cast<int>(i);
    }
    for (const auto& [name, column] : last_column) {
        m_members.push_back({write_string(name) + ":", column});
    }
    m_out.reserve(m_out.size() + kAnswerReserve);
    if (m_id_column < 0) m_out += '[';
    m_keyed_start = m_out.size();
}

void RowWriter::add(const SqlRow& row) {
    ++m_count;
    m_room.before_writing(m_out);
    if (m_id_column < 0) {
        if (m_count > 1) m_out += ',';
        write_row(m_out, row);
        return;
    }
    auto key = item_key(row, m_id_column);
    if (!key) return;
    const size_t begin = m_out.size();
    m_out += ',';
    m_out += write_string(*key);
    m_out += ':';
    write_row(m_out, row);
    m_keyed.push_back({std::move(*key), begin, m_out.size()});
}

void RowWriter::finish() {
    if (m_id_column < 0) {
        m_out += ']';
        return;
    }
    if (m_keyed.empty()) {
        m_out += "{}";
        return;
    }
    // In byte order of the keys; of rows with the same key, the later one stands.
    std::vector<uint32_t> order(m_keyed.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return m_keyed[a].key < m_keyed[b].key; });
    bool repeated = false;
    for (size_t i = 0; i + 1 < order.size() && !repeated; ++i) {
        repeated = m_keyed[order[i]].key == m_keyed[order[i + 1]].key;
    }
    std::vector<Placed> placed(m_keyed.size());
    for (size_t rank = 0; rank < order.size(); ++rank) {
        const Keyed& row = m_keyed[order[rank]];
        placed[order[rank]] = {static_cast<uint32_t>(rank), row.end - row.begin};
    }
    if (!repeated && sort_in_place(m_out.data() + m_keyed_start, placed)) {
        // The first row's comma opens the object.
        m_out[m_keyed_start] = '{';
        m_out += '}';
        return;
    }
    const std::string rows = m_out.substr(m_keyed_start);
    m_out.resize(m_keyed_start);
    m_out += '{';
    bool first = true;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && m_keyed[order[i + 1]].key == m_keyed[order[i]].key) continue;
        const Keyed& row = m_keyed[order[i]];
        const size_t skip = first ? 1 : 0;
        m_out.append(rows, row.begin - m_keyed_start + skip, row.end - row.begin - skip);
        first = false;
    }
    m_out += '}';
}

void RowWriter::write_row(std::string& out, const SqlRow& row) const {
    out += '{';
    for (size_t i = 0; i < m_members.size(); ++i) {
        if (i != 0) out += ',';
        out += m_members[i].prefix;
        write_value(out, row, m_members[i].column);
    }
    out += '}';
}

void RowWriter::write_value(std::string& out, const SqlRow& row, int column) const {
    const SqlType type = row.type(column);
    if (type == SqlType::Text) {
        append_text(out, row.text(column));
    } else if (m_values == RowValues::TextsOnly || type == SqlType::Null || type == SqlType::Blob) {
        out += "null";
    } else if (type == SqlType::Integer) {
        out += std::to_string(row.integer(column));
    } else {
        append_real(out, row.real(column));
    }
}

}  // namespace melodane
