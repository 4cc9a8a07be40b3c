#pragma once

#include "base/app_handle.h"
#include "base/result.h"

#include <memory>
#include <string_view>

namespace melodane {

class DbConnection;

// What start-up leaves behind for the program's lifetime.
struct StartupState {
    std::shared_ptr<DbConnection> db;
};

// The start-up steps that need no window, in the per-user folders that start-up found, in order,
// each printing its lines on standard output:
// the database, the default save folder, the first-run configuration copy and the counts of the
// configuration and translation files. A failure returns the message for standard error; the
// caller then ends the program with exit code 101. The shell runs it from its setup hook, the test
// host before it listens.
Result<StartupState> setup_core(const UserFolders& folders);

// True when a folder entry's name has the extension json: the text after its last dot, exactly,
// where that dot is not the name's first character.
bool is_json_file(std::string_view name);

}  // namespace melodane
