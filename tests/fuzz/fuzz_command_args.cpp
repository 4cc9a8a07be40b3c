// The argument reader on any arguments text: whatever it accepts can be written back as JSON.
#include "base/command_args.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

using melodane::Json;

// Every kind of field the command rows read, required and optional, under short keys so that
// the fuzzer finds them quickly.
struct EveryKind {
    std::optional<std::string> text;
    std::optional<Json> json;
    std::optional<uint32_t> u32;
    std::optional<uint64_t> u64;
    std::optional<double> f64;
    std::optional<std::vector<std::string>> texts;
    static constexpr auto fields() {
        return std::tuple{
            melodane::arg("t", &EveryKind::text), melodane::arg("j", &EveryKind::json),
            melodane::arg("a", &EveryKind::u32),  melodane::arg("b", &EveryKind::u64),
            melodane::arg("f", &EveryKind::f64),  melodane::arg("l", &EveryKind::texts)};
    }
};

struct RequiredJson {
    Json data;
    static constexpr auto fields() {
        return std::tuple{melodane::arg("data", &RequiredJson::data)};
    }
};

template <typename Args>
std::optional<Args> read(std::string_view text) {
    melodane::CallArgs call;
    call.object = melodane::Json::parse(text, nullptr, false);
    if (call.object.is_discarded()) {
        call.object = melodane::Json::object();
        call.bytes_payload = true;
    }
    auto values = melodane::read_arguments<Args>("fuzz", call);
    if (!values) return std::nullopt;
    return std::move(*values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto every = read<EveryKind>(text); every && every->json) {
        (void)melodane::write_compact(*every->json);
    }
    if (auto required = read<RequiredJson>(text)) (void)melodane::write_compact(required->data);
    return 0;
}
