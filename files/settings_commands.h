#pragma once

#include "base/api_response.h"
#include "base/app_handle.h"
#include "base/command_args.h"

#include <string_view>

namespace melodane {

// {app_dir, config_dir}: the per-user data folder and the configuration folder.
ApiResponse get_app_dir(const AppHandle& app);

// {path}: the desktop folder, or "." when there is none.
ApiResponse get_desktop(const AppHandle& app);

// The settings file's JSON value; an empty object before the first save.
ApiResponse get_set(const AppHandle& app);

struct SaveSetArgs {
    std::string json_str;
    static constexpr auto fields() { return std::tuple{arg("jsonStr", &SaveSetArgs::json_str)}; }
};

// Writes the JSON text to the settings file as pretty JSON.
ApiResponse save_set(const SaveSetArgs& args, const AppHandle& app);

}  // namespace melodane
