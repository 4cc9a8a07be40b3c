#pragma once

#include "app/shell/shell.h"

namespace melodane::shell {

// Registers the message handler through which hostBridge and the start-up scripts reach the
// native side, and puts the scripts into the window's documents.
void install_bridge(Shell& shell);

}  // namespace melodane::shell
