/*
 * Fills one record of media paths for a song folder by reading the directory once, without
 * descending into subfolders. Each entry is sorted by its lower-cased extension, and the first or
 * last match wins depending on the kind. A folder that cannot be opened gives a record with
 * nothing set.
 */
#include "media/mp4/scan_dir.h"

#include "base/text.h"
#include "media/mp4/media_io.h"
#include "media/mp4/text_forms.h"

#include <dirent.h>
#include <memory>

namespace melodane {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// An mp3 overwrites the audio slot while a wav only fills it when empty, so mp3 wins in either
// order: a.wav then b.mp3 ends with audio b.mp3 and wav a.wav. Cover, lyrics and ass keep the
// first entry met, and readdir promises no order.
void take(VideoFiles& files, const std::string& extension, const std::string& path) {
    if (extension == "mp3") {
        files.audio = path;
    } else if (extension == "wav") {
        files.wav = path;
        if (!files.audio) files.audio = path;
    } else if (extension == "jpg" || extension == "jpeg") {
        if (!files.cover) files.cover = path;
    } else if (extension == "lrc") {
        log_line("🎬 [ScanDir] 找到 LRC 文件: " + path);
        if (!files.lyrics) files.lyrics = path;
    } else if (extension == "ass") {
        if (!files.ass) files.ass = path;
    }
}

}  // namespace

VideoFiles scan_video_dir(const std::string& folder) {
    log_line("🎬 [ScanDir] 扫描目录: " + folder);
    VideoFiles files;
    if (std::unique_ptr<DIR, DirCloser> dir{::opendir(folder.c_str())}) {
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view raw_name = entry->d_name;
            if (raw_name == "." || raw_name == "..") continue;
            const std::optional<std::string> extension = lower_extension(raw_name);
            // Names without an extension, such as README or .hidden, stop here.
            if (!extension) continue;
            const std::string name = lossy_utf8(raw_name);
            log_line("🎬 [ScanDir] 文件: " + name + " (扩展名: " + *extension + ")");
            take(files, *extension, join_path(folder, name));
        }
    }
    log_line(std::string("🎬 [ScanDir] 结果: audio=") + (files.audio ? "true" : "false") +
             ", lyrics=" + (files.lyrics ? "true" : "false"));
    return files;
}

std::string debug_form(const VideoFiles& files) {
    return "VideoFiles { audio: " + optional_form(files.audio) +
           ", wav: " + optional_form(files.wav) + ", cover: " + optional_form(files.cover) +
           ", lyrics: " + optional_form(files.lyrics) + ", ass: " + optional_form(files.ass) + " }";
}

}  // namespace melodane
