#pragma once

#include "media/media_records.h"

#include <span>
#include <string>
#include <string_view>

namespace melodane {

// An ASS document for the 1080 x 1920 portrait frame with one event per timed LRC line.
std::string lrc_to_ass(std::string_view lrc);

// An ASS karaoke document: one event per lyric line, one fill tag per word.
std::string ass_from_aligned_words(std::span<const AlignedWord> words);

// A time in seconds in the form h:mm:ss.cc, milliseconds truncated and centiseconds truncated.
// Times before zero are written as zero, since the format has no negative times.
std::string ass_time(double seconds);

}  // namespace melodane
