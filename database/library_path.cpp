#include "database/library_path.h"

#include <cstdlib>
#include <system_error>

namespace melodane {
namespace {

std::filesystem::path environment_path(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

}  // namespace

Result<std::filesystem::path> library_database_path() {
    std::filesystem::path base = environment_path("XDG_DATA_HOME");
    if (base.empty()) {
        const std::filesystem::path home = environment_path("HOME");
        if (home.empty()) return Error{"无法获取用户数据目录"};
        base = home / ".local" / "share";
    }
    const std::filesystem::path folder = base / "Tessaro.Melodane";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder / "melodane.db";
}

}  // namespace melodane
