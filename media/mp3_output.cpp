/*
 * Streams encoded bytes into a scratch file and renames it over the destination at the end. The
 * first write opens the scratch file, and later ones append through the same descriptor. The first
 * open or write error is kept in m_error, which turns further writes into no-ops until store()
 * reports it.
 */
#include "media/mp3_output.h"

#include "base/text.h"
#include "files/file_io.h"
#include "media/mp3_encoder.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace melodane {

void OutputFile::write(std::span<const unsigned char> bytes) {
    if (m_error || !open()) return;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = write_all_bytes(m_fd.get(), text); !written) {
        m_error = written.error();
    }
}

Status OutputFile::store() {
    // With no earlier write, this creates the scratch file, so storing zero bytes still yields an
    // empty file.
    if (!m_error) open();
    if (m_error) {
        discard();
        return Error{"保存文件失败: " + *m_error};
    }
    if (::close(m_fd.release()) != 0 && m_replaces_input) {
        m_error = system_error_text(errno);
        discard();
        return Error{"保存文件失败: " + *m_error};
    }
    if (std::rename(m_scratch.c_str(), m_destination.c_str()) != 0) {
        // discard() calls unlink, which can overwrite errno, so the rename's error is saved first.
        const int error = errno;
        discard();
        return Error{(m_replaces_input ? "重命名文件失败: " : "保存文件失败: ") +
                     system_error_text(error)};
    }
    // The scratch name now belongs to no file of this object; clearing it keeps the destructor
    // from unlinking that path.
    m_scratch.clear();
    return success();
}

void OutputFile::discard() {
    m_fd = UniqueFd();
    if (!m_scratch.empty()) ::unlink(m_scratch.c_str());
    m_scratch.clear();
}

// The scratch file is made with the first bytes, so that a conversion that fails before encoding
// anything never touches the folder.
bool OutputFile::open() {
    if (m_fd.valid()) return true;
    if (m_replaces_input) {
        m_scratch = in_place_scratch_path(m_destination);
        m_fd = UniqueFd(::open(m_scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!m_fd.valid()) m_error = system_error_text(errno);
    } else {
        const std::filesystem::path target(m_destination);
        std::filesystem::path scratch;
        // The scratch file shares the destination's folder, so the rename stays within one
        // directory; a bare "a.mp3" has no parent and uses ".".
        auto fd = create_scratch_file(
            target.has_parent_path() ? target.parent_path() : std::filesystem::path("."), scratch);
        if (fd) {
            m_fd = std::move(*fd);
            m_scratch = scratch.string();
        } else {
            m_error = fd.error();
        }
    }
    return m_fd.valid();
}

}  // namespace melodane
