/*
 * Drives the credential commands through the command table against the system's credential store
 * and checks what they answer. Environment variables decide what runs: with a keyring the fixture
 * builds a store and lends it to the handle, in the no-bus run a store built the same way has to
 * report an error, and the last test runs anywhere with no store given. Stored values can outlive
 * a test, so the two keyring tests use different names.
 */
#include "platform/credential_store.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace melodane {
namespace {

// These suites need a prepared session: with_keyring.sh sets MELODANE_KEYRING, and the no-bus
// run sets MELODANE_NO_BUS. Run alone, they are skipped.
bool has_env(const char* name) {
    return std::getenv(name) != nullptr;
}

class CredentialCommands : public testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is then not run, so run() is not reached
        // with a null store.
        if (!has_env("MELODANE_KEYRING")) GTEST_SKIP() << "needs with_keyring.sh";
        m_store = platform::make_system_credential_store();
        m_app.credentials = m_store.get();
    }
    std::string run(const std::string& command, const Json& args) {
        return test::call(command, args, m_app).summary();
    }

    // Owns the store that m_app points to; declared first, it is destroyed after the handle.
    std::unique_ptr<platform::CredentialStore> m_store;
    AppHandle m_app;
};

// One credential's whole life, in order; each step's answer is exact.
TEST_F(CredentialCommands, SetGetReplaceDelete) {
    // The order matters: the first steps need the name to be absent, when reading it gives null
    // and deleting it still gives ok. The last delete leaves the name absent again for the next
    // run.
    const std::vector<std::pair<std::pair<const char*, Json>, const char*>> steps = {
        {{"credential_get", {{"key", "zuvo_apikey"}}},
         R"(resolve {"err":"ok","data":{"value":null}})"},
        {{"credential_delete", {{"key", "zuvo_apikey"}}}, R"(resolve {"err":"ok"})"},
        {{"credential_set", {{"key", "zuvo_apikey"}, {"value", "sk-第一"}}},
         R"(resolve {"err":"ok"})"},
        {{"credential_get", {{"key", "zuvo_apikey"}}},
         R"(resolve {"err":"ok","data":{"value":"sk-第一"}})"},
        {{"credential_set", {{"key", "zuvo_apikey"}, {"value", "sk-2"}}},
         R"(resolve {"err":"ok"})"},
        {{"credential_get", {{"key", "zuvo_apikey"}}},
         R"(resolve {"err":"ok","data":{"value":"sk-2"}})"},
        {{"credential_delete", {{"key", "zuvo_apikey"}}}, R"(resolve {"err":"ok"})"},
        {{"credential_get", {{"key", "zuvo_apikey"}}},
         R"(resolve {"err":"ok","data":{"value":null}})"},
    };
    for (const auto& [call, expected] : steps) {
        EXPECT_EQ(run(call.first, call.second), expected) << call.first << " " << call.second;
    }
}

// Names are kept apart from each other; an empty value and one holding NUL are kept whole.
TEST_F(CredentialCommands, NamesAreSeparateAndValuesExact) {
    const std::pair<const char*, std::string> entries[] = {
        {"platform_token", ""},
        {"apikey_gpt-4.1", std::string("a\0b", 3)},
        {"apikey_claude-4-sonnet", "line1\nline2 ✨"},
    };
    // All are written before any is read, so a store that mixed up the names would return the last
    // value for each.
    for (const auto& [key, value] : entries) {
        ASSERT_EQ(run("credential_set", {{"key", key}, {"value", value}}),
                  R"(resolve {"err":"ok"})");
    }
    for (const auto& [key, value] : entries) {
        // write_string gives the escaped JSON form, so the NUL and the line break are compared
        // too.
        EXPECT_EQ(run("credential_get", {{"key", key}}),
                  R"(resolve {"err":"ok","data":{"value":)" + write_string(value) + "}}")
            << key;
    }
    ASSERT_EQ(run("credential_delete", {{"key", "apikey_gpt-4.1"}}), R"(resolve {"err":"ok"})");
    EXPECT_EQ(run("credential_get", {{"key", "apikey_claude-4-sonnet"}}),
              R"(resolve {"err":"ok","data":{"value":"line1\nline2 ✨"}})");
}

// Without a session bus there is no store: each command answers the service's error and nothing
// is kept anywhere else.
TEST(CredentialsWithoutBus, AnswerTheError) {
    if (!has_env("MELODANE_NO_BUS")) GTEST_SKIP() << "needs the no-bus run";
    auto store = platform::make_system_credential_store();
    AppHandle app;
    app.credentials = store.get();
    for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
             {"credential_set", {{"key", "zuvo_apikey"}, {"value", "v"}}},
             {"credential_get", {{"key", "zuvo_apikey"}}},
             {"credential_delete", {{"key", "zuvo_apikey"}}}}) {
        const test::CallOutcome outcome = test::call(command, args, app);
        // A rejection's text need not be JSON, so this must hold before parsing.
        ASSERT_FALSE(outcome.rejected) << outcome.text;
        const Json answer = Json::parse(outcome.text);
        EXPECT_EQ(answer.size(), 1u) << outcome.text;
        // The default is ok, so an answer without err fails too.
        EXPECT_NE(answer.value("err", "ok"), "ok") << command;
    }
}

TEST(CredentialsWithoutStore, AnswerThatNoneIsAvailable) {
    EXPECT_EQ(test::call("credential_get", {{"key", "k"}}).summary(),
              R"(resolve {"err":"凭据存储不可用"})");
}

}  // namespace
}  // namespace melodane
