#pragma once

#include "base/result.h"

#include <filesystem>

namespace melodane::shell {

// The folder inside the per-user data folder where the web view keeps web storage between runs;
// created when missing.
Result<std::filesystem::path> web_storage_folder(const std::filesystem::path& data_folder);

}  // namespace melodane::shell
