/*
 * Forwards each video command to the function that does its work, unpacking the argument structs
 * into plain values where that function wants them. No state is kept between calls, and the first
 * five commands hand back the worker's result untouched.
 */
#include "media/video_commands.h"

#include "base/json.h"
#include "media/mp4/frames.h"
#include "media/mp4/music_video.h"
#include "media/mp4/scan_dir.h"
#include "media/video/ass_timing.h"

namespace melodane {

VideoFiles check_video_files(const DirArgs& args) {
    return scan_video_dir(args.dir_path);
}

SaveFramesResult save_video_frames(const SaveFramesArgs& args) {
    return save_video_frames_impl(args.dir_path, args.batch_index, args.frames);
}

VideoResult compose_video_from_frames(const ComposeRequest& request) {
    return compose_video_from_frames_impl(request);
}

VideoResult generate_music_video_command(const MusicVideoArgs& args) {
    return generate_music_video(args.dir_path, args.title);
}

VideoResult convert_video_to_mp4(const ConvertRequest& request) {
    return convert_video_to_mp4_impl(request);
}

Answer generate_ass_from_timing(const AssTimingArgs& args) {
    Result<std::string> path = generate_ass_from_timing_impl(args.dir_path, args.aligned_words);
    // The error has to be tested before the path is read, since a Result that failed has no value
    // to dereference.
    if (!path) return Answer::rejection(path.error());
    return Answer::json(write_string(*path));
}

}  // namespace melodane
