#include "platform/credential_store.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace melodane {
namespace {

// A store that keeps its entries in memory and counts every time it is reached.
class MemoryStore : public platform::CredentialStore {
  public:
    Result<std::optional<std::string>> get(std::string_view name) override {
        ++reached;
        auto it = entries.find(std::string(name));
        if (it == entries.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    Status set(std::string_view name, std::string_view value) override {
        ++reached;
        entries[std::string(name)] = std::string(value);
        return success();
    }
    Status remove(std::string_view name) override {
        ++reached;
        entries.erase(std::string(name));
        return success();
    }

    std::map<std::string, std::string> entries;
    int reached = 0;
};

// A name holding NUL would be cut short by the store and reach another name's secret, so it is
// refused before the store is asked; every other name is passed on whole.
TEST(CredentialCommands, NamesHoldingNulAreRefused) {
    MemoryStore store;
    store.entries["zuvo_apikey"] = "sk-1";
    AppHandle app;
    app.credentials = &store;
    const std::string cut("zuvo_apikey\0x", 13);
    const std::string refused = R"(resolve {"err":"凭据名称不合法: 含有 NUL 字符"})";
    const std::pair<const char*, Json> calls[] = {
        {"credential_get", {{"key", cut}}},
        {"credential_set", {{"key", cut}, {"value", "sk-2"}}},
        {"credential_delete", {{"key", cut}}},
    };
    for (const auto& [command, args] : calls) {
        EXPECT_EQ(test::call(command, args, app).summary(), refused) << command;
    }
    EXPECT_EQ(store.reached, 0);
    EXPECT_EQ(store.entries.at("zuvo_apikey"), "sk-1");
    EXPECT_EQ(test::call("credential_get", {{"key", "zuvo_apikey"}}, app).summary(),
              R"(resolve {"err":"ok","data":{"value":"sk-1"}})");
}

}  // namespace
}  // namespace melodane
