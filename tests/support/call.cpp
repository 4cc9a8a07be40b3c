/*
 * Lets tests call a command by name, encode text for addresses and work in a throwaway folder. A
 * call copies the caller's handle, fills in the folders if it has none, and blocks until the
 * answer is there. The folder lives exactly as long as its object.
 */
#include "tests/support/call.h"

#include "files/locations.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace melodane::test {

CallOutcome call(const std::string& name, const Json& args, const AppHandle& app) {
    CallArgs call_args;
    call_args.object = args;
    AppHandle with_folders = app;
    // If the lookup fails, the folders stay empty and the command still runs.
    if (with_folders.folders.data.empty()) {
        if (auto found = find_user_folders()) with_folders.folders = std::move(found).value();
    }
    melodane::CallOutcome outcome = call_and_wait(name, std::move(call_args), with_folders);
    return {outcome.rejected, std::move(outcome.text)};
}

std::string percent_encode(const std::string& text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits come first: byte 0xE4 becomes %E4.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "melodane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away the owner's rights to the folder, which would stop the removal.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace melodane::test
