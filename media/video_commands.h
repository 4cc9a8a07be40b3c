/*
 * Declares the video commands and the argument structs they take. Each struct's fields() pairs the
 * name a caller sends, such as dirPath, with the member that receives it, so renaming a member
 * leaves the outer names alone while changing a string breaks callers. The compose and convert
 * commands take request types that are declared elsewhere.
 */
#pragma once

#include "base/answer_channel.h"
#include "base/command_args.h"
#include "media/media_records.h"
#include "media/mp4/compose.h"
#include "media/mp4/convert.h"

#include <cstdint>
#include <string>
#include <vector>

namespace melodane {

struct DirArgs {
    std::string dir_path;
    static constexpr auto fields() { return std::tuple{arg("dirPath", &DirArgs::dir_path)}; }
};

struct SaveFramesArgs {
    std::string dir_path;
    // Starts at 0, so a struct built without an index still holds a defined value.
    uint64_t batch_index = 0;
    std::vector<std::string> frames;
    static constexpr auto fields() {
        return std::tuple{arg("dirPath", &SaveFramesArgs::dir_path),
                          arg("batchIndex", &SaveFramesArgs::batch_index),
                          arg("frames", &SaveFramesArgs::frames)};
    }
};

struct MusicVideoArgs {
    std::string dir_path;
    std::string title;
    static constexpr auto fields() {
        return std::tuple{arg("dirPath", &MusicVideoArgs::dir_path),
                          arg("title", &MusicVideoArgs::title)};
    }
};

struct AssTimingArgs {
    std::string dir_path;
    std::vector<AlignedWord> aligned_words;
    // The word list passes a reader of its own, read_aligned_words_arg, as a third argument; the
    // directory goes without one.
    static constexpr auto fields() {
        return std::tuple{
            arg("dirPath", &AssTimingArgs::dir_path),
            arg("alignedWords", &AssTimingArgs::aligned_words, &read_aligned_words_arg)};
    }
};

// The video commands; the work is done in media/mp4 and media/video.
VideoFiles check_video_files(const DirArgs& args);
SaveFramesResult save_video_frames(const SaveFramesArgs& args);
VideoResult compose_video_from_frames(const ComposeRequest& request);
VideoResult generate_music_video_command(const MusicVideoArgs& args);
VideoResult convert_video_to_mp4(const ConvertRequest& request);
// The subtitle file's path as a JSON string; a failure rejects the call.
Answer generate_ass_from_timing(const AssTimingArgs& args);

}  // namespace melodane
