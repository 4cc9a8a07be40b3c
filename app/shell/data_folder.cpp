/*
 * Makes sure the web view's storage folder exists and returns its path, or an error naming the
 * folder and the cause.
 */
#include "app/shell/data_folder.h"

#include "files/locations.h"

#include <system_error>

namespace melodane::shell {

Result<std::filesystem::path> web_storage_folder(const std::filesystem::path& data_folder) {
    std::filesystem::path folder = data_folder / "webview";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A folder left by an earlier run sets no error, so it passes.
    if (error || !std::filesystem::is_directory(folder)) {
        return Error{"cannot create the web storage folder " + quoted_path(folder) + ": " +
                     (error ? error.message() : "not a folder")};
    }
    return folder;
}

}  // namespace melodane::shell
