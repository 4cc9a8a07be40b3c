#pragma once

#include "base/json.h"
#include "base/log.h"
#include "base/result.h"
#include "base/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace melodane {

// The most that one command reads into memory from one file.
constexpr uint64_t kMaxReadBytes = uint64_t{1} << 30;

// A regular file open for reading, and its size when it was opened.
struct OpenedFile {
    UniqueFd fd;
    uint64_t size = 0;
};

// Opens the file for reading without waiting (a FIFO would otherwise block until a writer came)
// and accepts regular files only: a folder fails with the system's text for a folder, a device,
// FIFO or socket with "Not a regular file", since reading one may never end.
Result<OpenedFile> open_regular_file(const std::filesystem::path& path);

// open_regular_file, and a file larger than kMaxReadBytes fails with "File too large: more than
// 1073741824 bytes": the bound of every command that takes in a whole file, checked before any
// byte is read.
Result<OpenedFile> open_bounded_file(const std::filesystem::path& path);

// The whole file, as large as it was when opened and at most kMaxReadBytes. A folder fails with
// the system's text, as any other unreadable path does.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The whole file as UTF-8 text; bytes that are not UTF-8 fail the read.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// A fresh file in the folder, named in `scratch`, for content that is written in steps and then
// renamed over its target. Any name that exists, a link included, is refused and another tried.
Result<UniqueFd> create_scratch_file(const std::filesystem::path& folder,
                                     std::filesystem::path& scratch);

// Writes all bytes to the descriptor; the error is the system's text.
Status write_all_bytes(int fd, std::string_view bytes);

// Writes all bytes to a fresh file beside the target and renames it over the target's name, so
// that a link planted at the name is replaced, never written through, and a failed write leaves
// the old content whole.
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
// it must not be empty (which names the folder itself), absolute, ".", "..", or hold a separator
// or NUL, so that a save never lands outside the folder that the page named.
std::optional<std::string> file_name_problem(std::string_view name);

}  // namespace melodane
