/*
 * Unpacks the arguments of the audio commands for the spectrum and conversion functions;
 * conversion results are returned as they come, while a spectrum error is turned into a rejection
 * of the call.
 */
#include "media/audio_commands.h"

#include "media/mp3_encoder.h"
#include "media/spectrum.h"

namespace melodane {

Answer compute_audio_spectrum(const SpectrumArgs& args) {
    auto text = compute_audio_spectrum_impl(args.audio_path, args.fps, args.duration_limit);
    if (!text) return Answer::rejection(text.error());
    return Answer::json(std::move(*text));
}

ConvertResult convert_mp3_to_320kbps(const ConvertMp3Args& args) {
    return convert_to_320kbps(args.input_path, args.output_path);
}

std::vector<ConvertResult> batch_convert_mp3_to_320kbps(const BatchConvertMp3Args& args) {
    return batch_convert_to_320kbps(args.input_paths, args.output_dir);
}

}  // namespace melodane
