#pragma once

#include "app/shell/shell.h"
#include "base/result.h"

namespace melodane::shell {

// The web context with the app origin, web storage kept in the per-user data folder, the
// scripts and the bridge. Main thread, before the window exists.
Status build_web_context(Shell& shell);

// Creates the window `main` from its configuration, showing its page, unless it exists.
// Main thread.
void create_main_window(Shell& shell);

// Sizes the window to its monitor less 200 in each direction and places it at (100, 100), in
// physical pixels. Does nothing when the window's monitor is unknown or too small.
void fit_window_to_monitor(GtkWindow* window);

}  // namespace melodane::shell
