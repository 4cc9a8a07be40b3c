#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace melodane {

// What a connection of the loopback server is doing, which decides whether a newcomer may take
// its place when every slot is held.
enum class ConnectionPhase {
    // Has not sent a whole head yet: since its accept, or idle between two requests. Such a
    // connection has proved nothing (no secret, no token has been read), so it may be dropped.
    Waiting,
    // Its request has passed the head check: its body is read, or it is being answered. A paused
    // video's answer stays here for as long as its player holds it.
    Busy,
    // Refused, or answered for the last time; only what the peer still sends is taken in.
    Closing,
};

// The server's connections and their phases. At most `max` are held at once; when all are held,
// the one that has waited longest for a head (or is closing) gives up its slot to a newcomer, so
// that peers that open connections and say nothing cannot keep a real request out, however many
// they open and however often they renew them.
class ConnectionTable {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ConnectionTable(size_t max) : m_max(max) {}

    // Takes a slot for a newly accepted socket, in the Waiting phase, and answers its id; nothing
    // when every slot is Busy. A connection that gives up its slot has its socket shut down, so
    // that its thread, waiting on it, wakes and leaves.
    std::optional<uint64_t> admit(int fd);

    // Moves the connection into a phase; false when it has already given up its slot, in which
    // case the connection must end without another step.
    bool enter(uint64_t id, ConnectionPhase phase);

    // Closes the connection's socket and frees its slot.
    void leave(uint64_t id);

  private:
    struct Slot {
        int fd = -1;
        ConnectionPhase phase = ConnectionPhase::Waiting;
        Clock::time_point since;
        bool dropped = false;
    };

    std::mutex m_mutex;
    std::map<uint64_t, Slot> m_slots;
    uint64_t m_next = 0;
    size_t m_held = 0;  // slots not dropped
    size_t m_max;
};

}  // namespace melodane
