#include "base/command_args.h"

#include "base/json_reader.h"

#include <limits>

namespace melodane {

void ArgValues::put(std::string_view key, ArgValue value) {
    m_values.emplace_back(key, std::move(value));
}

bool ArgValues::has(std::string_view key) const {
    for (const auto& [k, v] : m_values) {
        if (k == key) return !std::holds_alternative<std::monostate>(v);
    }
    return false;
}

ArgValue& ArgValues::slot(std::string_view key) {
    for (auto& [k, v] : m_values) {
        if (k == key) return v;
    }
    static thread_local ArgValue none;
    none = std::monostate{};
    return none;
}

namespace {

template <typename T>
std::optional<T> take(ArgValue& value) {
    if (auto* held = std::get_if<T>(&value)) return std::move(*held);
    return std::nullopt;
}

}  // namespace

std::string ArgValues::text(std::string_view key) { return take<std::string>(slot(key)).value(); }
std::optional<std::string> ArgValues::optional_text(std::string_view key) {
    return take<std::string>(slot(key));
}
Json ArgValues::json(std::string_view key) { return take<Json>(slot(key)).value(); }
std::optional<Json> ArgValues::optional_json(std::string_view key) { return take<Json>(slot(key)); }
uint32_t ArgValues::u32(std::string_view key) {
    return static_cast<uint32_t>(take<uint64_t>(slot(key)).value());
}
std::optional<uint32_t> ArgValues::optional_u32(std::string_view key) {
    auto v = take<uint64_t>(slot(key));
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}
uint64_t ArgValues::u64(std::string_view key) { return take<uint64_t>(slot(key)).value(); }
std::optional<uint64_t> ArgValues::optional_u64(std::string_view key) {
    return take<uint64_t>(slot(key));
}
std::optional<double> ArgValues::optional_f64(std::string_view key) {
    return take<double>(slot(key));
}
std::vector<std::string> ArgValues::texts(std::string_view key) {
    return take<std::vector<std::string>>(slot(key)).value();
}
std::vector<AlignedWord> ArgValues::aligned_words(std::string_view key) {
    return take<std::vector<AlignedWord>>(slot(key)).value();
}

namespace {

bool is_optional(ArgKind kind) {
    switch (kind) {
        case ArgKind::OptionalText:
        case ArgKind::OptionalJsonValue:
        case ArgKind::OptionalU32:
        case ArgKind::OptionalU64:
        case ArgKind::OptionalF64: return true;
        default: return false;
    }
}

Result<ArgValue> read_unsigned(const Json& v, uint64_t max, std::string_view name) {
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
        const auto n = v.get<uint64_t>();
        if (n > max) return Error{invalid_value(v, name)};
        return ArgValue(n);
    }
    if (v.is_number_integer()) return Error{invalid_value(v, name)};
    return Error{invalid_type(v, name)};
}

Result<ArgValue> read_texts(Json& v) {
    if (!v.is_array()) return Error{invalid_type(v, "a sequence")};
    std::vector<std::string> texts;
    texts.reserve(v.size());
    for (Json& element : v) {
        if (!element.is_string()) return Error{invalid_type(element, "a string")};
        texts.push_back(std::move(element.get_ref<std::string&>()));
    }
    return ArgValue(std::move(texts));
}

Result<ArgValue> read_aligned_words(const Json& v) {
    if (!v.is_array()) return Error{invalid_type(v, "a sequence")};
    std::vector<AlignedWord> words;
    words.reserve(v.size());
    for (const Json& element : v) {
        AlignedWordRead read = read_aligned_word(element);
        if (!read.word) return Error{read.error};
        words.push_back(std::move(*read.word));
    }
    return ArgValue(std::move(words));
}

// Reads one present value of the given kind; a null for an optional kind never gets here.
Result<ArgValue> read_value(ArgKind kind, Json& v) {
    constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
    constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
    switch (kind) {
        case ArgKind::Text:
        case ArgKind::OptionalText:
            if (!v.is_string()) return Error{invalid_type(v, "a string")};
            return ArgValue(std::move(v.get_ref<std::string&>()));
        case ArgKind::JsonValue:
        case ArgKind::OptionalJsonValue: return ArgValue(std::move(v));
        case ArgKind::U32:
        case ArgKind::OptionalU32: return read_unsigned(v, kU32Max, "u32");
        case ArgKind::U64:
        case ArgKind::OptionalU64: return read_unsigned(v, kU64Max, "u64");
        case ArgKind::OptionalF64:
            if (!v.is_number()) return Error{invalid_type(v, "f64")};
            return ArgValue(v.get<double>());
        case ArgKind::Texts: return read_texts(v);
        case ArgKind::AlignedWords: return read_aligned_words(v);
    }
    return Error{"unknown argument kind"};
}

std::string argument_error(std::string_view command, std::string_view key,
                           const std::string& reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + reason;
}

}  // namespace

Result<ArgValues> read_arguments(std::string_view command, std::span<const ArgSpec> specs,
                                 CallArgs& args) {
    ArgValues values;
    for (const ArgSpec& spec : specs) {
        const std::string key(spec.key);
        if (args.bytes_payload) {
            return Error{argument_error(command, key,
                                        "command " + std::string(command) +
                                            " expected a value for key " + key +
                                            " but the IPC call used a bytes payload")};
        }
        Json* found = nullptr;
        if (args.object.is_object()) {
            auto it = args.object.find(key);
            if (it != args.object.end()) found = &*it;
        }
        if (found == nullptr || (found->is_null() && is_optional(spec.kind))) {
            if (is_optional(spec.kind)) {
                values.put(spec.key, std::monostate{});
                continue;
            }
            return Error{argument_error(
                command, key, "command " + std::string(command) + " missing required key " + key)};
        }
        Result<ArgValue> value = read_value(spec.kind, *found);
        if (!value) return Error{argument_error(command, key, value.error())};
        values.put(spec.key, std::move(value).value());
    }
    return values;
}

}  // namespace melodane
