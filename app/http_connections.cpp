/*
 * Tracks connections under one mutex, handing out an id in admit that enter and leave then use.
 * Each successful enter restarts the slot's time, which admit compares to pick whom to drop. A
 * dropped entry stays in the map, uncounted, until leave closes its descriptor, so the map can
 * outgrow the limit.
 */
#include "app/http_connections.h"

#include <sys/socket.h>
#include <unistd.h>

namespace melodane {

std::optional<uint64_t> ConnectionTable::admit(int fd) {
    std::lock_guard lock(m_mutex);
    if (m_held >= m_max) {
        auto oldest = m_slots.end();
        for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
            const Slot& slot = it->second;
            if (slot.dropped || slot.phase == ConnectionPhase::Busy) continue;
            if (oldest == m_slots.end() || slot.since < oldest->second.since) oldest = it;
        }
        if (oldest == m_slots.end()) return std::nullopt;
        // The socket stays open until its own thread leaves, so that its descriptor cannot be
        // reused for another connection while the table still names it.
        oldest->second.dropped = true;
        --m_held;
        ::shutdown(oldest->second.fd, SHUT_RDWR);
    }
    const uint64_t id = m_next++;
    m_slots.emplace(id, Slot{fd, ConnectionPhase::Waiting, Clock::now(), false});
    ++m_held;
    return id;
}

bool ConnectionTable::enter(uint64_t id, ConnectionPhase phase) {
    std::lock_guard lock(m_mutex);
    // Throws for an id that leave has already erased, so leave must be a connection's last call.
    Slot& slot = m_slots.at(id);
    if (slot.dropped) return false;
    slot.phase = phase;
    slot.since = Clock::now();
    return true;
}

void ConnectionTable::leave(uint64_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_slots.find(id);
    if (it == m_slots.end()) return;
    // admit already took a dropped slot off the count; subtracting it again would admit too many,
    // or wrap the unsigned count below zero.
    if (!it->second.dropped) --m_held;
    ::close(it->second.fd);
    m_slots.erase(it);
}

}  // namespace melodane
