// The cost of `list` over a library of 10,000 lyrics inside one process, where the program's own
// memory is already in use; beside it the sqlite3 program writing the same rows as JSON. The like
// for like figure, a whole process against a whole process, is list.bench.sh's.

#include "database/schema.h"
#include "database/sql_commands.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace melodane {
namespace {

constexpr int kRows = 10000;
constexpr const char* kListSql = "SELECT * FROM lyrics ORDER BY id DESC";

// A lyric of about 1.5 KB with the section marks and line breaks that real ones have.
std::string lyric_text(int n) {
    std::string text;
    for (int verse = 0; verse < 6; ++verse) {
        text += verse % 2 == 0 ? "[Verse " + std::to_string(verse / 2 + 1) + "]\n" : "[Chorus]\n";
        for (int line = 0; line < 5; ++line) {
            text += "The night is long and song " + std::to_string(n) + " keeps \"calling\" me\n";
        }
        text += "\n";
    }
    return text;
}

struct Library {
    std::filesystem::path folder;
    std::filesystem::path file;
    std::shared_ptr<DbConnection> db;
};

Library& library() {
    static Library lib = [] {
        Library made;
        char pattern[] = "/tmp/melodane-bench-XXXXXX";
        made.folder = ::mkdtemp(pattern);
        made.file = made.folder / "melodane.db";
        made.db = open_database(made.file).value();
        auto writer = SqliteConnection::open(made.file).value();
        (void)writer.execute("BEGIN");
        for (int n = 1; n <= kRows; ++n) {
            const std::string title = "Song number " + std::to_string(n);
            (void)writer.execute_with_texts(
                "INSERT INTO lyrics (title, content, style, tags, state, fav, created_at, "
                "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                std::vector<std::optional<std::string>>{
                    title, lyric_text(n), "pop, female vocal, 120 bpm, warm synths",
                    "[\"pop\",\"night\"]", "1", std::to_string(n % 2), "1765900000", "1765900000"});
        }
        (void)writer.execute("COMMIT");
        std::atexit([] { std::filesystem::remove_all(library().folder); });
        return made;
    }();
    return lib;
}

// Keeps the command's two log lines per run out of the benchmark's own report.
class QuietStdout {
  public:
    QuietStdout() : m_saved(::dup(1)) {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
    }

  private:
    int m_saved;
};

void BM_ListTenThousandLyrics(benchmark::State& state) {
    Library& lib = library();
    size_t bytes = 0;
    {
        QuietStdout quiet;
        for (auto _ : state) {
            bytes = db_list(*lib.db, kListSql).size();
            benchmark::DoNotOptimize(bytes);
        }
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListTenThousandLyrics)->Unit(benchmark::kMillisecond);

void BM_Sqlite3ProgramJson(benchmark::State& state) {
    Library& lib = library();
    const std::string command =
        "sqlite3 -json '" + lib.file.string() + "' '" + kListSql + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the sqlite3 program did not run");
            break;
        }
    }
}
BENCHMARK(BM_Sqlite3ProgramJson)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace melodane
