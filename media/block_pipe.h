#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace melodane {

// Hands blocks of work from one thread to another in order. At most `depth` blocks wait at a
// time, so a fast producer waits for a slow consumer instead of filling memory, and the consumer
// hands used blocks back so that their buffers are filled again instead of allocated afresh.
// A producer that found the pipe full is woken only once it has drained to a quarter: it then
// fills it in one go, instead of waking for every block, which on a busy machine costs a wait
// for a processor each time.
template <typename Block>
class BlockPipe {
  public:
    explicit BlockPipe(size_t depth) : m_depth(depth) {}

    // A used block to fill again, or a new one.
    Block take_empty() {
        std::lock_guard lock(m_mutex);
        if (m_spare.empty()) return Block{};
        Block block = std::move(m_spare.back());
        m_spare.pop_back();
        return block;
    }

    // Waits while the pipe is full.
    void send(Block block) {
        std::unique_lock lock(m_mutex);
        if (m_waiting.size() >= m_depth) {
            m_room.wait(lock, [this] { return m_waiting.size() <= m_depth / 4; });
        }
        m_waiting.push_back(std::move(block));
        m_ready.notify_one();
    }

    // No more blocks follow.
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_ready.notify_one();
    }

    // The next block, or nothing once the pipe is closed and empty.
    std::optional<Block> receive() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_waiting.empty() || m_closed; });
        if (m_waiting.empty()) return std::nullopt;
        Block block = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (m_waiting.size() <= m_depth / 4) m_room.notify_one();
        return block;
    }

    void give_back(Block block) {
        std::lock_guard lock(m_mutex);
        m_spare.push_back(std::move(block));
    }

  private:
    const size_t m_depth;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::deque<Block> m_waiting;
    std::vector<Block> m_spare;
    bool m_closed = false;
};

}  // namespace melodane
