/*
 * Turns JSON values into the two forms the write commands need: plain text to bind for an insert,
 * or a "name = literal" item for an update. Both treat numbers alike through number_text and store
 * arrays and objects as compact JSON text. Names are not quoted here, so callers must first pass
 * them through is_sql_name.
 */
#include "database/sql_values.h"

#include "base/text.h"

namespace melodane {
namespace {

// Integers never pass through a double, which would round a value such as 9007199254740993.
std::string number_text(const Json& value) {
    if (value.is_number_float()) return json_number(value.get<double>());
    return write_compact(value);
}

// Doubling each single quote keeps it inside the literal: It's becomes 'It''s'.
std::string quoted_literal(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    out += '\'';
    return out;
}

}  // namespace

std::optional<std::string> sql_value_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return std::nullopt;
        case Json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        // The text is bound as it is, without the quotes or doubling that sql_literal adds.
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return number_text(value);
        default:
            return write_compact(value);
    }
}

std::string sql_literal(std::string_view name, const Json& value) {
    std::string item(name);
    item += " = ";
    switch (value.type()) {
        case Json::value_t::null:
            item += "NULL";
            break;
        case Json::value_t::boolean:
            item += value.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::string:
            item += quoted_literal(value.get_ref<const std::string&>());
            break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            item += number_text(value);
            break;
        default:
            item += quoted_literal(write_compact(value));
    }
    return item;
}

// Only ASCII passes, byte by byte: "_1" is accepted, while "1st", "a b" and any accented name are
// refused. SQL keywords do pass.
bool is_sql_name(std::string_view name) {
    if (name.empty()) return false;
    auto word_char = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
               (c >= '0' && c <= '9');
    };
    if (name[0] >= '0' && name[0] <= '9') return false;
    for (const char c : name) {
        if (!word_char(c)) return false;
    }
    return true;
}

}  // namespace melodane
