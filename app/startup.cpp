#include "app/startup.h"

#include "base/log.h"
#include "database/schema.h"
#include "files/config_files.h"
#include "files/file_io.h"
#include "files/locations.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace melodane {
namespace {

// Opens the library database and brings its schema up to date; the connection then stays open
// for the program's life.
Status open_library(const UserFolders& folders, StartupState& state) {
    const fs::path path = database_path(folders);
    auto db = open_database(path);
    if (!db) return Error{db.error()};
    state.db = std::move(db).value();
    log_line("✅ 数据库初始化完成: " + quoted_path(path));
    log_line("✅ 播放器初始化完成");
    return success();
}

// Entries of one folder level whose name has the extension json; files and folders alike. A
// folder that cannot be listed counts 0, an entry that cannot be read is not counted.
int count_json_entries(const fs::path& folder) {
    int count = 0;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (is_json_file(it->path().filename().native())) ++count;
    }
    return count;
}

bool metadata_readable(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status);
}

void report_config_counts(const UserFolders& folders) {
    const fs::path config = config_dir_path(folders);
    log_line("📁 配置文件目录: " + quoted_path(config));
    if (!metadata_readable(config)) {
        log_line("⚠️ config 目录不存在，将使用默认配置");
        return;
    }
    log_line("📄 配置文件数量: " + std::to_string(count_json_entries(config)));
    const fs::path i18n = config / "i18n";
    if (!metadata_readable(i18n)) {
        log_line("⚠️ i18n 目录不存在，翻译功能可能无法使用");
        return;
    }
    log_line("🌐 翻译文件数量: " + std::to_string(count_json_entries(i18n)));
}

}  // namespace

bool is_json_file(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

Result<StartupState> setup_core(const UserFolders& folders) {
    StartupState state;
    // 1. The database: opened, brought up to date and held for the program's life.
    if (auto status = open_library(folders, state); !status) return Error{status.error()};
    // 2. The default save folder.
    log_line("✅ 默认保存目录: " + quoted_path(default_save_dir(folders)));
    // 3. The first-run configuration copy.
    init_config_files(folders);
    // 4.-6. The configuration folder and the counts of its files.
    report_config_counts(folders);
    return state;
}

}  // namespace melodane
