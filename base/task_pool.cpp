/*
 * Worker threads share one queue under one mutex. An unkeyed task goes straight in; a keyed one
 * goes in only when its key is idle, and otherwise waits in that key's own list until end_turn()
 * moves it over. Tasks run with the mutex released, so they may post more work themselves.
 */
#include "base/task_pool.h"

namespace melodane {

TaskPool::TaskPool(unsigned workers) {
    // hardware_concurrency() may answer 0 when the count is unknown, so at least one worker is
    // started.
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    m_threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) m_threads.emplace_back([this] { run_worker(); });
}

// Waits for the queued tasks to finish. The program itself never destroys its pool: it ends
// without waiting for tasks still running.
TaskPool::~TaskPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) thread.join();
}

void TaskPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void TaskPool::post(std::string key, std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        // An entry marks its key as busy even while its list is empty, so a key's first task
        // leaves an empty list behind and is queued at once.
        auto [waiting, idle] = m_keyed.try_emplace(key);
        if (!idle) {
            waiting->second.push_back(std::move(task));
            return;
        }
        queue_turn(std::move(key), std::move(task));
    }
    m_wake.notify_one();
}

void TaskPool::queue_turn(std::string key, std::function<void()> task) {
    m_tasks.push_back([this, key = std::move(key), task = std::move(task)] {
        task();
        end_turn(key);
    });
}

void TaskPool::end_turn(const std::string& key) {
    {
        std::lock_guard lock(m_mutex);
        auto waiting = m_keyed.find(key);
        // With nobody waiting, erasing the entry makes the key idle again.
        if (waiting->second.empty()) {
            m_keyed.erase(waiting);
            return;
        }
        std::function<void()> next = std::move(waiting->second.front());
        waiting->second.pop_front();
        queue_turn(key, std::move(next));
    }
    m_wake.notify_one();
}

// Never below 2: 4 processors or an unknown count of 0 give 2, and 8 give 4.
unsigned media_lane_size(unsigned processors) {
    return processors > 4 ? processors / 2 : 2;
}

void TaskPool::run_worker() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // Stopping alone does not end a worker: it leaves only once the queue is empty.
            if (m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

}  // namespace melodane
