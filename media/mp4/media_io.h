#pragma once

#include "app/result.h"

#include <string>
#include <string_view>

namespace melodane {

// One diagnostic line on standard output, written whole even when tasks log at the same time.
void log_line(std::string_view line);

// The system's text for an errno value.
std::string system_error_text(int code);

// True when the file system returns the metadata of the path, links followed.
bool path_exists(const std::string& path);

// True when the path, links followed, is a folder.
bool is_folder(const std::string& path);

// Creates or truncates the file and writes all of the bytes.
Status write_file(const std::string& path, std::string_view bytes);

Result<std::string> read_file(const std::string& path);

}  // namespace melodane
