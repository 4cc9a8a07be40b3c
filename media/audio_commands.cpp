#include "media/audio_commands.h"

#include "media/mp3_encoder.h"
#include "media/spectrum.h"

namespace melodane {

Answer compute_audio_spectrum(ArgValues& args, const AppHandle&) {
    const std::string path = args.text("audioPath");
    const uint32_t fps = args.u32("fps");
    const std::optional<double> limit = args.optional_f64("durationLimit");
    auto result = compute_audio_spectrum_impl(path, fps, limit);
    if (!result) return Answer::rejection(result.error());
    return answer(*result);
}

Answer convert_mp3_to_320kbps(ArgValues& args, const AppHandle&) {
    const std::string input = args.text("inputPath");
    const std::optional<std::string> output = args.optional_text("outputPath");
    return answer(convert_to_320kbps(input, output));
}

Answer batch_convert_mp3_to_320kbps(ArgValues& args, const AppHandle&) {
    const std::vector<std::string> inputs = args.texts("inputPaths");
    const std::optional<std::string> output_dir = args.optional_text("outputDir");
    return answer(batch_convert_to_320kbps(inputs, output_dir));
}

}  // namespace melodane
