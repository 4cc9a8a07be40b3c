#include "media/mp4/song_folder_lock.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

namespace melodane {
namespace {

namespace fs = std::filesystem;

std::mutex g_mutex;
std::condition_variable g_released;
std::set<std::string> g_held;

// The canonical path when the folder exists; else the absolute path with "." and ".." resolved
// as far as the folders that exist allow, which is all a folder that is not there can be known by.
std::string folder_key(const std::string& folder) {
    std::error_code error;
    fs::path key = fs::weakly_canonical(fs::absolute(folder, error), error);
    if (error) key = fs::absolute(folder, error).lexically_normal();
    std::string text = key.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

SongFolderLock::SongFolderLock(const std::string& song_folder) : m_key(folder_key(song_folder)) {
    std::unique_lock lock(g_mutex);
    g_released.wait(lock, [&] { return !g_held.contains(m_key); });
    g_held.insert(m_key);
}

SongFolderLock::~SongFolderLock() {
    {
        std::lock_guard lock(g_mutex);
        g_held.erase(m_key);
    }
    g_released.notify_all();
}

}  // namespace melodane
