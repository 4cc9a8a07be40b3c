/*
 * Builds the karaoke subtitle text from the timed words, then makes sure the target can be written
 * and stores it. The text is made in memory first, so the disk is touched only once it is
 * complete. Each failure ends the call with a message.
 */
#include "media/video/ass_timing.h"

#include "media/mp4/media_io.h"
#include "media/mp4/text_forms.h"
#include "media/video/subtitle.h"

#include <unistd.h>
#include <cerrno>

namespace melodane {
namespace {

void log(std::string_view text) {
    log_line("🎬 [MP4] " + std::string(text));
}

}  // namespace

Result<std::string> generate_ass_from_timing_impl(const std::string& folder,
                                                  std::span<const AlignedWord> words) {
    log("生成 ASS 字幕");
    log("输入目录: " + folder);
    const std::string document = ass_from_aligned_words(words);
    const std::string path = join_path(folder, "lyrics.ass");
    log("ASS 文件路径: " + path);
    log(std::string("ASS 文件是否存在: ") + (path_exists(path) ? "true" : "false"));
    if (!path_exists(folder)) return Error{"目录不存在: " + folder};
    // A folder under the file's name would block the write, so it has to go first; if it cannot be
    // removed, the call ends here and nothing is written.
    if (is_folder(path)) {
        log("发现同名目录，尝试删除");
        // rmdir removes only an empty folder; nothing inside is ever deleted.
        if (::rmdir(path.c_str()) != 0) {
            return Error{"删除同名目录失败: " + system_error_text(errno)};
        }
    }
    if (Status written = write_file_bytes(path, document); !written) {
        log("写入 ASS 失败: " + written.error());
        return Error{"写入 ASS 失败: " + written.error()};
    }
    log("ASS 字幕已生成: " + path);
    return path;
}

}  // namespace melodane
