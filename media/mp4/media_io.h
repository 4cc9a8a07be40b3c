#pragma once

#include "files/file_io.h"

#include <string>

namespace melodane {

// The system's text for an errno value.
std::string system_error_text(int code);

// True when the path, links followed, is a folder.
bool is_folder(const std::string& path);

}  // namespace melodane
