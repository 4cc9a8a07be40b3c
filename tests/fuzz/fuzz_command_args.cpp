// The argument reader on any arguments text: whatever it accepts can be written back as JSON.
#include "app/command_table.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto table = melodane::command_table();
    const melodane::CommandSpec& spec = table[data[0] % table.size()];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    melodane::CallArgs args;
    args.object = melodane::Json::parse(text, nullptr, false);
    if (args.object.is_discarded()) {
        args.object = melodane::Json::object();
        args.bytes_payload = true;
    }
    auto values = melodane::read_arguments(spec.name, spec.args, args);
    if (!values) return 0;
    for (const melodane::ArgSpec& arg : spec.args) {
        if (arg.kind == melodane::ArgKind::JsonValue) {
            (void)melodane::write_compact(values->json(arg.key));
        } else if (arg.kind == melodane::ArgKind::OptionalJsonValue) {
            if (auto value = values->optional_json(arg.key)) (void)melodane::write_compact(*value);
        }
    }
    return 0;
}
