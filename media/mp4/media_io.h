#pragma once

#include "base/text.h"
#include "files/file_io.h"

#include <filesystem>
#include <optional>
#include <string>

namespace melodane {

// True when the path, links followed, is a folder.
bool is_folder(const std::string& path);

// Why an input must not be handed to FFmpeg, or nothing when it may: whatever is at the path must
// be a regular file that opens for reading, as the read commands require, since FFmpeg would wait
// without end for a writer to open a FIFO and read a device for ever. The error is the read
// commands' own ("Not a regular file", or the system's text, for a folder too). Nothing at the
// path is no problem here: each road decides what a missing input means.
std::optional<std::string> ffmpeg_input_problem(const std::filesystem::path& path);

}  // namespace melodane
