#pragma once

#include "base/api_response.h"
#include "base/app_handle.h"
#include "base/command_args.h"

#include <string>
#include <string_view>

namespace melodane {

// The MIME type of a file name by its extension, compared without regard to case.
std::string_view mime_for_extension(std::string_view file_name);

struct PathArgs {
    std::string path;
    static constexpr auto fields() { return std::tuple{arg("path", &PathArgs::path)}; }
};

struct FileArgs {
    std::string file;
    static constexpr auto fields() { return std::tuple{arg("file", &FileArgs::file)}; }
};

struct FilePathArgs {
    std::string file_path;
    static constexpr auto fields() { return std::tuple{arg("filePath", &FilePathArgs::file_path)}; }
};

struct HashArgs {
    std::string data;
    static constexpr auto fields() { return std::tuple{arg("data", &HashArgs::data)}; }
};

// Reads a text file found by the configuration file path rule.
ApiResponse file_open(const FileArgs& args, const AppHandle& app);

ApiResponse read_file_as_text(const PathArgs& args);

// The file as a data address: "data:" + MIME type + ";base64," + its bytes in base64.
ApiResponse read_file_as_url(const PathArgs& args);

ApiResponse check_file_exists(const PathArgs& args);

// An asset address for a file found by the configuration file path rule.
ApiResponse convert_file_url(const FilePathArgs& args, const AppHandle& app);

ApiResponse hash(const HashArgs& args);

// The start of every address that the asset protocol answers. Addresses are relative to the
// application's own origin, so the same text serves in the window and in the test host.
inline constexpr std::string_view kAssetAddressPrefix = "/__asset/";

}  // namespace melodane
