#pragma once

#include "app/command_table.h"

namespace melodane {

Answer compute_audio_spectrum(ArgValues& args, const AppHandle& app);
Answer convert_mp3_to_320kbps(ArgValues& args, const AppHandle& app);
Answer batch_convert_mp3_to_320kbps(ArgValues& args, const AppHandle& app);

}  // namespace melodane
