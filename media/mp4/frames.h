#pragma once

#include "media/media_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace melodane {

// The folder of numbered frame pictures inside a song folder.
std::string frames_folder(const std::string& song_folder);

// Writes one batch of frames, each a data URL or bare base64 JPEG or PNG, as frame_NNNNN.jpg
// numbered from batch_index * 100. Frames that cannot be decoded or written are skipped. Batch 0
// starts a new export: the frame files an earlier export left in the folder are removed first.
// A batch holds the song folder (SongFolderLock) while it writes, so that it waits for a
// composition of the song and writes into the folder as that composition left it.
SaveFramesResult save_video_frames_impl(const std::string& song_folder, uint64_t batch_index,
                                        const std::vector<std::string>& frames);

}  // namespace melodane
