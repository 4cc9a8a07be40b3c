#pragma once

#include "base/text.h"
#include "files/file_io.h"

#include <string>

namespace melodane {

// True when the path, links followed, is a folder.
bool is_folder(const std::string& path);

}  // namespace melodane
