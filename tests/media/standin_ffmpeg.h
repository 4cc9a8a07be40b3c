#pragma once

#include "base/unique_fd.h"
#include "tests/support/call.h"

#include <filesystem>
#include <string>
#include <vector>

namespace melodane::test {

// One start of the stand-in: its working folder, its arguments and the font variables it saw.
struct StandInCall {
    std::string working_folder;
    std::vector<std::string> arguments;
    std::string fontconfig_path;
    std::string fontconfig_file;
};

// The smallest MP4 that reads back as a whole video: one video track of one sample, one second
// long, its index before its data as FFmpeg's "+faststart" leaves it.
std::string small_mp4();

// A small "ffmpeg" script put first on PATH for the life of the object. It records every start
// and answers with the exit code and outputs the test gives it. "-version" ends with the probe
// exit code; a run whose last argument is "-hide_banner" prints the probe output.
class StandInFfmpeg {
  public:
    StandInFfmpeg();
    ~StandInFfmpeg();
    StandInFfmpeg(const StandInFfmpeg&) = delete;
    StandInFfmpeg& operator=(const StandInFfmpeg&) = delete;

    void set_probe_exit(int code);
    void set_probe_output(const std::string& standard_error);
    void set_exit(int code);
    void set_outputs(const std::string& standard_output, const std::string& standard_error);
    // What a run that ends with code 0 writes at its last argument, as FFmpeg writes its output;
    // small_mp4() unless set.
    void set_written_video(const std::string& bytes);
    // Runs then end by this signal, sent to themselves once they have printed their outputs.
    void set_signal(int number);

    // While held, every run but the "-version" probes is recorded and then waits before it
    // answers, until the runs are released (or 20 seconds have passed).
    void hold_runs();
    void release_runs();

    // Every start but the "-version" probes, in order.
    std::vector<StandInCall> runs() const;

    const std::filesystem::path& folder() const { return m_dir.path(); }

  private:
    void put(const std::string& name, const std::string& bytes) const;
    std::string calls_text() const;

    TempDir m_dir;
    std::string m_old_path;
    UniqueFd m_hold;
};

// PATH set to a folder without any ffmpeg for the life of the object.
class NoFfmpegOnPath {
  public:
    NoFfmpegOnPath();
    ~NoFfmpegOnPath();
    NoFfmpegOnPath(const NoFfmpegOnPath&) = delete;
    NoFfmpegOnPath& operator=(const NoFfmpegOnPath&) = delete;

  private:
    TempDir m_dir;
    std::string m_old_path;
};

}  // namespace melodane::test
