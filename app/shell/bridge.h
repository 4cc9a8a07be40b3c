#pragma once

#include "app/shell/shell.h"

namespace melodane::shell {

// Registers the message handler through which hostBridge and the start-up scripts reach the
// native side, and puts the scripts into the window's documents.
void install_bridge(Shell& shell);

// True for the addresses that may be handed to the system's default handler.
bool may_open_outside(const std::string& address);

}  // namespace melodane::shell
