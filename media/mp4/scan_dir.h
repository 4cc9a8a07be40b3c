#pragma once

#include "media/media_records.h"

#include <string>

namespace melodane {

// What the folder holds for video work, told by the extensions of its entries alone.
VideoFiles scan_video_dir(const std::string& folder);

// The record's diagnostic form: VideoFiles { audio: Some("..."), wav: None, ... }.
std::string debug_form(const VideoFiles& files);

}  // namespace melodane
