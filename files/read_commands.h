#pragma once

#include "base/api_response.h"

#include <string>
#include <string_view>

namespace melodane {

// The MIME type of a file name by its extension, compared without regard to case.
std::string_view mime_for_extension(std::string_view file_name);

// Reads a text file found by the configuration file path rule.
ApiResponse file_open(std::string_view file);

ApiResponse read_file_as_text(std::string_view path);

// The file as a data address: "data:" + MIME type + ";base64," + its bytes in base64.
ApiResponse read_file_as_url(std::string_view path);

ApiResponse check_file_exists(std::string_view path);

// An asset address for a file found by the configuration file path rule.
ApiResponse convert_file_url(std::string_view file_path);

ApiResponse hash(std::string_view data);

// The start of every address that the asset protocol answers. Addresses are relative to the
// application's own origin, so the same text serves in the window and in the test host.
inline constexpr std::string_view kAssetAddressPrefix = "/__asset/";

}  // namespace melodane
