#include "database/row_writer.h"

#include "base/json.h"
#include "base/text.h"
#include "database/stored_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// The length of the UTF-8 character that begins with a byte of 0x80 or more at `pos`, or 0 when
// the bytes there are not one.
size_t utf8_length(std::string_view text, size_t pos) {
    const auto lead = static_cast<uint8_t>(text[pos]);
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - pos <= need) return 0;
    for (size_t i = 1; i <= need; ++i) {
        const auto b = static_cast<uint8_t>(text[pos + i]);
        if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return need + 1;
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
            const size_t length = utf8_length(text, i);
            if (length == 0) return false;
            i += length;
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

constexpr size_t kChunkSize = 1 << 20;
// A row that starts below this mark mostly fits in what is left of its chunk.
constexpr size_t kChunkFill = kChunkSize - (64 << 10);

}  // namespace

RowWriter::RowWriter(const std::vector<std::string>& columns, RowValues values, bool keyed,
                     std::string& out)
    : m_values(values), m_out(out) {
    // The members are the distinct names in byte order, each from its last column.
    std::map<std::string, int> last_column;
    for (size_t i = 0; i < columns.size(); ++i) {
        last_column[columns[i]] = static_cast<int>(i);
        if (keyed && columns[i] == "id") m_id_column = static_cast<int>(i);
    }
    for (const auto& [name, column] : last_column) {
        m_members.push_back({write_string(name) + ":", column});
    }
    if (m_id_column < 0) m_out += '[';
}

void RowWriter::add(const SqlRow& row) {
    ++m_count;
    if (m_id_column < 0) {
        if (m_count > 1) m_out += ',';
        write_row(m_out, row);
        return;
    }
    auto key = item_key(row, m_id_column);
    if (!key) return;
    if (m_chunks.empty() || m_chunks.back().size() >= kChunkFill) {
        m_chunks.emplace_back().reserve(kChunkSize);
    }
    std::string& chunk = m_chunks.back();
    const size_t begin = chunk.size();
    write_row(chunk, row);
    m_keyed.push_back({std::move(*key), m_chunks.size() - 1, begin, chunk.size()});
}

void RowWriter::finish() {
    if (m_id_column < 0) {
        m_out += ']';
        return;
    }
    // In byte order of the keys; of rows with the same key, the later one stands.
    std::stable_sort(m_keyed.begin(), m_keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<std::string> quoted_keys;
    std::vector<const Keyed*> standing;
    size_t size = m_out.size() + 2;
    for (size_t i = 0; i < m_keyed.size(); ++i) {
        if (i + 1 < m_keyed.size() && m_keyed[i + 1].key == m_keyed[i].key) continue;
        standing.push_back(&m_keyed[i]);
        quoted_keys.push_back(write_string(m_keyed[i].key));
        size += quoted_keys.back().size() + (m_keyed[i].end - m_keyed[i].begin) + 2;
    }
    // One allocation for the whole object: growing a text of many megabytes step by step
    // copies it again and again.
    m_out.reserve(size);
    m_out += '{';
    for (size_t i = 0; i < standing.size(); ++i) {
        if (i != 0) m_out += ',';
        m_out += quoted_keys[i];
        m_out += ':';
        const Keyed& row = *standing[i];
        m_out.append(m_chunks[row.chunk], row.begin, row.end - row.begin);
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
