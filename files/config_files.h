#pragma once

#include "base/api_response.h"
#include "base/app_handle.h"

#include <filesystem>
#include <string>
#include <vector>

namespace melodane {

// The first-run copy: when llm.json is missing from the configuration folder, every built-in
// default file is written there. llm.json is written last of all, so that a copy cut short is
// done again at the next start.
void init_config_files(const UserFolders& folders);

// One file of the built-in default configuration: its path below the configuration folder
// ("i18n/en.json") and its bytes.
struct DefaultConfigFile {
    std::string name;
    std::string bytes;
};

// The built-in files in writing order: a folder's files before its sub-folders, llm.json last.
std::vector<DefaultConfigFile> default_config_files();

// Restores the configuration folder from the installed copy beside the program.
ApiResponse reset_config(const AppHandle& app);

// The folders where an installed copy of the default configuration may lie, in the order they
// are tried.
std::vector<std::filesystem::path> reset_source_candidates(
    const std::filesystem::path& program_dir);

}  // namespace melodane
