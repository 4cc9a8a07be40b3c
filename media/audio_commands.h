#pragma once

#include "base/answer_channel.h"
#include "base/command_args.h"
#include "base/result.h"
#include "media/media_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace melodane {

struct SpectrumArgs {
    std::string audio_path;
    uint32_t fps = 0;
    std::optional<double> duration_limit;
    static constexpr auto fields() {
        return std::tuple{arg("audioPath", &SpectrumArgs::audio_path),
                          arg("fps", &SpectrumArgs::fps),
                          arg("durationLimit", &SpectrumArgs::duration_limit)};
    }
};

struct ConvertMp3Args {
    std::string input_path;
    std::optional<std::string> output_path;
    static constexpr auto fields() {
        return std::tuple{arg("inputPath", &ConvertMp3Args::input_path),
                          arg("outputPath", &ConvertMp3Args::output_path)};
    }
};

struct BatchConvertMp3Args {
    std::vector<std::string> input_paths;
    std::optional<std::string> output_dir;
    static constexpr auto fields() {
        return std::tuple{arg("inputPaths", &BatchConvertMp3Args::input_paths),
                          arg("outputDir", &BatchConvertMp3Args::output_dir)};
    }
};

// The audio commands; a failing spectrum rejects the call with its message. The spectrum's
// answer is written as it is worked out, so it comes back as ready JSON text.
Answer compute_audio_spectrum(const SpectrumArgs& args);
ConvertResult convert_mp3_to_320kbps(const ConvertMp3Args& args);
std::vector<ConvertResult> batch_convert_mp3_to_320kbps(const BatchConvertMp3Args& args);

}  // namespace melodane
