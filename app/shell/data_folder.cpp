#include "app/shell/data_folder.h"

#include <cstdlib>
#include <system_error>

namespace melodane::shell {

Result<std::filesystem::path> user_data_folder() {
    namespace fs = std::filesystem;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && fs::path(xdg).is_absolute()) return fs::path(xdg) / "Tessaro.Melodane";
    const char* home = std::getenv("HOME");
    if (home != nullptr && fs::path(home).is_absolute()) {
        return fs::path(home) / ".local" / "share" / "Tessaro.Melodane";
    }
    return Error{"无法获取用户数据目录"};
}

Result<std::filesystem::path> web_storage_folder() {
    auto data = user_data_folder();
    if (!data) return data;
    std::filesystem::path folder = *data / "webview";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
        return Error{"cannot create the web storage folder \"" + folder.string() +
                     "\": " + (error ? error.message() : "not a folder")};
    }
    return folder;
}

}  // namespace melodane::shell
