#pragma once

#include "base/app_handle.h"
#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace melodane {

// Where the program keeps what belongs to the user. The per-user folders are looked up in the
// environment once, at start-up; everything else is worked out from them on each call, so a
// folder removed while the program runs is made again. Each is safe to call from any thread.

// The per-user data folder, $XDG_DATA_HOME (else $HOME/.local/share) joined with the application
// identifier, and the desktop folder. When the environment names no data folder the program cannot
// keep anything: the error is "无法获取用户数据目录", and start-up ends with exit code 101.
Result<UserFolders> find_user_folders();

// The database file in the data folder; the data folder is created when missing.
std::filesystem::path database_path(const UserFolders& folders);

// The configuration folder inside the data folder, created when missing.
std::filesystem::path config_dir_path(const UserFolders& folders);

// The settings file directly in the data folder (not the configuration folder's config.json);
// the data folder is created when missing.
std::filesystem::path settings_file_path(const UserFolders& folders);

// The desktop folder: XDG_DESKTOP_DIR from user-dirs.dirs, else $HOME/Desktop; nothing without
// a home folder. The folder is neither checked nor created.
std::optional<std::filesystem::path> desktop_dir();

// "melodane" on the desktop, or in the working folder without one; created when missing. A
// creation failure is left to the following write to report.
std::filesystem::path default_save_dir(const UserFolders& folders);

// The folder that holds the running program. The environment variable MELODANE_PROGRAM_DIR
// replaces it, so that tests can give the program an installed configuration of their choosing.
Result<std::filesystem::path> program_dir_path();

// A page's path text: "./" and more means that path inside the configuration folder, anything
// else is used as it stands. The caller handles the empty text.
std::filesystem::path resolve_user_path(const UserFolders& folders, std::string_view text);

// What the configuration file rule does with a text that has none of its prefixes.
enum class ConfigFallback {
    InConfigFolder,  // file_open: inside the configuration folder unless it names a drive
    Unchanged,       // convert_file_url: as it stands
};

// The configuration file rule: "./config/", "config/" (either separator) and "./" lead into the
// configuration folder, so pages find configuration files whatever the working folder is.
std::filesystem::path resolve_config_file_path(const UserFolders& folders, std::string_view text,
                                               ConfigFallback fallback);

// A path as pages receive it: its text, with bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// A path in the quoted form of log lines and messages.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace melodane
