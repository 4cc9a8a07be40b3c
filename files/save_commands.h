#pragma once

#include "base/api_response.h"
#include "base/json.h"

#include <optional>
#include <string_view>

namespace melodane {

// Decodes strict base64 and writes the bytes into the folder (absent or empty: the default save
// folder; else the user path rule).
ApiResponse data_save(std::string_view base64, const std::optional<std::string>& path,
                      std::string_view filename);

// Writes the text into the folder (empty: the default save folder; else as it stands).
ApiResponse text_save(std::string_view text, std::string_view path, std::string_view filename);

// Writes the value as pretty JSON to filename + ".json" in the folder (empty or "config": the
// configuration folder; else the user path rule).
ApiResponse json_save(const Json& value, std::string_view path, std::string_view filename);

}  // namespace melodane
