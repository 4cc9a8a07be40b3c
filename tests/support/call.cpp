#include "tests/support/call.h"

#include <cstdlib>
#include <future>
#include <stdexcept>

namespace melodane::test {
namespace {

class PromiseReply : public Reply {
public:
    explicit PromiseReply(std::promise<CallOutcome>& promise) : m_promise(promise) {}
    void resolve(std::string json) override { m_promise.set_value({false, std::move(json)}); }
    void reject(std::string text) override { m_promise.set_value({true, std::move(text)}); }

private:
    std::promise<CallOutcome>& m_promise;
};

}  // namespace

CallOutcome call(const std::string& name, const Json& args, const AppHandle& app) {
    std::promise<CallOutcome> promise;
    auto outcome = promise.get_future();
    CallArgs call_args;
    call_args.object = args;
    handle_call(CommandCall{name, std::move(call_args),
                            AnswerChannel(std::make_unique<PromiseReply>(promise), name)},
                app);
    return outcome.get();
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "melodane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace melodane::test
