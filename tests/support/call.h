#pragma once

#include "app/command_table.h"
#include "base/json.h"

#include <filesystem>
#include <string>

namespace melodane::test {

struct CallOutcome {
    bool rejected = false;
    std::string text;  // the JSON answer, or the rejection text

    // "resolve <json>" or "reject <text>", so a table row can hold the whole expected outcome.
    std::string summary() const { return (rejected ? "reject " : "resolve ") + text; }
};

// Calls a command through the real table and waits for its answer. A handle without folders gets
// those the environment names at the time of the call, as start-up would.
CallOutcome call(const std::string& name, const Json& args, const AppHandle& app = {});

// Percent-encodes every byte but the unreserved ones, as a page's encodeURIComponent does.
std::string percent_encode(const std::string& text);

// A fresh folder under the system's temporary folder, removed when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

}  // namespace melodane::test
