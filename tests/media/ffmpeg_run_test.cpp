/*
 * Checks how child processes are started, drained, watched and killed, and how an ffmpeg program
 * is chosen, using shell scripts in place of the real encoder. The run tests start /bin/sh through
 * run_ffmpeg and unwrap the result with a helper that fails the test if nothing started. The
 * lookup tests plant files in temporary folders, put a script or nothing on PATH, and compare what
 * each list finds. PATH, HOME and other variables belong to the whole test process, so a test that
 * changes them must put them back and must not overlap with another in the same process.
 */
#include "media/mp4/ffmpeg.h"
#include "tests/media/standin_ffmpeg.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

namespace melodane {
namespace {

namespace fs = std::filesystem;

// Uses the non-fatal check because a function that returns a value cannot use ASSERT. After a
// failed start the caller gets a default RunEnded and goes on. The run is copied out, so passing a
// temporary result is fine.
RunEnded ended(const RunResult& result) {
    const auto* run = std::get_if<RunEnded>(&result);
    EXPECT_NE(run, nullptr) << std::get<RunFailedToStart>(result).error;
    return run != nullptr ? *run : RunEnded{};
}

// Every newline closes a line, so empty lines are kept, while text after the last newline is
// dropped: "3\n4" gives just "3".
std::vector<std::string> test_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

// The script travels as one argument after -c. The stall limit is left at its default here; tests
// that need a short one call run_ffmpeg directly.
RunResult shell(const std::string& script, std::optional<std::string> folder = std::nullopt,
                std::vector<std::pair<std::string, std::string>> environment = {}) {
    return run_ffmpeg({"/bin/sh", {"-c", script}, std::move(folder), std::move(environment)});
}

// A runner that read one output to its end before the other would hang: the child would block on
// the full second pipe and never close the first. The unusual exit code shows that the status
// survives the draining too.
TEST(RunFfmpeg, DrainsBothLongOutputsWithoutStalling) {
    // Far more than a pipe holds, on both outputs, interleaved.
    const RunEnded run =
        ended(shell("i=0; while [ $i -lt 64 ]; do head -c 65536 /dev/zero | tr '\\0' e >&2; "
                    "head -c 65536 /dev/zero | tr '\\0' o; i=$((i+1)); done; exit 3"));
    EXPECT_EQ(run.exit_code, 3u);
    // 64 rounds of 65,536 bytes make 4 MiB on each output, and the exact comparison shows that
    // nothing is lost or mixed.
    EXPECT_EQ(run.standard_output, std::string(64 * 65536, 'o'));
    EXPECT_EQ(run.standard_error, std::string(64 * 65536, 'e'));
}

TEST(RunFfmpeg, PassesEachArgumentUnchangedWithoutAShell) {
    // With sh -c, the argument after the script ("x") becomes $0 and the rest become "$@". printf
    // repeats its format for each of them, so every argument ends in a bar, and the empty one
    // shows up as two bars in a row.
    const std::vector<std::string> args{
        "-c", "printf '%s|' \"$@\"", "x", "a b", "$HOME", "'q\"", "", "*", "line\nbreak"};
    const RunEnded run = ended(run_ffmpeg({"/bin/sh", args, std::nullopt, {}}));
    EXPECT_EQ(run.standard_output, "a b|$HOME|'q\"||*|line\nbreak|");
}

TEST(RunFfmpeg, GivesAnEmptyStandardInput) {
    // cat ends at once only if its input is already at its end; on an inherited terminal it would
    // wait.
    EXPECT_EQ(ended(shell("cat; echo done")).standard_output, "done\n");
}

TEST(RunFfmpeg, SetsWorkingFolderAndEnvironmentForTheChildAlone) {
    test::TempDir dir;
    // One variable is set in the parent and overridden for the child, one exists for the child
    // alone, and HOME is not passed at all. The child must see all three, so the given pairs are
    // laid over the inherited environment instead of replacing it.
    const fs::path before = fs::current_path();
    ::setenv("MELODANE_KEPT", "parent", 1);
    const RunEnded run =
        ended(shell("pwd; echo \"$MELODANE_KEPT $MELODANE_ADDED $HOME\"", dir.path().string(),
                    {{"MELODANE_KEPT", "child"}, {"MELODANE_ADDED", "yes"}}));
    // The folder is made canonical because the temporary path may lead through a symbolic link,
    // which pwd resolves.
    EXPECT_EQ(run.standard_output,
              fs::canonical(dir.path()).string() + "\nchild yes " + std::getenv("HOME") + "\n");
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_STREQ(std::getenv("MELODANE_KEPT"), "parent");
    EXPECT_EQ(std::getenv("MELODANE_ADDED"), nullptr);
    ::unsetenv("MELODANE_KEPT");
}

// The listing itself needs a descriptor for /proc/self/fd, so that number is in the set as well.
std::set<std::string> open_descriptors() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(RunFfmpeg, LeaksNoDescriptorIntoAChildStartedMeanwhile) {
    // While one run holds its pipes open, a second child may hold only what this process had
    // before (its standard descriptors and whatever it inherited) and the one its listing opens.
    const std::set<std::string> before = open_descriptors();
    // This run sits in another thread with its pipes open. The pause after it gives the child time
    // to start, so that the second child is created while those pipes exist.
    auto slow = std::async(std::launch::async, [] { return shell("sleep 1"); });
    ::usleep(200 * 1000);
    const RunEnded run = ended(shell("cd /proc/self/fd && for f in *; do echo $f; done"));
    std::set<std::string> unexpected;
    for (const std::string& fd : test_lines(run.standard_output)) {
        // 0 to 2 are the child's standard descriptors and 3 is the one its own listing opens. Any
        // other number that was not open before must have come from the slow run.
        if (fd != "0" && fd != "1" && fd != "2" && fd != "3" && !before.contains(fd)) {
            unexpected.insert(fd);
        }
    }
    EXPECT_TRUE(unexpected.empty()) << run.standard_output;
    EXPECT_EQ(ended(slow.get()).exit_code, 0u);
}

// A bare name is searched on PATH and has its own error text, while the other cases give the
// system's. A folder exists but cannot be executed, and a missing working folder stops even a
// program that is there.
TEST(RunFfmpeg, ReportsWhatCannotStart) {
    test::TempDir dir;
    test::NoFfmpegOnPath no_path;
    const struct {
        RunRequest request;
        std::string error;
    } cases[] = {
        {{"ffmpeg", {}, std::nullopt, {}}, "program not found"},
        {{"/nonexistent/ffmpeg", {}, std::nullopt, {}}, "No such file or directory"},
        {{dir.path().string(), {}, std::nullopt, {}}, "Permission denied"},
        {{"/bin/true", {}, (dir / "missing").string(), {}}, "No such file or directory"},
    };
    for (const auto& c : cases) {
        const RunResult result = run_ffmpeg(c.request);
        ASSERT_TRUE(std::holds_alternative<RunFailedToStart>(result)) << c.request.program;
        EXPECT_EQ(std::get<RunFailedToStart>(result).error, c.error) << c.request.program;
    }
}

TEST(RunFfmpeg, ReportsAChildEndedBySignalAsFailure) {
    const RunEnded run = ended(shell("kill -9 $$"));
    // 137 is 128 + 9, the number a shell would report for a child killed by signal 9. The signal
    // is also given by itself and is 0 after a normal exit.
    EXPECT_EQ(run.exit_code, 137u);
    EXPECT_EQ(run.signal, 9);
    EXPECT_FALSE(run.stalled);
    EXPECT_EQ(ended(shell("exit 3")).signal, 0);
}

// A process that has ended but is not yet reaped (by init, for an orphan) counts as ended.
bool process_alive(const std::string& pid_text) {
    std::ifstream stat("/proc/" + pid_text + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return !pid_text.empty() && stat && state != "Z";
}

// A killed process closes its files before it turns into a zombie, so the run can see its
// outputs close while the process is still on its way out; a loaded machine can hold it there
// for a moment. It must be gone within a few seconds.
bool process_ends(const std::string& pid_text) {
    // The steady clock keeps the limit right even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (process_alive(pid_text)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A run that reads, writes and prints nothing for its stall limit is killed together with
// everything it started; one that keeps printing, or only keeps writing a file (as FFmpeg does
// while it moves an index to the front of a large MP4), is left to finish.
TEST(RunFfmpeg, KillsARunThatMakesNoProgressWithItsWholeProcessGroup) {
    test::TempDir dir;
    const std::string pid_file = (dir / "child").string();
    // The two busy scripts run for 12 x 0.25 = 3 seconds, three times the stall limit of one
    // second, but do something every quarter second. They pass only if progress starts the limit
    // anew. The silent script writes down the pid of its background sleep, so that the test can
    // look for it afterwards.
    const struct {
        const char* name;
        std::string script;
        bool stalled;
    } cases[] = {
        {"silent, with a child", "sleep 30 & echo $! > " + pid_file + "; echo started; wait", true},
        {"printing", "i=0; while [ $i -lt 12 ]; do echo tick >&2; sleep 0.25; i=$((i+1)); done",
         false},
        {"writing a file",
         "i=0; while [ $i -lt 12 ]; do echo block >> " + (dir / "out").string() +
             "; sleep 0.25; i=$((i+1)); done",
         false},
    };
    for (const auto& c : cases) {
        const auto begun = std::chrono::steady_clock::now();
        const RunResult result =
            run_ffmpeg({"/bin/sh", {"-c", c.script}, std::nullopt, {}, std::chrono::seconds(1)});
        const RunEnded run = ended(result);
        EXPECT_EQ(run.stalled, c.stalled) << c.name;
        if (c.stalled) {
            EXPECT_EQ(run.signal, SIGKILL) << c.name;
            EXPECT_EQ(run.standard_output, "started\n") << c.name;
            // The background sleep inherits the output pipe and would hold it open for thirty
            // seconds. Ending within five shows that it was killed along with the shell.
            EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5)) << c.name;
            std::ifstream in(pid_file);
            std::string child;
            in >> child;
            EXPECT_TRUE(process_ends(child)) << c.name << " left " << child;
        } else {
            EXPECT_EQ(run.exit_code, 0u) << c.name;
        }
    }
}

TEST(RunFfmpeg, SearchesOnlyAbsoluteFoldersOfPath) {
    test::StandInFfmpeg standin;
    const std::string relative = fs::relative(standin.folder()).string();
    ASSERT_FALSE(relative.empty());
    // Copied into a string, because setenv may invalidate the pointer that getenv returned. PATH
    // is put back before the ASSERT, which would otherwise leave the test with it changed.
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (relative + "::.").c_str(), 1);
    const RunResult result = run_ffmpeg({"ffmpeg", {"-version"}, std::nullopt, {}});
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(std::holds_alternative<RunFailedToStart>(result));
    EXPECT_EQ(std::get<RunFailedToStart>(result).error, "program not found");
}

// A file or folder at a path inside the test's own folder, for the exists test.
void make_file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
}

