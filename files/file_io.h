#pragma once

#include "base/json.h"
#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace melodane {

// One diagnostic line on standard output.
void log_line(std::string_view line);

// The whole file. A folder fails with the system's text, as any other unreadable path does.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The whole file as UTF-8 text; bytes that are not UTF-8 fail the read.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Creates the file or truncates it in place, then writes all bytes.
Status write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder with every missing level; an existing folder is no failure.
Status create_folders(const std::filesystem::path& folder);

// Pretty JSON as the native side writes it to files: two blanks per level, keys in byte order,
// characters beyond ASCII as UTF-8, no line break at the end.
Result<std::string> write_pretty(const Json& value);

// A text handed to the file system is cut at its first NUL byte; a path holding one would name a
// different file than the page meant, so such paths are refused.
bool has_nul(std::string_view text);

// True when anything (a file, a folder, what a link points to) is there. A path that cannot be
// examined, or that holds NUL, names nothing.
bool path_exists(const std::filesystem::path& path);

// ASCII letters lower-cased, every other byte kept.
std::string lower_ascii(std::string text);

// Why a page's file name may not be used as one name inside its folder, or nothing when it may:
// it must not be absolute, ".", "..", or hold a separator or NUL, so that a save never
// lands outside the folder that the page named.
std::optional<std::string> file_name_problem(std::string_view name);

}  // namespace melodane
