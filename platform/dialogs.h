#pragma once

#include <optional>
#include <string>
#include <vector>

namespace melodane::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
    bool directory = false;
    bool multiple = false;
    std::string title;
    std::vector<FileFilter> filters;
};

// Native dialogs. The shell shows them on the main thread; a worker that asks waits for the
// answer. The test host scripts the answers.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<std::string> pick(const OpenDialogOptions& options) = 0;
};

}  // namespace melodane::platform
