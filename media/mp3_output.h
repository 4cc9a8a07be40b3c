#pragma once

#include "base/result.h"
#include "base/unique_fd.h"

#include <optional>
#include <span>
#include <string>

namespace melodane {

// Where a streamed MP3 goes while it is written: a scratch file that is renamed over the
// destination once the whole conversion has succeeded, and removed otherwise. Replacing the input
// writes to its fixed scratch name; any other destination to a fresh file in its folder. The
// failures read as those of writing the whole file at once.
class OutputFile {
  public:
    OutputFile(std::string destination, bool replaces_input)
        : m_destination(std::move(destination)), m_replaces_input(replaces_input) {}
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends the bytes; after the first failure the file takes nothing more, and the failure
    // stays for store() to report.
    void write(std::span<const unsigned char> bytes);

    // Puts the written file in place; the error is the full message.
    Status store();

    // Removes what was written.
    void discard();

  private:
    bool open();

    std::string m_destination;
    bool m_replaces_input;
    std::string m_scratch;
    UniqueFd m_fd;
    std::optional<std::string> m_error;
};

}  // namespace melodane
