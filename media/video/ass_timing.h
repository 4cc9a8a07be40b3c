#pragma once

#include "base/result.h"
#include "media/media_records.h"

#include <span>
#include <string>

namespace melodane {

// Writes the karaoke subtitles of the words as lyrics.ass into the folder. Gives the file's path,
// or the message that the call is rejected with.
Result<std::string> generate_ass_from_timing_impl(const std::string& folder,
                                                  std::span<const AlignedWord> words);

}  // namespace melodane
