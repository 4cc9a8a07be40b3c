#pragma once

#include <functional>

namespace melodane::shell {

// Only the main thread touches GTK and WebKit. Work from other threads comes back through here.
// From the main thread itself the function runs at once.
void run_on_main(std::function<void()> function);

// Ends the process with `code` without waiting for tasks still running on the pool: standard
// output is flushed first so that no log line is lost.
[[noreturn]] void end_process(int code);

}  // namespace melodane::shell
