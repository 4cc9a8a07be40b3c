#include "base/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

// Linux 5.14; older kernels answer EINVAL, and the pages then fault in one by one as before.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace melodane {

// A room of a few pages is not worth a system call.
constexpr size_t kLeastRoom = size_t{16} << 10;

void ready_room(const std::string& text, size_t from, size_t to) {
    to = std::min(to, text.capacity());
    if (to <= from || to - from < kLeastRoom) return;
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(text.data());
    // Whole pages only: the first may hold bytes already written, which readying leaves as
    // they are; a page the room ends within is left to fault in.
    const uintptr_t begin = (start + from) / page * page;
    const uintptr_t end = (start + to) / page * page;
    if (end > begin) {
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
}

void RoomAhead::ready_more(const std::string& text) {
    if (text.data() != m_data) {
        m_data = text.data();
        m_ready = 0;
    }
    const size_t from = std::max(m_ready, text.size());
    const size_t to = std::min(text.capacity(), text.size() + step(text));
    ready_room(text, from, to);
    m_ready = std::max(m_ready, to);
}

}  // namespace melodane
