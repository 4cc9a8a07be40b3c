#include "media/mp4/frames.h"

#include "base/base64.h"
#include "base/text.h"
#include "media/mp4/media_io.h"
#include "media/mp4/song_folder_lock.h"
#include "media/mp4/text_forms.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace melodane {
namespace {

constexpr std::string_view kTag = "🎬 [SaveFrames] ";

void log(std::string_view text) {
    log_line(std::string(kTag) + std::string(text));
}

std::string frame_name(uint64_t index) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "frame_%05llu.jpg",
                  static_cast<unsigned long long>(index));
    return buffer;
}

// Where the base64 text begins; the picture type is told by the decoded bytes alone.
std::string_view payload(std::string_view frame) {
    constexpr std::string_view kPng = "data:image/png;base64,";
    constexpr std::string_view kJpeg = "data:image/jpeg;base64,";
    if (frame.starts_with(kPng)) return frame.substr(kPng.size());
    if (frame.starts_with(kJpeg)) return frame.substr(kJpeg.size());
    if (frame.starts_with("iVBOR") || frame.starts_with("/9j/")) return frame;
    const size_t comma = frame.rfind(',');
    return comma == std::string_view::npos ? frame : frame.substr(comma + 1);
}

const char* picture_type(std::string_view bytes) {
    if (bytes.size() < 11) return nullptr;
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xD8) return "JPEG";
    if (b0 == 0x89 && b1 == 0x50) return "PNG";
    return nullptr;
}

std::string first_four_bytes(std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i < 4; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X",
                      i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0U);
        if (i > 0) out += ' ';
        out += hex;
    }
    return out;
}

std::optional<std::string> ensure_folder(const std::string& folder) {
    // The system would cut the path at the NUL and make a folder that the page never named.
    if (has_nul(folder)) return "路径含有 NUL 字符";
    if (path_exists(folder)) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return error.message();
    return std::nullopt;
}

// "frame_", one or more digits, ".jpg": the names this store gives, however many digits.
bool is_stored_frame_name(std::string_view name) {
    if (name.size() <= 10 || !name.starts_with("frame_") || !name.ends_with(".jpg")) return false;
    return name.substr(6, name.size() - 10).find_first_not_of("0123456789") == std::string::npos;
}

// Removes the frames an earlier export left, so that a video holds only its own export's frames:
// the regular files with a frame's name. Other entries, folders and links included, stay. Answers
// how many went.
size_t clear_old_frames(const std::string& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    size_t removed = 0;
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code type_error;
        if (!is_stored_frame_name(it->path().filename().native()) ||
            !it->is_regular_file(type_error) || it->is_symlink(type_error)) {
            continue;
        }
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

void log_entry_count(const std::string& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return;
    size_t count = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        ++count;
    }
    log("目录中总文件数: " + std::to_string(count));
}

}  // namespace

std::string frames_folder(const std::string& song_folder) {
    return join_path(song_folder, "frames");
}

SaveFramesResult save_video_frames_impl(const std::string& song_folder, uint64_t batch_index,
                                        const std::vector<std::string>& frames) {
    const std::string batch = std::to_string(batch_index);
    log("批次 " + batch + ": 收到 " + std::to_string(frames.size()) + " 帧");
    const std::string folder = frames_folder(song_folder);
    // A composition of the song still reading the frames ends first; once it succeeds it has
    // removed the folder, which is then made anew for this batch.
    const SongFolderLock hold(song_folder);
    if (const std::optional<std::string> error = ensure_folder(folder)) {
        log("创建帧目录失败: " + *error);
        return {"创建帧目录失败: " + *error, 0};
    }
    log("帧目录: " + quoted_text(folder));
    if (batch_index == 0) {
        if (const size_t removed = clear_old_frames(folder); removed > 0) {
            log("清除旧帧: " + std::to_string(removed) + " 个");
        }
    }

    uint64_t saved = 0;
    for (size_t p = 0; p < frames.size(); ++p) {
        const uint64_t index = batch_index * 100 + p;
        const std::string name = frame_name(index);
        Result<std::string> bytes = base64_decode(payload(frames[p]));
        if (!bytes) {
            log("Base64 解码失败, 帧 " + std::to_string(index));
            continue;
        }
        const char* type = picture_type(*bytes);
        if (type == nullptr) {
            log("帧 " + std::to_string(index) + " 数据无效, 前4字节: " + first_four_bytes(*bytes));
            continue;
        }
        if (Status written = write_file_bytes(join_path(folder, name), *bytes); !written) {
            log("写入帧失败: " + written.error());
            continue;
        }
        ++saved;
        if (saved == 1 || saved == 2 || saved == frames.size()) {
            log("保存帧: " + name + ", 大小: " + std::to_string(bytes->size()) +
                " bytes, 类型: " + type);
        }
    }
    log("批次 " + batch + " 完成，保存 " + std::to_string(saved) + " / " +
        std::to_string(frames.size()) + " 帧");
    log_entry_count(folder);
    return {"ok", saved};
}

}  // namespace melodane
