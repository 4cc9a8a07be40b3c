#pragma once

#include <cstddef>
#include <string>

namespace melodane {

// Readies bytes [from, to) of a text's reserved room (clamped to its capacity) for writing.
// Every 4 KB page of fresh memory otherwise costs a page fault at its first write, which on a
// virtual machine costs more than writing the page; asking the kernel for many pages in one call
// costs a fraction of that. The text's bytes and size are untouched.
void ready_room(const std::string& text, size_t from, size_t to);

// Readies the room of a text that grows far past its end, a step at a time. The steps grow with
// the text, from 64 KB up to `most` bytes, so that a short text readies little it never uses.
class RoomAhead {
  public:
    explicit RoomAhead(size_t most) : m_most(most) {}

    void before_writing(const std::string& text) {
        if (text.size() + step(text) / 2 > m_ready || text.data() != m_data) ready_more(text);
    }

  private:
    static constexpr size_t kLeast = size_t{64} << 10;

    size_t step(const std::string& text) const {
        return text.size() < kLeast ? kLeast : text.size() < m_most ? text.size() : m_most;
    }
    void ready_more(const std::string& text);

    size_t m_most;
    const char* m_data = nullptr;  // the buffer `m_ready` counts in
    size_t m_ready = 0;            // bytes from the text's start known to be ready
};

}  // namespace melodane
