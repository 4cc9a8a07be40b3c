#pragma once

#include "base/api_response.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace melodane {

namespace platform {
class Opener;
}

// Makes sure a folder exists (absent or empty: the default save folder) and tells its path.
ApiResponse check_path(const std::optional<std::string>& path);

// Shows the folder in the file manager; a file shows the folder that holds it.
ApiResponse open_folder(std::string_view path, platform::Opener* opener);

// One level of a folder, sub-folders first, each group sorted by the bytes of the names.
ApiResponse scan_dir(std::string_view path, const std::optional<std::string>& extensions);

// The extension filter: pieces between commas, trimmed, lower-cased, empty ones dropped.
std::vector<std::string> parse_extension_list(std::string_view extensions);

}  // namespace melodane
