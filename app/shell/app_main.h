#pragma once

namespace melodane::shell {

// The program's entry. Returns only with exit code 101 when start-up fails; otherwise the
// program ends from inside the event loop, with exit code 0 when the window is closed or a page
// calls `close`.
int app_main(int argc, char** argv);

}  // namespace melodane::shell
