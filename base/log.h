#pragma once

#include <string_view>

namespace melodane {

// One diagnostic line on standard output, written in one piece so that the lines of calls on
// other threads do not mix, and flushed, so that a reader of the pipe sees it at once and no line
// is lost when the program ends with _exit.
void log_line(std::string_view line);

// The same on standard error.
void log_error_line(std::string_view line);

}  // namespace melodane
