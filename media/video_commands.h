#pragma once

#include "app/command_table.h"

namespace melodane {

// Body adapters of the video commands; the work is done in media/mp4 and media/video.
Answer check_video_files(ArgValues& args, const AppHandle& app);
Answer save_video_frames(ArgValues& args, const AppHandle& app);
Answer compose_video_from_frames(ArgValues& args, const AppHandle& app);
Answer generate_music_video(ArgValues& args, const AppHandle& app);
Answer convert_video_to_mp4(ArgValues& args, const AppHandle& app);
Answer generate_ass_from_timing(ArgValues& args, const AppHandle& app);

}  // namespace melodane
