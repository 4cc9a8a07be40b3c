/*
 * Words the two kinds of reader error around one description of the value found. Scalars are
 * quoted with their content, arrays and objects are named by kind alone, so a large one does not
 * swell the message.
 */
#include "base/json_reader.h"

#include "base/text.h"

namespace melodane {

std::string describe_found(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<int64_t>()) + "`";
        // Kept apart from the signed case because values above the int64_t maximum, such as
        // 18446744073709551615, would come out negative there.
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + json_number(value.get<double>()) + "`";
        case Json::value_t::string:
            // Quoted as a JSON literal, so a line break inside the string shows as \n.
            return "string " + write_string(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        // Binary and discarded values end here.
        default:
            return "value";
    }
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

// For a value of the right kind but out of range: -1 read as u32 gives "invalid value: integer
// `-1`, expected u32".
std::string invalid_value(const Json& found, std::string_view expected) {
    return "invalid value: " + describe_found(found) + ", expected " + std::string(expected);
}

}  // namespace melodane
