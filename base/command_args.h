#pragma once

#include "base/json.h"
#include "base/result.h"
#include "media/media_records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace melodane {

enum class ArgKind {
    Text,
    OptionalText,
    JsonValue,
    OptionalJsonValue,
    U32,
    OptionalU32,
    U64,
    OptionalU64,
    OptionalF64,
    Texts,
    AlignedWords,
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

// The arguments of one call as the page sent them: a JSON object, or raw bytes.
struct CallArgs {
    Json object = Json::object();
    bool bytes_payload = false;
};

using ArgValue = std::variant<std::monostate, std::string, Json, uint64_t, double,
                              std::vector<std::string>, std::vector<AlignedWord>>;

// The read arguments of one call, taken by key. An optional argument that was absent or null
// reads as std::nullopt. Taking a value moves it out, so each is taken once.
class ArgValues {
public:
    void put(std::string_view key, ArgValue value);

    std::string text(std::string_view key);
    std::optional<std::string> optional_text(std::string_view key);
    Json json(std::string_view key);
    std::optional<Json> optional_json(std::string_view key);
    uint32_t u32(std::string_view key);
    std::optional<uint32_t> optional_u32(std::string_view key);
    uint64_t u64(std::string_view key);
    std::optional<uint64_t> optional_u64(std::string_view key);
    std::optional<double> optional_f64(std::string_view key);
    std::vector<std::string> texts(std::string_view key);
    std::vector<AlignedWord> aligned_words(std::string_view key);

    bool has(std::string_view key) const;

private:
    ArgValue& slot(std::string_view key);

    std::vector<std::pair<std::string_view, ArgValue>> m_values;
};

// Reads the arguments in the order of the specs. The first one that fails ends the reading, and
// the error is the full argument-error text of the command.
Result<ArgValues> read_arguments(std::string_view command, std::span<const ArgSpec> specs,
                                 CallArgs& args);

}  // namespace melodane
