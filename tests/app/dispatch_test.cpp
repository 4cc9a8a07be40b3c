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

constexpr ArgSpec kGate[] = {{"gate", ArgKind::U32}};
constexpr std::span<const ArgSpec> kNoArgs;

Answer throwing_body(ArgValues&, const AppHandle&) { throw std::runtime_error("disk on fire"); }

// Each call waits until the test opens its gate, so the order in which calls finish is the
// test's to choose, whatever the machine's load.
std::promise<void> gates[2];
std::shared_future<void> gate_opened[2] = {gates[0].get_future().share(),
                                          gates[1].get_future().share()};

Answer gated_body(ArgValues& args, const AppHandle&) {
    const uint32_t gate = args.u32("gate");
    gate_opened[gate].wait();
    return Answer::json(std::to_string(gate));
}

const CommandSpec kTestTable[] = {
    {"throws", CommandKind::Async, kNoArgs, &throwing_body},
    {"throws_sync", CommandKind::Sync, kNoArgs, &throwing_body},
    {"gated", CommandKind::Async, kGate, &gated_body},
    {"unbuilt", CommandKind::Sync, kNoArgs, nullptr},
};

// Records answers in the order they arrive.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> answers;
    std::promise<void> all_in;
    size_t expected = 0;

    size_t answers_so_far() {
        std::lock_guard lock(mutex);
        return answers.size();
    }
};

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
    if (!invoke_command(kTestTable, c, app)) c.channel.reject("Command " + name + " not found");
}

TEST(Dispatch, UnknownNamesAreRejectedWithTheNotFoundText) {
    EXPECT_EQ(call("List", Json::object()).summary(), "reject Command List not found");
    EXPECT_EQ(call("nothing", Json::object()).summary(), "reject Command nothing not found");
}

TEST(Dispatch, CloseRequestsTheEndAndAnswersNull) {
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
    std::sort(recorder.answers.begin(), recorder.answers.end());
    EXPECT_EQ(recorder.answers,
              (std::vector<std::string>{"reject Command unbuilt not found",
                                        "reject command `throws_sync` failed: disk on fire",
                                        "reject command `throws` failed: disk on fire"}));
}

TEST(Dispatch, AsynchronousCallsAnswerInTheOrderTheyFinish) {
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

TEST(Dispatch, ADroppedCallIsStillAnswered) {
    Recorder recorder;
    recorder.expected = 1;
    {
        AnswerChannel channel(std::make_unique<RecordingReply>(recorder), "lost");
    }
    EXPECT_EQ(recorder.answers,
              std::vector<std::string>{"reject command `lost` ended without an answer"});
}

}  // namespace
}  // namespace melodane
