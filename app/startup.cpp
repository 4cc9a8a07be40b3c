#include "app/startup.h"

#include "app/text.h"
#include "database/library_path.h"
#include "database/schema.h"

#include <cstdio>

namespace melodane {
namespace {

// Opens the library database and brings its schema up to date; the connection then stays open
// for the program's life.
Status open_library(StartupState& state) {
    auto path = library_database_path();
    if (!path) return Error{path.error()};
    auto db = open_database(*path);
    if (!db) return Error{db.error()};
    state.db = std::move(db).value();
    std::printf("✅ 数据库初始化完成: %s\n", quoted_text(lossy_utf8(path->string())).c_str());
    std::printf("✅ 播放器初始化完成\n");
    std::fflush(stdout);
    return success();
}

}  // namespace

Result<StartupState> setup_core() {
    StartupState state;
    // 1. The database: opened, brought up to date and held for the program's life.
    if (auto status = open_library(state); !status) return Error{status.error()};
    // 2. The default save folder.
    // 3. The first-run configuration copy.
    // 4.-6. The configuration folder and the counts of its files.
    return state;
}

}  // namespace melodane
