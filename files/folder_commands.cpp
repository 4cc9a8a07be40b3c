/*
 * Answers the page's folder requests: making sure a folder exists, showing one in the file
 * manager, and listing one level of it. The first two turn the page's text into a path with
 * resolve_user_path, while the listing takes the text as it stands. For a listing, the filter text
 * is parsed first, list_folder then gathers folders and files in two separate arrays, each array
 * is sorted, and the files are appended to the folders. Nothing is kept between calls.
 */
#include "files/folder_commands.h"

#include "base/log.h"
#include "base/text.h"
#include "files/file_io.h"
#include "files/locations.h"
#include "platform/opener.h"

#include <sys/stat.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace melodane {
namespace {

// Text holding only blanks returns early, because npos would spoil the length computed below. "
// MP4 " has first = 1 and last = 3, so 3 characters are kept.
std::string trim_blanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

// The extension without its dot, lower-cased; "" without a dot or with only a leading one.
std::string extension_of(std::string_view name) {
    // The last dot decides: "a.tar.GZ" has it at 5 and gives "gz". "name." gives "" too, since
    // substr at the very end of a text is valid and empty.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return lower_ascii(std::string(name.substr(dot + 1)));
}

// The page's folder text and an entry's name, joined the way this platform writes paths.
std::string entry_path(std::string_view folder, std::string_view name) {
    // The slash is added only when missing, so "/music" and "/music/" both give "/music/a.mp3".
    std::string joined(folder);
    if (!joined.ends_with('/')) joined += '/';
    joined += name;
    return joined;
}

// Whole seconds since 1970, the fraction dropped; 0 for earlier times.
int64_t unix_seconds(const struct timespec& time) {
    return time.tv_sec < 0 ? 0 : time.tv_sec;
}

// Both groups start as arrays, so a folder without entries answers with an empty list rather than
// null.
struct Listing {
    Json folders = Json::array();
    Json files = Json::array();
};

// Each record needs a string under "name", which get_ref reads without copying; list_folder puts
// one in both kinds. Bytes are compared, so "B" (0x42) comes before "a" (0x61). Names that
// lossy_utf8 made equal keep the order in which the folder gave them.
void sort_by_name(Json& records) {
    std::stable_sort(records.begin(), records.end(), [](const Json& a, const Json& b) {
        return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
    });
}

Result<Listing> list_folder(const fs::path& folder, std::string_view folder_text,
                            const std::optional<std::vector<std::string>>& filter) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return Error{error.message()};
    Listing listing;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::directory_entry& entry = *it;
        // This name is for the page and for the filter. The lstat below uses the entry's native
        // path, so a file whose name is not UTF-8 is still found.
        const std::string name = lossy_utf8(entry.path().filename().native());
        std::error_code kind_error;
        // is_directory follows links, so a link to a folder is listed as a folder.
        const bool is_folder = entry.is_directory(kind_error);
        // A link whose target is gone reports no_such_file_or_directory and goes on to be listed
        // as a file; an entry with another error is left out.
        if (kind_error && kind_error != std::errc::no_such_file_or_directory) continue;
        if (is_folder) {
            listing.folders.push_back(
                {{"name", name}, {"path", entry_path(folder_text, name)}, {"type", "folder"}});
            continue;
        }
        const std::string ext = extension_of(name);
        // No filter lets each file through, but a filter that parsed to an empty list, as ","
        // does, lets none through. Folders were handled above and are not filtered.
        if (filter && std::find(filter->begin(), filter->end(), ext) == filter->end()) continue;
        // The entry's own record: for a link, the link itself rather than what it points to.
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        listing.files.push_back({{"ext", ext},
                                 {"modified", unix_seconds(info.st_mtim)},
                                 {"name", name},
                                 {"path", entry_path(folder_text, name)},
                                 {"size", static_cast<uint64_t>(info.st_size)},
                                 {"type", "file"}});
    }
    return listing;
}

}  // namespace

// Items are compared with extension_of, which drops the dot, so "mp3" matches a file and ".mp3"
// does not.
std::vector<std::string> parse_extension_list(std::string_view extensions) {
    std::vector<std::string> items;
    size_t start = 0;
    // After a trailing comma start equals the size, which gives one empty piece that is dropped.
    // For "MP3, wav" start runs 0, 4, 9, and 9 is past the size of 8, which ends the loop.
    while (start <= extensions.size()) {
        size_t comma = extensions.find(',', start);
        if (comma == std::string_view::npos) comma = extensions.size();
        std::string item = lower_ascii(trim_blanks(extensions.substr(start, comma - start)));
        if (!item.empty()) items.push_back(std::move(item));
        start = comma + 1;
    }
    return items;
}

