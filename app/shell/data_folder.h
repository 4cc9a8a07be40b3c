#pragma once

#include "app/result.h"

#include <filesystem>

namespace melodane::shell {

// The per-user data folder: $XDG_DATA_HOME, else $HOME/.local/share, joined with the identifier.
Result<std::filesystem::path> user_data_folder();

// The folder inside the data folder where the web view keeps web storage between runs; created
// when missing.
Result<std::filesystem::path> web_storage_folder();

}  // namespace melodane::shell
