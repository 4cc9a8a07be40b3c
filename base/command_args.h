#pragma once

#include "base/json.h"
#include "base/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace melodane {

// The arguments of one call as the page sent them: a JSON object, or raw bytes.
struct CallArgs {
    Json object = Json::object();
    bool bytes_payload = false;
};

// Reads one present JSON value; the error says what was expected and what was found. A reader
// may move out of the value, since each value is read once.
template <typename T>
using ArgReader = Result<T> (*)(Json& value);

Result<std::string> read_text_arg(Json& value);
Result<Json> read_json_arg(Json& value);
Result<uint32_t> read_u32_arg(Json& value);
Result<uint64_t> read_u64_arg(Json& value);
Result<double> read_f64_arg(Json& value);
Result<std::vector<std::string>> read_texts_arg(Json& value);

namespace detail {

template <typename T>
struct Optional : std::false_type {
    using Value = T;
};
template <typename T>
struct Optional<std::optional<T>> : std::true_type {
    using Value = T;
};

template <typename T>
constexpr ArgReader<T> default_reader() {
    if constexpr (std::is_same_v<T, std::string>) return &read_text_arg;
    if constexpr (std::is_same_v<T, Json>) return &read_json_arg;
    if constexpr (std::is_same_v<T, uint32_t>) return &read_u32_arg;
    if constexpr (std::is_same_v<T, uint64_t>) return &read_u64_arg;
    if constexpr (std::is_same_v<T, double>) return &read_f64_arg;
    if constexpr (std::is_same_v<T, std::vector<std::string>>) return &read_texts_arg;
}

}  // namespace detail

// One argument of a command: its key, the member of the arguments struct that receives it, and
// its reader. A member of std::optional type makes the argument optional: absent or null, it
// stays std::nullopt. A required argument that is absent fails; a null one goes to the reader,
// which accepts it only for a JSON value.
template <typename Args, typename Member>
struct ArgField {
    using Value = typename detail::Optional<Member>::Value;
    static constexpr bool kOptional = detail::Optional<Member>::value;

    std::string_view key;
    Member Args::*member;
    ArgReader<Value> read;
};

// A field read by the reader that its type implies.
template <typename Args, typename Member>
constexpr ArgField<Args, Member> arg(std::string_view key, Member Args::*member) {
    return {key, member, detail::default_reader<typename detail::Optional<Member>::Value>()};
}

// A field with a reader of its own, for records that the base knows nothing of.
template <typename Args, typename Member>
constexpr ArgField<Args, Member> arg(std::string_view key, Member Args::*member,
                                     ArgReader<typename detail::Optional<Member>::Value> read) {
    return {key, member, read};
}

// The arguments of a command that reads none.
struct NoArgs {
    static constexpr std::tuple<> fields() { return {}; }
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string argument_error(std::string_view command, std::string_view key,
                           const std::string& reason);

// The key's value in the call: null when absent, an error when the call came as bytes.
Result<Json*> find_argument(std::string_view command, std::string_view key, CallArgs& call);

// The argument-error text of a required key that is absent.
std::string missing_argument(std::string_view command, std::string_view key);

template <typename Args, typename Member>
Status read_field(std::string_view command, const ArgField<Args, Member>& field, CallArgs& call,
                  Args& into) {
    Result<Json*> found = find_argument(command, field.key, call);
    if (!found) return Error{found.error()};
    Json* value = *found;
    if constexpr (ArgField<Args, Member>::kOptional) {
        if (value == nullptr || value->is_null()) return success();
    } else {
        if (value == nullptr) return Error{missing_argument(command, field.key)};
    }
    auto read = field.read(*value);
    if (!read) return Error{argument_error(command, field.key, read.error())};
    into.*field.member = std::move(*read);
    return success();
}

// Reads the fields of `Args` in their listed order. The first one that fails ends the reading,
// and the error is the full argument-error text of the command.
template <typename Args>
Result<Args> read_arguments(std::string_view command, CallArgs& call) {
    Args args{};
    Status status = success();
    // The fold stops at the first field that fails.
    std::apply(
        [&](const auto&... field) {
            static_cast<void>(((status = read_field(command, field, call, args)) && ...));
        },
        Args::fields());
    if (!status) return Error{status.error()};
    return args;
}

// The keys of `Args` in their listed order.
template <typename Args>
inline constexpr auto kArgKeys = std::apply(
    [](const auto&... field) {
        return std::array<std::string_view, sizeof...(field)>{field.key...};
    },
    Args::fields());

}  // namespace melodane