ApiResponse check_path(const OptionalPathArgs& args, const AppHandle& app) {
    const std::optional<std::string>& path = args.path;
    if (!path || path->empty()) {
        return ApiResponse::ok_data(
            Json{{"exists", true}, {"path", path_text(default_save_dir(app.folders))}});
    }
    if (has_nul(*path)) return ApiResponse::failure("创建目录失败: 路径含有 NUL 字符");
    const fs::path folder = resolve_user_path(app.folders, *path);
    if (!path_exists(folder)) {
        if (auto made = create_folders(folder); !made) {
            return ApiResponse::failure("创建目录失败: " + made.error());
        }
    }
    // Existence is looked up again, so the answer tells what is there after the creation.
    return ApiResponse::ok_data(Json{{"exists", path_exists(folder)}, {"path", path_text(folder)}});
}

ApiResponse open_folder(const PathArgs& args, const AppHandle& app) {
    const std::string& path = args.path;
    platform::Opener* opener = app.opener;
    log_line("🔍 [OPEN_FOLDER] 打开文件夹: " + std::string(path));
    // resolve_user_path leaves the empty text to its caller; kept as an empty path, it fails the
    // existence check below.
    const fs::path resolved = path.empty() ? fs::path() : resolve_user_path(app.folders, path);
    log_line("🔍 [OPEN_FOLDER] 解析后的路径: " + quoted_path(resolved));
    if (!path_exists(resolved)) {
        log_line("❌ [OPEN_FOLDER] 文件夹不存在: " + quoted_path(resolved));
        return ApiResponse::failure("文件夹不存在");
    }
    log_line("✅ [OPEN_FOLDER] 文件夹存在，准备打开...");
    std::error_code error;
    // Links and relative parts are resolved so that the file manager gets an absolute path; if
    // that fails, the path is used as resolved.
    fs::path target = fs::canonical(resolved, error);
    if (error) target = resolved;
    // A file would be opened by its own program, which may run it; show its folder instead.
    if (!fs::is_directory(target, error) && target.has_parent_path()) {
        target = target.parent_path();
    }
    log_line("🔍 [OPEN_FOLDER] Windows 绝对路径: " + path_text(target));
    // A missing opener becomes an error too, so both failures are logged by the same branch; the
    // page gets ok in either case.
    Status started = opener ? opener->open(target.native()) : Status(Error{"没有可用的文件管理器"});
    if (started) {
        log_line("✅ [OPEN_FOLDER] 成功打开文件夹");
    } else {
        log_line("❌ [OPEN_FOLDER] 打开失败: " + started.error());
    }
    return ApiResponse::ok();
}

ApiResponse scan_dir(const ScanDirArgs& args) {
    const auto& [path, extensions] = args;
    log_line("🔍 [SCAN_DIR] 扫描目录: " + std::string(path));
    log_line("🔍 [SCAN_DIR] 扩展名过滤: " +
             (extensions ? quoted_text(*extensions) : std::string("None")));
    const fs::path folder{std::string(path)};
    if (!path_exists(folder)) return ApiResponse::failure("目录不存在");
    std::error_code error;
    if (!fs::is_directory(folder, error)) return ApiResponse::failure("路径不是目录");
    // An absent filter stays nullopt, which list_folder tells apart from an empty list.
    std::optional<std::vector<std::string>> filter;
    if (extensions) filter = parse_extension_list(*extensions);
    Result<Listing> listing = list_folder(folder, path, filter);
    if (!listing) return ApiResponse::failure("读取目录失败: " + listing.error());
    sort_by_name(listing->folders);
    sort_by_name(listing->files);
    Json items = std::move(listing->folders);
    for (Json& file : listing->files) items.push_back(std::move(file));
    log_line("✅ [SCAN_DIR] 找到 " + std::to_string(items.size()) + " 个项目");
    return ApiResponse::ok_data(Json{{"items", std::move(items)}, {"path", std::string(path)}});
}

}  // namespace melodane
