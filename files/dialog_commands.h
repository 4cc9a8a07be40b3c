#pragma once

#include "base/api_response.h"
#include "base/app_handle.h"
#include "base/command_args.h"
#include "platform/dialogs.h"

#include <optional>
#include <string>
#include <vector>

namespace melodane {

// The pieces of a comma-separated extension list, each trimmed of white space, empty ones kept.
std::vector<std::string> split_filter_list(const std::string& filters);

// The last component of a chosen path, or "unknown" when it ends in ".." or is a bare root.
std::string chosen_name(const std::string& path);

struct PickFileArgs {
    std::optional<std::string> filters;
    static constexpr auto fields() { return std::tuple{arg("filters", &PickFileArgs::filters)}; }
};

// The three pickers over the application's dialog facility; none counts as a cancelled dialog.
ApiResponse pick_folder(const AppHandle& app);
ApiResponse pick_file(const PickFileArgs& args, const AppHandle& app);
ApiResponse pick_audio_file(const AppHandle& app);

}  // namespace melodane
