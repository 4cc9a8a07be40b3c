// The cost of the command road itself: argument reading, dispatch and the answer's JSON.

#include "app/command_table.h"
#include "media/mp4/compose.h"

#include <benchmark/benchmark.h>

namespace melodane {
namespace {

// Takes an answer or a rejection alike and keeps only its length. The sum belongs to the
// benchmark, is held by reference and so must outlive the reply.
class CountingReply : public Reply {
  public:
    explicit CountingReply(size_t& bytes) : m_bytes(bytes) {}
    void resolve(std::string json) override { m_bytes += json.size(); }
    void reject(std::string text) override { m_bytes += text.size(); }

  private:
    size_t& m_bytes;
};

void BM_SynchronousCall(benchmark::State& state) {
    AppHandle app;
    // Should a command ask to exit, nothing happens and the loop goes on.
    app.request_exit = [](int) {};
    size_t bytes = 0;
    for (auto _ : state) {
        handle_call(CommandCall{"close", CallArgs{},
                                AnswerChannel(std::make_unique<CountingReply>(bytes), "close")},
                    app);
    }
    // Using the sum after the loop keeps the compiler from dropping the counting.
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_SynchronousCall);

void BM_ArgumentReading(benchmark::State& state) {
    const Json args = {{"dirPath", "/songs/1"},
                       {"title", "歌"},
                       {"audioPath", "/songs/1/a.mp3"},
                       {"fps", 30},
                       {"totalFrames", 900}};
    for (auto _ : state) {
        // The call is built anew inside the timed loop, so that cost counts along with the
        // reading.
        CallArgs call{args, false};
        auto values = read_arguments<ComposeRequest>("compose_video_from_frames", call);
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_ArgumentReading);

// A new AppHandle is made in each turn, so its construction is timed too, unlike in
// BM_SynchronousCall, where one handle serves the whole loop.
void BM_NotFound(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        handle_call(CommandCall{"missing", CallArgs{},
                                AnswerChannel(std::make_unique<CountingReply>(bytes), "missing")},
                    AppHandle{});
    }
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_NotFound);

}  // namespace
}  // namespace melodane

BENCHMARK_MAIN();
