/*
 * Declares the commands for HTTP exchanges, file transfers and stored credentials, which answer
 * with an ApiResponse, and the two argument structs of the credential commands. Those that need
 * the application's folders or its credential store also take the AppHandle.
 */
#pragma once

#include "base/api_response.h"
#include "base/app_handle.h"
#include "base/command_args.h"
#include "net/download.h"
#include "net/http_commands.h"

#include <string>

namespace melodane {

// The HTTP bridge, each command with its own limits.
ApiResponse http_request_command(const HttpRequestArgs& args);
ApiResponse upload_file_command(const UploadArgs& args);
ApiResponse file_save_command(const FileSaveArgs& args, const AppHandle& app);

struct KeyArgs {
    std::string key;
    static constexpr auto fields() { return std::tuple{arg("key", &KeyArgs::key)}; }
};

// Used for setting; getting and deleting need no value and take KeyArgs.
struct KeyValueArgs {
    std::string key;
    std::string value;
    static constexpr auto fields() {
        return std::tuple{arg("key", &KeyValueArgs::key), arg("value", &KeyValueArgs::value)};
    }
};

// The credential store of the application.
ApiResponse credential_get_command(const KeyArgs& args, const AppHandle& app);
ApiResponse credential_set_command(const KeyValueArgs& args, const AppHandle& app);
ApiResponse credential_delete_command(const KeyArgs& args, const AppHandle& app);

}  // namespace melodane
