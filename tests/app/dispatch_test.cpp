/*
 * Sends calls through the dispatcher and checks what they answer, in which order and on which
 * thread the body ran. A small table of test bodies stands beside the real one; `send` wraps a
 * recording reply in an answer channel and hands the call to the dispatcher. Replies may arrive
 * from worker threads, so they are gathered under a lock in a Recorder, whose promise is fulfilled
 * by the last expected answer. The expected count must therefore be set before the first call is
 * sent.
 */
#include "app/command_table.h"
#include "base/task_pool.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace melodane {
namespace {

using test::call;

Answer throwing_body() {
    throw std::runtime_error("disk on fire");
}

// `fields` ties the JSON key to the member, whose type sets the check: a gate of 1.5 is refused as
// not a u32 before the body runs. The value indexes the two gates directly, so tests may pass 0 or
// 1.
struct GateArgs {
    uint32_t gate = 0;
    static constexpr auto fields() { return std::tuple{arg("gate", &GateArgs::gate)}; }
};

// Each call waits until the test opens its gate, so the order in which calls finish is the
// test's to choose, whatever the machine's load.
std::promise<void> gates[2];
// Must stand after `gates`, as it takes their futures during initialisation, which a promise
// allows once. A gate opens once per process, since a second set_value would throw; another test
// would need gates of its own.
std::shared_future<void> gate_opened[2] = {gates[0].get_future().share(),
                                           gates[1].get_future().share()};

// Holds its worker thread while it waits, so a pool needs one free worker for each gated call that
// is pending.
Answer gated_body(const GateArgs& args) {
    gate_opened[args.gate].wait();
    return Answer::json(std::to_string(args.gate));
}

// Tells whether the body ran on the thread that made the call, or on a labelled worker.
thread_local bool is_caller_thread = false;
// Each thread has its own copy, so what the test sets on its thread is not seen by the workers. A
// label is set by a task that runs on the worker itself.
thread_local const char* worker_label = nullptr;
// A label wins over the caller flag. The answers are JSON text, which is why the words carry
// quotes of their own.
Answer where_body() {
    if (worker_label != nullptr) return Answer::json(write_string(worker_label));
    return Answer::json(is_caller_thread ? "\"caller\"" : "\"pool\"");
}

// The four rows with `where_body` differ in kind and load alone, so a difference in their answers
// comes from dispatch. "unbuilt" has a name but null functions, and is expected to be answered
// like an unknown command.
const CommandRow kTestTable[] = {
    command_row<&throwing_body>("throws", CommandKind::Async),
    command_row<&throwing_body>("throws_sync", CommandKind::Sync),
    command_row<&gated_body>("gated", CommandKind::Async),
    command_row<&where_body>("bounded", CommandKind::Sync),
    command_row<&where_body>("whole_file", CommandKind::Sync, Load::WholeFile),
    command_row<&where_body>("async", CommandKind::Async),
    command_row<&where_body>("media", CommandKind::Media),
    {"unbuilt", CommandKind::Sync, Load::Bounded, {}, nullptr, nullptr, {}},
};

// Records answers in the order they arrive.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> answers;
    std::promise<void> all_in;
    // Compared for equality after each answer, so the promise is set once even if more answers
    // arrive; setting it twice would throw. Left at 0, it is never set.
    size_t expected = 0;

    size_t answers_so_far() {
        std::lock_guard lock(mutex);
        return answers.size();
    }
};

// Turns both kinds of answer into one line of text. It keeps a reference, so the recorder must
// outlive the channel that owns this reply.
class RecordingReply : public Reply {
  public:
    explicit RecordingReply(Recorder& recorder) : m_recorder(recorder) {}
    void resolve(std::string json) override { add("resolve " + json); }
    void reject(std::string text) override { add("reject " + text); }

  private:
    void add(std::string line) {
        std::lock_guard lock(m_recorder.mutex);
        m_recorder.answers.push_back(std::move(line));
        if (m_recorder.answers.size() == m_recorder.expected) m_recorder.all_in.set_value();
    }
    Recorder& m_recorder;
};

void send(Recorder& recorder, const AppHandle& app, const std::string& name, const Json& args) {
    CommandCall c{name, CallArgs{args, false},
                  AnswerChannel(std::make_unique<RecordingReply>(recorder), name)};
    // A false result leaves the channel with the call, and the caller has to answer it; this gives
    // the not-found text.
    if (!invoke_command(kTestTable, c, app)) c.channel.reject("Command " + name + " not found");
}

TEST(Dispatch, UnknownNamesAreRejectedWithTheNotFoundText) {
    EXPECT_EQ(call("List", Json::object()).summary(), "reject Command List not found");
    EXPECT_EQ(call("nothing", Json::object()).summary(), "reject Command nothing not found");
}

TEST(Dispatch, CloseRequestsTheEndAndAnswersNull) {
    // Starts at a value the command does not pass, so that 0 below proves the hook was called.
    int exit_code = -1;
    AppHandle app;
    app.request_exit = [&](int code) { exit_code = code; };
    EXPECT_EQ(call("close", Json::object(), app).summary(), "resolve null");
    EXPECT_EQ(exit_code, 0);
}

