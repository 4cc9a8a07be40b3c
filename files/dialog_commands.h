#pragma once

#include "base/api_response.h"
#include "app/command_table.h"
#include "platform/dialogs.h"

#include <optional>
#include <string>
#include <vector>

namespace melodane {

// The pieces of a comma-separated extension list, each trimmed of white space, empty ones kept.
std::vector<std::string> split_filter_list(const std::string& filters);

// The last component of a chosen path, or "unknown" when it ends in ".." or is a bare root.
std::string chosen_name(const std::string& path);

// The three pickers over a dialog facility; a null facility counts as a cancelled dialog.
ApiResponse pick_folder(platform::Dialogs* dialogs);
ApiResponse pick_file(platform::Dialogs* dialogs, const std::optional<std::string>& filters);
ApiResponse pick_audio_file(platform::Dialogs* dialogs);

Answer pick_folder_command(ArgValues& args, const AppHandle& app);
Answer pick_file_command(ArgValues& args, const AppHandle& app);
Answer pick_audio_file_command(ArgValues& args, const AppHandle& app);

}  // namespace melodane
