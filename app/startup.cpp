#include "app/startup.h"

namespace melodane {

Result<StartupState> setup_core() {
    StartupState state;
    // 1. The database: opened, brought up to date and held for the program's life.
    // 2. The default save folder.
    // 3. The first-run configuration copy.
    // 4.-6. The configuration folder and the counts of its files.
    return state;
}

}  // namespace melodane
