#pragma once

#include "base/api_response.h"
#include "base/app_handle.h"
#include "base/command_args.h"
#include "files/read_commands.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace melodane {

struct OptionalPathArgs {
    std::optional<std::string> path;
    static constexpr auto fields() { return std::tuple{arg("path", &OptionalPathArgs::path)}; }
};

struct ScanDirArgs {
    std::string path;
    std::optional<std::string> extensions;
    static constexpr auto fields() {
        return std::tuple{arg("path", &ScanDirArgs::path),
                          arg("extensions", &ScanDirArgs::extensions)};
    }
};

// Makes sure a folder exists (absent or empty: the default save folder) and tells its path.
ApiResponse check_path(const OptionalPathArgs& args, const AppHandle& app);

// Shows the folder in the file manager; a file shows the folder that holds it.
ApiResponse open_folder(const PathArgs& args, const AppHandle& app);

// One level of a folder, sub-folders first, each group sorted by the bytes of the names.
ApiResponse scan_dir(const ScanDirArgs& args);

// The extension filter: pieces between commas, trimmed, lower-cased, empty ones dropped.
std::vector<std::string> parse_extension_list(std::string_view extensions);

}  // namespace melodane
