#include "database/row_writer.h"

#include "base/json.h"
#include "base/text.h"
#include "database/stored_json.h"

#include <cmath>
#include <optional>

namespace melodane {
namespace {

// A JSON string for text already known to be UTF-8, escaped the way the JSON writer escapes.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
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
}

void append_real(std::string& out, double value) {
    // JSON has no infinity; it is answered as 0.
    out += std::isfinite(value) ? json_number(value) : "0";
}

void append_text(std::string& out, std::string_view text) {
    // Bytes that are not UTF-8 cannot travel in JSON at all.
    if (!is_valid_utf8(text)) {
        out += "null";
    } else if (auto parsed = parse_stored_json(text)) {
        out += write_compact(*parsed);
    } else {
        append_json_string(out, text);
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
    std::string text;
    write_row(text, row);
    m_keyed.insert_or_assign(std::move(*key), std::move(text));
}

void RowWriter::finish() {
    if (m_id_column < 0) {
        m_out += ']';
        return;
    }
    // One allocation for the whole object: growing a text of many megabytes step by step
    // copies it again and again.
    size_t size = m_out.size() + 2;
    for (const auto& [key, text] : m_keyed) size += key.size() + text.size() + 8;
    m_out.reserve(size);
    m_out += '{';
    bool first = true;
    for (const auto& [key, text] : m_keyed) {
        if (!first) m_out += ',';
        first = false;
        m_out += write_string(key);
        m_out += ':';
        m_out += text;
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
