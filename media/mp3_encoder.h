#pragma once

#include "media/media_records.h"

#include <optional>
#include <string>
#include <vector>

namespace melodane {

// Re-encodes one MP3 file as constant 320 kbit/s MP3, into the output path or, without one, over
// the input itself. Never fails as a call: a failure is the record's err.
ConvertResult convert_to_320kbps(const std::string& input_path,
                                 const std::optional<std::string>& output_path);

// Converts each file in turn, into the output folder (keeping its file name) or in place; one
// result per input, in input order, whatever happens to the others.
std::vector<ConvertResult> batch_convert_to_320kbps(const std::vector<std::string>& input_paths,
                                                    const std::optional<std::string>& output_dir);

// Where an in-place conversion writes before it replaces the input: the input path with its
// extension replaced by "mp3.tmp" (a.mp3 and a both give a.mp3.tmp).
std::string in_place_scratch_path(const std::string& input_path);

// The output path of a batch input: the folder text, "/", and the input's file name, or
// "output.mp3" when the input path names no file.
std::string batch_output_path(const std::string& output_dir, const std::string& input_path);

}  // namespace melodane