TEST(Dispatch, BodiesThatThrowAreAnsweredWithARejection) {
    TaskPool pool(2);
    AppHandle app;
    app.pool = &pool;
    Recorder recorder;
    recorder.expected = 3;
    send(recorder, app, "throws", Json::object());
    send(recorder, app, "throws_sync", Json::object());
    send(recorder, app, "unbuilt", Json::object());
    recorder.all_in.get_future().wait();
    // The answers of pool and caller may come in either order, so they are sorted. Capital "C"
    // comes first, and `throws_sync` precedes `throws` because "_" (95) sorts before the closing
    // backquote (96).
    std::sort(recorder.answers.begin(), recorder.answers.end());
    EXPECT_EQ(recorder.answers,
              (std::vector<std::string>{"reject Command unbuilt not found",
                                        "reject command `throws_sync` failed: disk on fire",
                                        "reject command `throws` failed: disk on fire"}));
}

TEST(Dispatch, AsynchronousCallsAnswerInTheOrderTheyFinish) {
    // Two calls block a worker each until their gates open, so the bad call needs a third. With
    // two workers it would never run, and the first loop below would spin forever.
    TaskPool pool(4);
    AppHandle app;
    app.pool = &pool;
    Recorder recorder;
    recorder.expected = 3;
    send(recorder, app, "gated", Json{{"gate", 0}});
    send(recorder, app, "gated", Json{{"gate", 1}});
    send(recorder, app, "gated", Json{{"gate", 1.5}});
    // The bad call is answered by its task without waiting; then the later call finishes first.
    while (recorder.answers_so_far() < 1) std::this_thread::yield();
    // Opened once the bad call's answer is recorded, and gate 0 waits in turn for this one's
    // answer. That fixes the order as 1.5, 1, 0 although the calls were sent as 0, 1, 1.5.
    gates[1].set_value();
    while (recorder.answers_so_far() < 2) std::this_thread::yield();
    gates[0].set_value();
    recorder.all_in.get_future().wait();
    EXPECT_EQ(recorder.answers,
              (std::vector<std::string>{
                  "reject invalid args `gate` for command `gated`: invalid type: floating point "
                  "`1.5`, expected u32",
                  "resolve 1", "resolve 0"}));
}

TEST(Dispatch, WholeFileBodiesLeaveTheCallersThreadWhenThereIsAPool) {
    TaskPool pool(2);
    AppHandle with_pool;
    with_pool.pool = &pool;
    is_caller_thread = true;
    struct Case {
        const char* command;
        const AppHandle* app;
        const char* expected;
    };
    const AppHandle without_pool;
    // A bounded body stays on the caller's thread even with a pool. A whole-file body moves to the
    // pool, or runs on the caller's thread if there is none.
    for (const Case& c : {Case{"bounded", &with_pool, "resolve \"caller\""},
                          Case{"whole_file", &with_pool, "resolve \"pool\""},
                          Case{"whole_file", &without_pool, "resolve \"caller\""}}) {
        Recorder recorder;
        recorder.expected = 1;
        send(recorder, *c.app, c.command, Json::object());
        recorder.all_in.get_future().wait();
        EXPECT_EQ(recorder.answers, std::vector<std::string>{c.expected}) << c.command;
    }
    // The flag belongs to the thread, which later tests share, so it is put back.
    is_caller_thread = false;
}

TEST(Dispatch, MediaWorkRunsInTheMediaLaneAndElseOnThePool) {
    struct Case {
        const char* command;
        bool lane;
        const char* expected;
    };
    const Case cases[] = {{"media", true, "resolve \"lane\""},
                          {"async", true, "resolve \"pool\""},
                          {"whole_file", true, "resolve \"pool\""},
                          {"media", false, "resolve \"pool\""}};
    // Made before the pools, so that they outlive every task that answers into them.
    Recorder recorders[std::size(cases)];
    // One worker each, so the labelling task posted first marks the very thread that runs the
    // later calls. With more workers some would stay unlabelled.
    TaskPool pool(1);
    TaskPool lane(1);
    pool.post([] { worker_label = "pool"; });
    lane.post([] { worker_label = "lane"; });
    AppHandle with_lane;
    with_lane.pool = &pool;
    with_lane.media_lane = &lane;
    AppHandle without_lane;
    without_lane.pool = &pool;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Recorder& recorder = recorders[i];
        recorder.expected = 1;
        send(recorder, c.lane ? with_lane : without_lane, c.command, Json::object());
        recorder.all_in.get_future().wait();
        EXPECT_EQ(recorder.answers, std::vector<std::string>{c.expected}) << c.command;
    }
}

// Half the processors, rounded down, but never under two: 5 gives 2, 6 gives 3. Zero, which the
// standard library may report when the count is unknown, gives two as well.
TEST(MediaLaneSize, IsTwoOrHalfTheProcessorsBeyondFour) {
    const std::pair<unsigned, unsigned> cases[] = {{0, 2}, {1, 2}, {4, 2},  {5, 2},
                                                   {6, 3}, {8, 4}, {64, 32}};
    for (const auto& [processors, size] : cases) {
        EXPECT_EQ(media_lane_size(processors), size) << processors;
    }
}

TEST(Dispatch, ADroppedCallIsStillAnswered) {
    Recorder recorder;
    recorder.expected = 1;
    { AnswerChannel channel(std::make_unique<RecordingReply>(recorder), "lost"); }
    // No wait is needed: the channel's destructor gave the answer on this thread when the inner
    // block ended.
    EXPECT_EQ(recorder.answers,
              std::vector<std::string>{"reject command `lost` ended without an answer"});
}

}  // namespace
}  // namespace melodane
