#pragma once

#include <cstddef>
#include <string>

namespace melodane {

// Readies bytes [from, to) of a text's reserved room (clamped to its capacity) for writing.
// Every 4 KB page of fresh memory otherwise costs a page fault at its first write, which on a
// virtual machine costs more than writing the page; asking the kernel for many pages in one call
// costs a fraction of that. The text's bytes and size are untouched.
void ready_room(const std::string& text, size_t from, size_t to);

// Readies the room of a text that grows far past its end, a step at a time.
class RoomAhead {
  public:
    // Each call readies at least `step` bytes beyond the text's end, within its capacity.
    explicit RoomAhead(size_t step) : m_step(step) {}

    void before_writing(const std::string& text) {
        if (text.size() + m_step / 2 > m_ready || text.data() != m_data) ready_more(text);
    }

  private:
    void ready_more(const std::string& text);

    size_t m_step;
    const char* m_data = nullptr;  // the buffer `m_ready` counts in
    size_t m_ready = 0;            // bytes from the text's start known to be ready
};

}  // namespace melodane
