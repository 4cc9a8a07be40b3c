#include "media/mp4/scratch_video.h"

#include "base/text.h"
#include "files/file_io.h"
#include "media/mp4/mp4_check.h"
#include "media/mp4/text_forms.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

namespace melodane {
namespace {

namespace fs = std::filesystem;

// A scratch file this old belongs to no live run: a run that goes a minute without writing is
// ended, so only a killed program leaves one behind.
constexpr std::chrono::hours kStaleAfter{24};

// The names create_scratch_file gives: ".melodane-" and sixteen lower-case hexadecimal digits.
bool is_scratch_name(std::string_view name) {
    constexpr std::string_view kPrefix = ".melodane-";
    if (name.size() != kPrefix.size() + 16 || !name.starts_with(kPrefix)) return false;
    for (const char c : name.substr(kPrefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes the regular files of the folder with a scratch name whose last change is more than a
// day old. Links and folders of that name stay; a failure only leaves the file.
void remove_stale_scratch_files(const fs::path& folder) {
    std::unique_ptr<DIR, DirCloser> dir{::opendir(folder.c_str())};
    if (!dir) return;
    const std::time_t now = std::time(nullptr);
    const auto stale_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(kStaleAfter).count();
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!is_scratch_name(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || now - info.st_mtime <= stale_seconds) {
            continue;
        }
        ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
}

// FFmpeg's lines for output errors after which it still ends with exit code 0.
std::optional<std::string> reported_output_error(std::string_view errors) {
    std::string_view rest = errors;
    while (!rest.empty()) {
        const size_t end = rest.find_first_of("\r\n");
        const std::string_view line = rest.substr(0, end);
        if (line.starts_with("Error writing trailer") || line.starts_with("Error closing file")) {
            return std::string(line);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace

Result<ScratchVideo> ScratchVideo::create(const fs::path& final_path) {
    if (has_nul(final_path.native())) return Error{"路径含有 NUL 字符"};
    std::error_code error;
    const fs::path absolute = fs::absolute(final_path, error);
    if (error) return Error{error.message()};
    const fs::path folder = absolute.parent_path();
    remove_stale_scratch_files(folder);
    fs::path scratch;
    Result<UniqueFd> fd = create_scratch_file(folder, scratch);
    if (!fd) return Error{fd.error()};
    return ScratchVideo(scratch.native(), final_path);
}

ScratchVideo::ScratchVideo(std::string path, fs::path final_path)
    : m_path(std::move(path)), m_final(std::move(final_path)) {}

ScratchVideo::ScratchVideo(ScratchVideo&& other) noexcept
    : m_path(std::exchange(other.m_path, std::string())), m_final(std::move(other.m_final)) {}

ScratchVideo::~ScratchVideo() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
}

std::optional<std::string> ScratchVideo::problem(std::string_view ffmpeg_errors) const {
    if (std::optional<std::string> line = reported_output_error(ffmpeg_errors)) return line;
    // Opened without following a link: only the file this program created is read back.
    UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return "视频文件无法读回: " + system_error_text(errno);
    if (std::optional<std::string> found = mp4_problem(fd.get())) {
        return "视频文件不完整: " + *found;
    }
    return std::nullopt;
}

Status ScratchVideo::take_final_name() {
    if (std::rename(m_path.c_str(), m_final.c_str()) != 0) return Error{system_error_text(errno)};
    m_path.clear();
    return success();
}

}  // namespace melodane
