#include "tests/support/call.h"

#include <cstdlib>
#include <stdexcept>

namespace melodane::test {

CallOutcome call(const std::string& name, const Json& args, const AppHandle& app) {
    CallArgs call_args;
    call_args.object = args;
    melodane::CallOutcome outcome = call_and_wait(name, std::move(call_args), app);
    return {outcome.rejected, std::move(outcome.text)};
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