TEST(FindFfmpeg, TriesEachListInItsOrder) {
    test::TempDir root;
    const auto at = [&](const std::string& name) { return (root / name).string(); };
    // The fields are the system folders in their order, the home folder and the program's folder.
    const FfmpegPlaces places{{at("local"), at("usr")}, at("home"), at("program")};
    struct Case {
        const char* name;
        int probe;  // exit code of "-version"; -1 for no ffmpeg on PATH
        std::vector<std::string> files;
        // The program each list should give; an empty string stands for nothing found.
        std::string list_a;
        std::string list_b;
    };
    // List A takes the bare name even if -version fails, then tries the system folders and the two
    // places under home. List B takes the bare name only if -version succeeds, then looks beside
    // the program, in its bin folder and in the system folders, but not under home. So with
    // program/ffmpeg and usr/ffmpeg both there, A gives the usr one and B the one beside the
    // program.
    const Case cases[] = {
        {"on PATH and healthy", 0, {"usr/ffmpeg"}, "ffmpeg", "ffmpeg"},
        {"on PATH but failing -version", 1, {"usr/ffmpeg"}, "ffmpeg", at("usr/ffmpeg")},
        {"failing and nowhere else", 1, {}, "ffmpeg", ""},
        {"both system folders",
         -1,
         {"local/ffmpeg", "usr/ffmpeg"},
         at("local/ffmpeg"),
         at("local/ffmpeg")},
        {"beside the program",
         -1,
         {"program/ffmpeg", "usr/ffmpeg"},
         at("usr/ffmpeg"),
         at("program/ffmpeg")},
        {"in bin beside the program", -1, {"program/bin/ffmpeg"}, "", at("program/bin/ffmpeg")},
        {"under home", -1, {"home/ffmpeg/bin/ffmpeg"}, at("home/ffmpeg/bin/ffmpeg"), ""},
        {"under hidden home folder",
         -1,
         {"home/.ffmpeg/bin/ffmpeg"},
         at("home/.ffmpeg/bin/ffmpeg"),
         ""},
        {"a folder passes", -1, {"usr/ffmpeg/x"}, at("usr/ffmpeg"), at("usr/ffmpeg")},
        {"nowhere", -1, {}, "", ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(root.path());
        fs::create_directories(root.path());
        for (const std::string& file : c.files) make_file(root / file);
        // Two optionals, because which guard is needed is known only at run time. They live inside
        // the loop, so each ends with its own case.
        std::optional<test::StandInFfmpeg> standin;
        std::optional<test::NoFfmpegOnPath> no_path;
        if (c.probe >= 0) {
            standin.emplace();
            standin->set_probe_exit(c.probe);
        } else {
            no_path.emplace();
        }
        EXPECT_EQ(find_ffmpeg(FfmpegList::A, places).program.value_or(""), c.list_a) << c.name;
        EXPECT_EQ(find_ffmpeg(FfmpegList::B, places).program.value_or(""), c.list_b) << c.name;
    }
}

// An "ffmpeg" put first on PATH for the life of the object, whose "-version" waits (up to ten
// seconds) for a file to appear in its folder before it ends; any other start creates the file
// "started" and ends with 7, printing its arguments.
class GatedFfmpeg {
  public:
    // `gate` is the file name the probe waits for: 500 rounds of 0.02 seconds make the ten. If the
    // file turns up in time, the probe leaves "probe_saw_gate" behind, which a test can look for.
    explicit GatedFfmpeg(const std::string& gate, int probe_exit = 0) {
        // The stream is a temporary and closes with the statement. Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream(m_dir / "ffmpeg")
            << "#!/bin/sh\nhere=\"$(dirname \"$0\")\"\n"
               "if [ \"$1\" = -version ]; then\n"
               "  i=0; while [ ! -e \"$here/"
            << gate
            << "\" ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\n"
               "  if [ $i -lt 500 ]; then touch \"$here/probe_saw_gate\"; fi\n"
               "  exit "
            << probe_exit << "\nfi\ntouch \"$here/started\"; echo \"$@\"; exit 7\n";
        fs::permissions(m_dir / "ffmpeg", fs::perms::owner_all);
        // Saved before the change below. The new PATH keeps /usr/bin and /bin because the script
        // itself calls dirname, sleep and touch.
        m_old_path = std::getenv("PATH");
        ::setenv("PATH", (m_dir.path().string() + ":/usr/bin:/bin").c_str(), 1);
    }
    // The body runs before m_dir is destroyed, so PATH no longer names the folder when it is
    // removed.
    ~GatedFfmpeg() { ::setenv("PATH", m_old_path.c_str(), 1); }
    GatedFfmpeg(const GatedFfmpeg&) = delete;
    GatedFfmpeg& operator=(const GatedFfmpeg&) = delete;

    fs::path operator/(const std::string& name) const { return m_dir / name; }

  private:
    test::TempDir m_dir;
    std::string m_old_path;
};

TEST(FindFfmpeg, ListAEndsItsProbeOnceItHasStarted) {
    // The probe would wait ten seconds for a gate that never comes.
    GatedFfmpeg ffmpeg("gate");
    const auto begun = std::chrono::steady_clock::now();
    // With no places given, the bare name on PATH is the only thing to find, and list A answers
    // with it without waiting for the probe's exit code.
    EXPECT_EQ(find_ffmpeg(FfmpegList::A, {}).program.value_or(""), "ffmpeg");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
}

TEST(FindFfmpeg, RunsTheBesideRunWithTheProbeAndKeepsItOnlyWhenTheBareNamePasses) {
    test::TempDir root;
    make_file(root / "usr/ffmpeg");
    const FfmpegPlaces places{{(root / "usr").string()}, std::nullopt, std::nullopt};
    const std::vector<std::string> beside{"-i", "a b.mp3", "-hide_banner"};
    // With a healthy probe, the beside run's result is handed back. With exit code 1, list B
    // settles on usr/ffmpeg, and the result made with the bare name must be dropped.
    const struct {
        FfmpegList list;
        int probe_exit;
        std::string program;
        bool kept;
    } cases[] = {
        {FfmpegList::B, 0, "ffmpeg", true},
        {FfmpegList::B, 1, (root / "usr/ffmpeg").string(), false},
    };
    for (const auto& c : cases) {
        // The probe ends only once the beside run has started, so the two must run together.
        GatedFfmpeg ffmpeg("started", c.probe_exit);
        const FfmpegLookup found = find_ffmpeg(c.list, places, beside);
        EXPECT_EQ(found.program.value_or(""), c.program) << c.probe_exit;
        // Run one after the other, the probe would wait out its 500 rounds and leave no such file.
        EXPECT_TRUE(fs::exists(ffmpeg / "probe_saw_gate")) << c.probe_exit;
        ASSERT_EQ(found.beside.has_value(), c.kept) << c.probe_exit;
        if (c.kept) {
            const RunEnded run = ended(*found.beside);
            // 7 is what the script returns for any start other than -version, so this result is
            // from the beside run and not from the probe.
            EXPECT_EQ(run.exit_code, 7u);
            EXPECT_EQ(run.standard_output, "-i a b.mp3 -hide_banner\n");
        }
    }
    // Without an ffmpeg on PATH there is no bare name to run, so nothing comes back from beside
    // although arguments were given.
    test::NoFfmpegOnPath no_path;
    const FfmpegLookup found = find_ffmpeg(FfmpegList::B, places, beside);
    EXPECT_EQ(found.program.value_or(""), (root / "usr/ffmpeg").string());
    EXPECT_FALSE(found.beside.has_value());
}

TEST(FindFfmpeg, UsesTheHomeFolderOnlyWhenItIsAbsolute) {
    const char* old = std::getenv("HOME");
    // A copy, for the setenv calls below may invalidate the pointer.
    const std::string saved = old != nullptr ? old : "";
    const struct {
        const char* home;  // nullptr: unset
        std::optional<std::string> place;
    } cases[] = {{"/home/someone", "/home/someone"},
                 {"relative/home", std::nullopt},
                 {"", std::nullopt},
                 {nullptr, std::nullopt}};
    for (const auto& c : cases) {
        if (c.home != nullptr) {
            ::setenv("HOME", c.home, 1);
        } else {
            ::unsetenv("HOME");
        }
        EXPECT_EQ(system_ffmpeg_places().home, c.place) << (c.home ? c.home : "unset");
    }
    ::setenv("HOME", saved.c_str(), 1);
    // The program's folder comes from the running executable with links resolved, not from the
    // working folder.
    EXPECT_EQ(system_ffmpeg_places().program_folder,
              fs::canonical("/proc/self/exe").parent_path().string());
}

}  // namespace
}  // namespace melodane
