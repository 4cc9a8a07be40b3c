#include "files/file_io.h"

#include "base/unique_fd.h"

#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace melodane {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

}  // namespace

void log_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Error{system_error_text(errno)};
    std::string bytes;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
        bytes.reserve(static_cast<size_t>(info.st_size));
    }
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{system_error_text(errno)};
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return bytes;
    if (!is_valid_utf8(*bytes)) return Error{"stream did not contain valid UTF-8"};
    return bytes;
}

Status write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return Error{system_error_text(errno)};
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{system_error_text(errno)};
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return success();
}

Status create_folders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Error{error.message()};
    return success();
}

Result<std::string> write_pretty(const Json& value) {
    try {
        return value.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return Error{e.what()};
    }
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool path_exists(const std::filesystem::path& path) {
    if (has_nul(path.native())) return false;
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

std::optional<std::string> file_name_problem(std::string_view name) {
    if (name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos ||
        has_nul(name)) {
        return "文件名不合法: " + quoted_text(name);
    }
    return std::nullopt;
}

}  // namespace melodane
