#include "base/task_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace melodane {
namespace {

// Records the order in which tasks ran.
struct Trace {
    std::mutex mutex;
    std::vector<std::string> ran;
    void add(std::string name) {
        std::lock_guard lock(mutex);
        ran.push_back(std::move(name));
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return ran;
    }
};

// While the first task of a key is held, its key's later tasks wait without a worker: with two
// workers, an unkeyed task and another key's tasks still run. Once it is let go, the tasks of the
// key run one after another in the order they were posted, and a pool that ends runs them all.
TEST(TaskPool, TasksOfOneKeyTakeTurnsWithoutHoldingWorkers) {
    Trace trace;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::promise<void> other_done;
    std::promise<void> unkeyed_done;
    {
        TaskPool pool(2);
        pool.post("song", [&] {
            opened.wait();
            trace.add("song 1");
        });
        for (const char* name : {"song 2", "song 3", "song 4"}) {
            pool.post("song", [&trace, name] { trace.add(name); });
        }
        pool.post("other", [&] {
            trace.add("other");
            other_done.set_value();
        });
        pool.post([&] {
            trace.add("unkeyed");
            unkeyed_done.set_value();
        });
        other_done.get_future().wait();
        unkeyed_done.get_future().wait();
        std::vector<std::string> meanwhile = trace.taken();
        std::sort(meanwhile.begin(), meanwhile.end());
        EXPECT_EQ(meanwhile, (std::vector<std::string>{"other", "unkeyed"}));
        gate.set_value();
    }
    const std::vector<std::string> ran = trace.taken();
    EXPECT_EQ(std::vector<std::string>(ran.begin() + 2, ran.end()),
              (std::vector<std::string>{"song 1", "song 2", "song 3", "song 4"}));
}

}  // namespace
}  // namespace melodane
