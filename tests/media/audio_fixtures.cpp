/*
 * Makes and inspects audio files for the media tests by running ffmpeg and ffprobe as child
 * processes. The other helpers go through run_program, which collects a program's standard output
 * and exit code, and they turn that output into JSON, samples or a test failure. Both programs
 * must be found on PATH.
 */
#include "tests/media/audio_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>

namespace melodane::test {

ProgramRun run_program(const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t child = ::fork();
    // The child sends its output into the pipe and gets /dev/null for input and errors. If the
    // program cannot be started, it leaves with 127, as a shell would report it.
    if (child == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDERR_FILENO);
        ::dup2(null_fd, STDIN_FILENO);
        ::close(pipe_fds[0]);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    ProgramRun run;
    char buffer[65536];
    // The output is drained before waiting: a child that fills the pipe would block, and waiting
    // first would then never end. The loop sees the end only because the parent has closed its own
    // writing end.
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        run.output.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code and is reported as -1.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void make_mp3(const std::filesystem::path& path, const ToneRecipe& recipe) {
    // For the defaults this gives "aevalsrc=EXPR:s=44100:d=1.000000".
    const std::string source = "aevalsrc=" + recipe.expression +
                               ":s=" + std::to_string(recipe.sample_rate) +
                               ":d=" + std::to_string(recipe.seconds);
    const ProgramRun run = run_program({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", source,
                                        "-c:a", "libmp3lame", "-b:a", recipe.bitrate, "-write_xing",
                                        recipe.info_frame ? "1" : "0", "-f", "mp3", path.string()});
    ASSERT_EQ(run.exit_code, 0) << "ffmpeg could not make " << path;
}

Json probe(const std::filesystem::path& path) {
    const ProgramRun run = run_program({"ffprobe", "-v", "error", "-of", "json", "-show_streams",
                                        "-show_packets", "-show_format", path.string()});
    // A failed ffprobe gives a null value, while unreadable output gives a discarded one.
    if (run.exit_code != 0) return Json();
    return Json::parse(run.output, nullptr, false);
}

std::vector<int16_t> decode_with_ffmpeg(const std::filesystem::path& path) {
    const ProgramRun run =
        run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-f", "s16le", "-"});
    // The division drops an odd last byte, so the copy fills whole samples only.
    std::vector<int16_t> samples(run.output.size() / sizeof(int16_t));
    std::memcpy(samples.data(), run.output.data(), samples.size() * sizeof(int16_t));
    return samples;
}

}  // namespace melodane::test
