/*
 * Reads and writes whole files and reports failures as Result or Status values carrying the
 * system's message. Reading is built in layers: open and check the kind of file, check the size,
 * read the bytes, then check for UTF-8, each layer passing on the error of the one below. Writing
 * goes to a scratch file in the target's folder, which is then renamed into place. Small helpers
 * for paths, names and JSON text follow.
 */
#include "files/file_io.h"

#include "base/text.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

namespace melodane {

Result<OpenedFile> open_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return Error{system_error_text(errno)};
    struct stat info {};
    // The open descriptor is examined rather than the path, so the checks hold for the very file
    // that will be read, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) return Error{system_error_text(errno)};
    // Opening a folder for reading succeeds on its own, so the error has to be given here.
    if (S_ISDIR(info.st_mode)) return Error{system_error_text(EISDIR)};
    if (!S_ISREG(info.st_mode)) return Error{"Not a regular file"};
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Non-blocking mode was wanted only for the open; the caller gets an ordinary blocking
    // descriptor.
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return OpenedFile{std::move(fd), info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0};
}

Result<OpenedFile> open_bounded_file(const std::filesystem::path& path) {
    Result<OpenedFile> file = open_regular_file(path);
    if (!file) return file;
    // A file of exactly kMaxReadBytes is still accepted. The check comes before read_file_bytes
    // reserves memory for the contents.
    if (file->size > kMaxReadBytes) {
        return Error{"File too large: more than " + std::to_string(kMaxReadBytes) + " bytes"};
    }
    return file;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    Result<OpenedFile> file = open_bounded_file(path);
    if (!file) return Error{file.error()};
    // A file that grows while it is read is taken as it was when opened.
    std::string bytes(file->size, '\0');
    // One read may return less than was asked for, so reading goes on from `done`. An interrupted
    // call is repeated, and an early end means the file has shrunk; the resize below then cuts off
    // the unused zero bytes.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file->fd.get(), bytes.data() + done, bytes.size() - done);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{system_error_text(errno)};
        }
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return bytes;
    if (!is_valid_utf8(*bytes)) return Error{"stream did not contain valid UTF-8"};
    return bytes;
}

namespace {

// A name for a scratch file that no one can foresee, so that nothing can be planted there first.
std::string scratch_name() {
    // Each thread has its own generator, so no lock is needed.
    thread_local std::mt19937_64 random{std::random_device{}()};
    // The prefix takes 10 characters, the number 16 and the closing NUL 1, which makes 27 of the
    // 32 bytes.
    char name[32];
    std::snprintf(name, sizeof name, ".melodane-%016llx",
                  static_cast<unsigned long long>(random()));
    return name;
}

// Creates a fresh file in the folder and names it in `scratch`; O_EXCL refuses any name that
// exists, a link included.
Result<UniqueFd> create_scratch(const std::filesystem::path& folder,
                                std::filesystem::path& scratch) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        scratch = folder / scratch_name();
        UniqueFd fd(
            ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.get() >= 0) return fd;
        // Only a name already in use is worth another try; a missing folder or a refused
        // permission would fail the same way each time.
        if (errno != EEXIST) return Error{system_error_text(errno)};
    }
    return Error{system_error_text(EEXIST)};
}

// The system may take only part of the bytes: if it accepts 4 of 10, the remaining 6 go into the
// next call.
Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{system_error_text(errno)};
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return success();
}

}  // namespace

// On success the file exists under the name in `scratch`, and renaming or removing it is left to
// the caller.
Result<UniqueFd> create_scratch_file(const std::filesystem::path& folder,
                                     std::filesystem::path& scratch) {
    return create_scratch(folder, scratch);
}

Status write_all_bytes(int fd, std::string_view bytes) {
    return write_all(fd, bytes);
}

// Whoever opens `path` finds either the old contents or the new, not a half-written file. The
// folder must already exist. Since the rename replaces the directory entry, a link at `path` is
// itself replaced and its target stays untouched.
Status write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    // The scratch file lies in the target's own folder because rename cannot move a file between
    // file systems. A bare file name has no parent, hence ".".
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::filesystem::path scratch;
    Result<UniqueFd> fd = create_scratch(folder, scratch);
    if (!fd) return Error{fd.error()};
    Status written = write_all(fd->get(), bytes);
    *fd = UniqueFd();
    if (written && std::rename(scratch.c_str(), path.c_str()) != 0) {
        written = Error{system_error_text(errno)};
    }
    // Reached with an error from either the write or the rename; in both cases the scratch file is
    // still there and would be left behind.
    if (!written) ::unlink(scratch.c_str());
    return written;
}

// A folder that already exists counts as success, so callers need not check first.
Status create_folders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Error{error.message()};
    return success();
}

Result<std::string> write_pretty(const Json& value) {
    try {
        // Strict handling throws on a string that is not valid UTF-8, and the catch turns that
        // into an Error. Non-ASCII characters are written as they are, not escaped.
        return value.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return Error{e.what()};
    }
}

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

bool path_exists(const std::filesystem::path& path) {
    // System calls stop at the first NUL, so without this test a shorter path than the one given
    // would be looked up.
    if (has_nul(path.native())) return false;
    std::error_code error;
    // A failed lookup, such as a folder that may not be searched, counts as not existing.
    return std::filesystem::exists(path, error);
}

// Changes only A to Z, whatever the locale; the bytes of multi-byte UTF-8 characters pass through
// untouched.
std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// An empty result means the name is acceptable. "a/b" and ".." are refused, while "..a" passes,
// since only the exact dot names are special.
std::optional<std::string> file_name_problem(std::string_view name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string_view::npos || has_nul(name)) {
        return "文件名不合法: " + quoted_text(name);
    }
    return std::nullopt;
}

}  // namespace melodane
