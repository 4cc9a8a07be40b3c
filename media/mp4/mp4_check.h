#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace melodane {

// Why the open MP4 file is not a whole, playable video, or nothing when it is. The check reads
// the box structure and the index only, never the pictures: every top-level box lies inside the
// file and together they fill it exactly; the index (moov) is there and its boxes fit inside it;
// the movie has a length; a video track has samples; and every chunk the index points at starts
// inside the media data. A file that FFmpeg could not finish (its index never written, its data
// cut by a full disk) fails one of these.
std::optional<std::string> mp4_problem(int fd);

}  // namespace melodane
