#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace melodane {

// The file that gathers the parts of `target` until it is whole: hidden, beside the target.
std::filesystem::path part_file_for(const std::filesystem::path& target);

// Writes one part of a file sent in several calls. The parts gather in a part file beside the
// target; offset 0 starts a fresh one (a part file left by a cut-short transfer is dropped), and
// every later part must start where the part file ends, so a lost or repeated part fails rather
// than leaving a file with a hole. When the bytes reach `total` the part file is renamed over the
// target, so the target's name only ever holds a whole file. Answers the part file's new size.
Result<uint64_t> write_file_part(const std::filesystem::path& target, uint64_t offset,
                                 uint64_t total, std::string_view bytes);

}  // namespace melodane
