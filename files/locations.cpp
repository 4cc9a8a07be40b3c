/*
 * Works out where the user's data, configuration, database and saved files live, and turns path
 * text from pages into file system paths. find_user_folders reads the environment and yields the
 * UserFolders value that the other path functions build on. Several of them create the folder they
 * name, so asking for a path can change the disk. Creation errors are dropped here, so a returned
 * path does not prove that its folder exists.
 */
#include "files/locations.h"

#include "base/text.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace melodane {
namespace {

// Part of the data folder's path on disk: with another value the program would no longer find the
// data it stored before.
constexpr std::string_view kAppIdentifier = "Tessaro.Melodane";

// An environment variable's value, or nothing when it is unset or empty.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Only absolute paths count: a relative XDG variable is invalid and is ignored, as the XDG rules
// ask.
std::optional<fs::path> env_absolute(const char* name) {
    auto value = env_text(name);
    // env_text yields no empty text, so front() has a character to read.
    if (!value || value->front() != '/') return std::nullopt;
    return fs::path(*value);
}

// The error_code overload keeps a failed creation from throwing.
void create_quietly(const fs::path& folder) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
}

std::optional<fs::path> config_home() {
    if (auto xdg = env_absolute("XDG_CONFIG_HOME")) return xdg;
    // Unlike the XDG variable, HOME is taken even when it is not absolute.
    if (auto home = env_text("HOME")) return fs::path(*home) / ".config";
    return std::nullopt;
}

// The value of XDG_DESKTOP_DIR in user-dirs.dirs: a quoted text that is either "$HOME/..." or an
// absolute path.
std::optional<fs::path> desktop_from_user_dirs() {
    auto folder = config_home();
    if (!folder) return std::nullopt;
    // A missing file needs no check: getline then fails at once, nothing is found, and desktop_dir
    // falls back to HOME.
    std::ifstream file(*folder / "user-dirs.dirs");
    std::string line;
    std::optional<fs::path> found;
    while (std::getline(file, line)) {
        constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
        const size_t start = line.find_first_not_of(" \t");
        // The key must be the first thing after blanks, so a line commented out with "#" does not
        // match. The key includes the opening quote, so the value starts right after it.
        if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0) continue;
        const size_t open = start + kKey.size();
        const size_t close = line.find('"', open);
        if (close == std::string::npos) continue;
        std::string value = line.substr(open, close - open);
        if (value.starts_with("$HOME")) {
            auto home = env_text("HOME");
            if (!home) continue;
            // 5 is the length of "$HOME". "$HOME/Desktop" leaves "/Desktop", whose slashes must
            // go, because joining an absolute path would replace the home folder instead of
            // extending it.
            std::string rest = value.substr(5);
            while (rest.starts_with('/')) rest.erase(0, 1);
            found = rest.empty() ? fs::path(*home) : fs::path(*home) / rest;
        } else if (value.starts_with('/')) {
            found = fs::path(value);
        }
    }
    // The loop does not stop at a match, so the last usable line wins.
    return found;
}

// Removes every leading repetition of the prefix.
std::string_view strip_all(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    // The result points into the caller's text and must not outlive it. The prefix must not be
    // empty, or the loop would never end.
    return text;
}

fs::path in_config_folder(const UserFolders& folders, std::string_view rest) {
    const fs::path folder = config_dir_path(folders);
    // Joining an empty path would add a trailing slash to the folder.
    if (rest.empty()) return folder;
    return folder / fs::path(std::string(rest));
}

}  // namespace

Result<UserFolders> find_user_folders() {
    UserFolders folders;
    if (auto xdg = env_absolute("XDG_DATA_HOME")) {
        folders.data = *xdg / kAppIdentifier;
    } else if (auto home = env_text("HOME")) {
        folders.data = fs::path(*home) / ".local" / "share" / kAppIdentifier;
    } else {
        return Error{"无法获取用户数据目录"};
    }
    // A missing desktop is no failure: the value stays empty and default_save_dir falls back to
    // the working folder.
    folders.desktop = desktop_dir();
    return folders;
}

fs::path database_path(const UserFolders& folders) {
    create_quietly(folders.data);
    return folders.data / "melodane.db";
}

fs::path config_dir_path(const UserFolders& folders) {
    const fs::path folder = folders.data / "config";
    create_quietly(folder);
    return folder;
}

fs::path settings_file_path(const UserFolders& folders) {
    create_quietly(folders.data);
    return folders.data / "config.json";
}

std::optional<fs::path> desktop_dir() {
    if (auto configured = desktop_from_user_dirs()) return configured;
    if (auto home = env_text("HOME")) return fs::path(*home) / "Desktop";
    return std::nullopt;
}

fs::path default_save_dir(const UserFolders& folders) {
    const fs::path folder = folders.desktop.value_or(fs::path(".")) / "melodane";
    create_quietly(folder);
    return folder;
}

Result<fs::path> program_dir_path() {
    if (auto forced = env_text("MELODANE_PROGRAM_DIR")) return fs::path(*forced);
    std::error_code error;
    // The kernel points this link at the running executable, so the result does not depend on the
    // working folder or on how the program was started.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return Error{error.message()};
    return program.parent_path();
}

fs::path resolve_user_path(const UserFolders& folders, std::string_view text) {
    // Only one "./" is removed: "./themes/a.json" becomes themes/a.json in the configuration
    // folder, and "./" alone gives that folder itself.
    if (text.size() >= 2 && text.starts_with("./")) {
        return in_config_folder(folders, text.substr(2));
    }
    return fs::path(std::string(text));
}

fs::path resolve_config_file_path(const UserFolders& folders, std::string_view text,
                                  ConfigFallback fallback) {
    // This test must come before the plain "./" one, or "./config/a.json" would end up as
    // config/a.json inside the configuration folder. Repeated prefixes are all removed, so
    // "./config/./config/a.json" also gives a.json.
    if (text.starts_with("./config/") || text.starts_with("./config\\")) {
        return in_config_folder(folders, strip_all(strip_all(text, "./config/"), "./config\\"));
    }
    if (text.starts_with("config/") || text.starts_with("config\\")) {
        return in_config_folder(folders, strip_all(strip_all(text, "config/"), "config\\"));
    }
    if (text.starts_with("./")) return in_config_folder(folders, strip_all(text, "./"));
    if (fallback == ConfigFallback::Unchanged) return fs::path(std::string(text));
    // A colon followed by a separator marks a drive, as in "D:/a.json", and such text is left as
    // it stands.
    if (text.find(":/") != std::string_view::npos || text.find(":\\") != std::string_view::npos) {
        return fs::path(std::string(text));
    }
    return in_config_folder(folders, text);
}

// For showing and sending: once bytes have been replaced, the text no longer names the same file,
// so file system calls need the path itself.
std::string path_text(const fs::path& path) {
    return lossy_utf8(path.native());
}

std::string quoted_path(const fs::path& path) {
    return quoted_text(path_text(path));
}

}  // namespace melodane
