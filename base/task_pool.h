#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace melodane {

// A fixed pool of worker threads that runs posted tasks in the order they were posted.
class TaskPool {
  public:
    // One worker per logical processor when `workers` is 0.
    explicit TaskPool(unsigned workers = 0);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::function<void()> task);
    // Tasks posted with one key run one after another, in the order they were posted. A task
    // whose key is busy waits under its key and holds no worker meanwhile, so that work waiting
    // its turn never keeps the tasks of other keys, or unkeyed ones, from the workers.
    void post(std::string key, std::function<void()> task);
    unsigned size() const { return static_cast<unsigned>(m_threads.size()); }

  private:
    void run_worker();
    // Queues `task` for a worker and, once it has run, its key's next task. Called with the
    // mutex held.
    void queue_turn(std::string key, std::function<void()> task);
    void end_turn(const std::string& key);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    // Every key with a task queued or running, and the tasks of that key that wait behind it.
    std::map<std::string, std::deque<std::function<void()>>> m_keyed;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// How many workers the lane of long media work has: two, or half the processors where there are
// more than four. Each such run holds its worker for as long as FFmpeg or the encoder takes, so
// they take turns there and leave the pool's threads to the quick commands.
unsigned media_lane_size(unsigned processors = std::thread::hardware_concurrency());

}  // namespace melodane
