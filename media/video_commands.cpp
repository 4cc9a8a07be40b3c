#include "media/video_commands.h"

#include "base/json.h"
#include "media/mp4/compose.h"
#include "media/mp4/convert.h"
#include "media/mp4/frames.h"
#include "media/mp4/music_video.h"
#include "media/mp4/scan_dir.h"
#include "media/video/ass_timing.h"

namespace melodane {

Answer check_video_files(ArgValues& args, const AppHandle&) {
    return answer(scan_video_dir(args.text("dirPath")));
}

Answer save_video_frames(ArgValues& args, const AppHandle&) {
    const std::string folder = args.text("dirPath");
    const uint64_t batch = args.u64("batchIndex");
    return answer(save_video_frames_impl(folder, batch, args.texts("frames")));
}

Answer compose_video_from_frames(ArgValues& args, const AppHandle&) {
    ComposeRequest request;
    request.song_folder = args.text("dirPath");
    request.title = args.text("title");
    request.audio_path = args.text("audioPath");
    request.fps = args.u32("fps");
    request.total_frames = args.optional_u64("totalFrames");
    return answer(compose_video_from_frames_impl(request));
}

Answer generate_music_video(ArgValues& args, const AppHandle&) {
    const std::string folder = args.text("dirPath");
    return answer(generate_music_video(folder, args.text("title")));
}

Answer convert_video_to_mp4(ArgValues& args, const AppHandle&) {
    ConvertRequest request;
    request.webm_path = args.text("webmPath");
    request.audio_path = args.optional_text("audioPath");
    request.output_folder = args.text("outputPath");
    request.title = args.text("title");
    request.crf = args.optional_u32("crf");
    request.preset = args.optional_text("preset");
    return answer(convert_video_to_mp4_impl(request));
}

Answer generate_ass_from_timing(ArgValues& args, const AppHandle&) {
    const std::string folder = args.text("dirPath");
    Result<std::string> path = generate_ass_from_timing_impl(folder, args.aligned_words("alignedWords"));
    if (!path) return Answer::rejection(path.error());
    return Answer::json(write_string(*path));
}

}  // namespace melodane
