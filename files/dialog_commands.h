#pragma once

#include "base/api_response.h"
#include "base/app_handle.h"
#include "base/command_args.h"
#include "platform/dialogs.h"

#include <optional>
#include <string>
#include <string_view>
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

// The words of the window's own message boxes: the message's button, and the question's title
// and two buttons. They start as the Chinese of the pages' markup.
struct DialogWords {
    std::string ok = "确定";
    std::string cancel = "取消";
    std::string question_title = "确认";
};

// The words in the language `lang` (a page's `<html lang>`), taken from the user's translation
// tables as the pages take theirs: that language's table over the English one. Where neither
// table has a text, the Chinese of the pages' markup stands. A `lang` that is no language tag
// names no table.
DialogWords dialog_words(const UserFolders& folders, std::string_view lang);

}  // namespace melodane
