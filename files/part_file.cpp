#include "files/part_file.h"

#include "base/unique_fd.h"
#include "files/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace melodane {
namespace {

Error system_error(int error) {
    return Error{std::strerror(error)};
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return success();
}

// Offset 0 makes the part file afresh with O_EXCL, so that a link planted at its name is
// removed rather than written through; later parts open the existing file without following a
// link and append.
Result<UniqueFd> open_part(const std::filesystem::path& part, uint64_t offset) {
    if (offset == 0) {
        if (::unlink(part.c_str()) != 0 && errno != ENOENT) return system_error(errno);
        UniqueFd fd(
            ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid()) return system_error(errno);
        return fd;
    }
    UniqueFd fd(::open(part.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return Error{"没有从偏移 0 开始的分段文件"};
        return system_error(errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return system_error(errno);
    if (!S_ISREG(info.st_mode)) return Error{"分段文件不是普通文件"};
    if (static_cast<uint64_t>(info.st_size) != offset) {
        return Error{"分段偏移 " + std::to_string(offset) + " 与已写入的 " +
                     std::to_string(info.st_size) + " 字节不符"};
    }
    return fd;
}

}  // namespace

std::filesystem::path part_file_for(const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    std::string part = "." + name + ".part";
    // A name near the file system's limit leaves no room for what the part file adds; its part
    // file is named by the name's digest instead, so that every name a whole save takes, a save
    // in parts takes too.
    if (part.size() > NAME_MAX) part = "." + sha256_hex(name).substr(0, 32) + ".part";
    return target.parent_path() / part;
}

Result<uint64_t> write_file_part(const std::filesystem::path& target, uint64_t offset,
                                 uint64_t total, std::string_view bytes) {
    if (offset > total || bytes.size() > total - offset) {
        return Error{"分段超出总大小 " + std::to_string(total) + " 字节"};
    }
    // A name too long to be given fails before any part is sent, as a save in one piece would.
    if (target.filename().native().size() > NAME_MAX) return system_error(ENAMETOOLONG);
    const std::filesystem::path part = part_file_for(target);
    Result<UniqueFd> fd = open_part(part, offset);
    if (!fd) return Error{fd.error()};
    if (auto written = write_all(fd->get(), bytes); !written) return Error{written.error()};
    const uint64_t size = offset + bytes.size();
    if (size == total) {
        if (::fsync(fd->get()) != 0) return system_error(errno);
        *fd = UniqueFd();
        if (std::rename(part.c_str(), target.c_str()) != 0) {
            // The parts can never reach the name now; a new transfer starts from offset 0.
            const int error = errno;
            ::unlink(part.c_str());
            return system_error(error);
        }
    }
    return size;
}

}  // namespace melodane
