/*
 * Reads a call's arguments one JSON value at a time and words what goes wrong. The header's
 * read_field looks up a key with find_argument, passes the value to the field's reader and wraps
 * the reader's message with argument_error, so the readers need to know neither command nor key.
 * Texts and JSON values are moved out of the call, so the same key must not be read twice.
 */
#include "base/command_args.h"

#include "base/json_reader.h"

#include <limits>

namespace melodane {
namespace {

// Accepts a non-negative integer whether the Json holds it as signed or unsigned. For u32, -1 and
// 4294967296 are invalid values, while 3.0 is an invalid type: a floating point number is refused
// even when it is whole.
Result<uint64_t> read_unsigned(const Json& v, uint64_t max, std::string_view name) {
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
        const auto n = v.get<uint64_t>();
        if (n > max) return Error{invalid_value(v, name)};
        return n;
    }
    if (v.is_number_integer()) return Error{invalid_value(v, name)};
    return Error{invalid_type(v, name)};
}

}  // namespace

Result<std::string> read_text_arg(Json& value) {
    if (!value.is_string()) return Error{invalid_type(value, "a string")};
    return std::move(value.get_ref<std::string&>());
}

Result<Json> read_json_arg(Json& value) {
    if (!nesting_within(value)) {
        return Error{invalid_value(
            value, "JSON nested at most " + std::to_string(kMaxJsonNesting) + " levels deep")};
    }
    return std::move(value);
}

Result<uint32_t> read_u32_arg(Json& value) {
    Result<uint64_t> n = read_unsigned(value, std::numeric_limits<uint32_t>::max(), "u32");
    if (!n) return Error{n.error()};
    return static_cast<uint32_t>(*n);
}

Result<uint64_t> read_u64_arg(Json& value) {
    return read_unsigned(value, std::numeric_limits<uint64_t>::max(), "u64");
}

Result<double> read_f64_arg(Json& value) {
    // Integers pass as well, so 30 is read as 30.0; one beyond 2^53 may lose its last digits.
    if (!value.is_number()) return Error{invalid_type(value, "f64")};
    return value.get<double>();
}

Result<std::vector<std::string>> read_texts_arg(Json& value) {
    if (!value.is_array()) return Error{invalid_type(value, "a sequence")};
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (Json& element : value) {
        // One wrong element fails the whole list, by which time the texts before it have already
        // been moved out of the call.
        if (!element.is_string()) return Error{invalid_type(element, "a string")};
        texts.push_back(std::move(element.get_ref<std::string&>()));
    }
    return texts;
}

std::string argument_error(std::string_view command, std::string_view key,
                           const std::string& reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + reason;
}

std::string missing_argument(std::string_view command, std::string_view key) {
    return argument_error(
        command, key,
        "command " + std::string(command) + " missing required key " + std::string(key));
}

Result<Json*> find_argument(std::string_view command, std::string_view key, CallArgs& call) {
    // Tested before the key is looked for, so a bytes call fails even on an optional argument. A
    // command without fields never comes here and so accepts such a call.
    if (call.bytes_payload) {
        return Error{argument_error(command, key,
                                    "command " + std::string(command) +
                                        " expected a value for key " + std::string(key) +
                                        " but the IPC call used a bytes payload")};
    }
    // A payload that is not an object counts as having no keys: read_field then leaves an optional
    // member empty and reports a required one as missing.
    if (!call.object.is_object()) return static_cast<Json*>(nullptr);
    auto it = call.object.find(key);
    if (it == call.object.end()) return static_cast<Json*>(nullptr);
    // Points into `call.object`, so it holds only while that object stays alive and the key is not
    // removed.
    return &*it;
}

}  // namespace melodane
