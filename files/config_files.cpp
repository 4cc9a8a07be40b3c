/*
 * Fills the user's configuration folder by two routes: from files embedded in the program at the
 * first run, and from a folder on disk when a reset is asked for. The marker file steers both,
 * since its presence in the user's folder stops the first-run copy and its presence in a candidate
 * folder makes that candidate a valid source for a reset. The first-run route depends on the sort
 * order, which puts the marker at the end. The reset route carries a tally and a set of open
 * folders down its recursion.
 */
#include "files/config_files.h"

#include "base/embedded_files.h"
#include "base/log.h"
#include "files/file_io.h"
#include "files/locations.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace melodane {
namespace {

constexpr std::string_view kConfigKeyPrefix = "/config/";
constexpr std::string_view kFirstRunMarker = "llm.json";

// Writing order within the tree: at the first level where two names differ, a file comes before
// a folder and otherwise the names decide; the marker file comes after everything else.
bool writes_before(const DefaultConfigFile& a, const DefaultConfigFile& b) {
    // The whole relative name is compared, so a file called llm.json inside a sub-folder is sorted
    // like any other.
    const bool a_marker = a.name == kFirstRunMarker, b_marker = b.name == kFirstRunMarker;
    if (a_marker != b_marker) return b_marker;
    const fs::path pa(a.name), pb(b.name);
    const std::vector<fs::path> ca(pa.begin(), pa.end()), cb(pb.begin(), pb.end());
    // "b.json" comes before "a/x.json", because at the first level one is a file and the other a
    // folder. "i18n/en.json" and "i18n/zh.json" tie at "i18n", and the second level decides.
    for (size_t i = 0; i < ca.size() && i < cb.size(); ++i) {
        const bool a_file = i + 1 == ca.size(), b_file = i + 1 == cb.size();
        if (a_file != b_file) return a_file;
        if (ca[i] != cb[i]) return ca[i].native() < cb[i].native();
    }
    // Equal names must compare as false both ways, since the sort needs a strict ordering.
    return false;
}

// `success` and `files` grow together. `files` holds bare file names without their folders, so the
// same name may appear more than once.
struct CopyTally {
    int32_t success = 0;
    int32_t fail = 0;
    std::vector<std::string> files;
};

// The identity of a folder, so that a link back to a folder being copied is noticed.
using FolderId = std::pair<dev_t, ino_t>;

// stat follows links, so a link yields the identity of the folder it points to; that is what lets
// a loop be recognised under another name.
std::optional<FolderId> folder_id(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
    return FolderId{info.st_dev, info.st_ino};
}

// Replaces an existing target. A failure is counted and logged but not returned, so one bad file
// does not stop the rest of the copy.
void copy_file_entry(const fs::path& source, const fs::path& target, const std::string& name,
                     CopyTally& tally) {
    std::error_code error;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error) {
        ++tally.fail;
        log_line("❌ [RESET_CONFIG] 复制失败: " + quoted_path(source) +
                 ", 错误: " + error.message());
        return;
    }
    ++tally.success;
    tally.files.push_back(name);
    log_line("✅ [RESET_CONFIG] 复制成功: " + quoted_path(source));
}

// Copies a folder on disk into the target, following links. `open` holds the folders on the way
// down from the source, so that a link that leads back into one of them is skipped instead of
// being followed for ever.
void copy_dir_recursive(const fs::path& source, const fs::path& target, CopyTally& tally,
                        std::set<FolderId>& open) {
    // Opening and advancing both report through `error` instead of throwing, and the loop checks
    // it before it touches the iterator.
    std::error_code error;
    fs::directory_iterator it(source, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().native();
        const fs::path from = source / name, to = target / name;
        std::error_code kind_error;
        // This check follows links too. A dangling link is not a directory, so it goes to the file
        // copy, which fails and is counted there.
        if (!fs::is_directory(from, kind_error)) {
            copy_file_entry(from, to, name, tally);
            continue;
        }
        const auto id = folder_id(from);
        if (!id || open.contains(*id)) {
            log_line("⚠️ [RESET_CONFIG] 跳过循环链接: " + quoted_path(from));
            continue;
        }
        if (!create_folders(to)) continue;
        open.insert(*id);
        copy_dir_recursive(from, to, tally, open);
        // Only the folders on the current way down stay in the set. Two sibling links to the same
        // folder are therefore both copied, while a link to a parent is skipped.
        open.erase(*id);
    }
}

}  // namespace

// Picks the embedded entries by key prefix and cuts the prefix off, so "/config/i18n/en.json"
// becomes "i18n/en.json". An entry whose bytes cannot be read is left out.
std::vector<DefaultConfigFile> default_config_files() {
    std::vector<DefaultConfigFile> files;
    for (const EmbeddedEntry& entry : embedded_table()) {
        if (!entry.key.starts_with(kConfigKeyPrefix)) continue;
        auto bytes = read_embedded(entry.key);
        if (!bytes) continue;
        files.push_back(
            {std::string(entry.key.substr(kConfigKeyPrefix.size())), std::move(*bytes)});
    }
    std::stable_sort(files.begin(), files.end(), writes_before);
    return files;
}

// Only the marker is looked at, not the other files. When it is missing, each default file is
// written again and replaces a file of the same name that is already there.
void init_config_files(const UserFolders& folders) {
    const fs::path folder = config_dir_path(folders);
    if (path_exists(folder / kFirstRunMarker)) {
        log_line("✅ 配置文件已存在，跳过复制");
        return;
    }
    log_line("🔧 首次运行，正在初始化配置文件...");
    if (!create_folders(folder)) {
        log_line("❌ 无法创建配置目录");
        return;
    }
    int count = 0;
    for (const DefaultConfigFile& file : default_config_files()) {
        const fs::path relative(file.name);
        // For "i18n/en.json" this is the i18n sub-folder; for a top-level file the parent path is
        // empty and the target stays the configuration folder.
        const fs::path target_folder = folder / relative.parent_path();
        // A folder that cannot be made shows up as the failed writes of its files.
        (void)create_folders(target_folder);
        const std::string name = relative.filename().native();
        if (auto written = write_file_bytes(target_folder / name, file.bytes); !written) {
            log_line("❌ 写入文件失败: " + quoted_path(name) + " - " + written.error());
            continue;
        }
        ++count;
        log_line("  ✅ 提取: " + quoted_path(name));
    }
    log_line("✅ 配置文件初始化完成，共 " + std::to_string(count) + " 个文件");
}

// For "/opt/app/bin" the candidates are "/opt/app/bin/_up_/config", "/opt/app/bin/config",
// "/opt/app/_up_/config" and "/opt/app/config". Where a parent does not exist, the candidate is an
// empty path, which the caller passes over.
std::vector<fs::path> reset_source_candidates(const fs::path& program_dir) {
    // The parent of a path that has one; an empty path (which never exists) at the root.
    auto up = [](const fs::path& p) {
        // The root is its own parent, so the comparison stops the climb there instead of returning
        // the root again.
        return (p.empty() || p == p.parent_path()) ? fs::path() : p.parent_path();
    };
    auto within = [](const fs::path& base, std::initializer_list<std::string_view> names) {
        if (base.empty()) return fs::path();
        fs::path joined = base;
        for (std::string_view name : names) joined /= name;
        return joined;
    };
    if (program_dir.native().find("target") != std::string::npos) {
        // Three steps up from "/work/app/target/release" lead to "/work", which makes the single
        // candidate "/work/src/config".
        return {within(up(up(up(program_dir))), {"src", "config"})};
    }
    const fs::path parent = up(program_dir);
    return {within(program_dir, {"_up_", "config"}), within(program_dir, {"config"}),
            within(parent, {"_up_", "config"}), within(parent, {"config"})};
}

// Copies over the user's folder without clearing it first, so files that exist only there survive.
// Failure is answered when no program folder, source or target folder can be had; once copying
// starts the answer is ok, and the caller must read `fail` to learn of files that were not copied.
ApiResponse reset_config(const AppHandle& app) {
    log_line("🔄 [RESET_CONFIG] 开始重置配置...");
    const fs::path target = config_dir_path(app.folders);
    log_line("📁 [RESET_CONFIG] 目标配置目录: " + quoted_path(target));
    Result<fs::path> program_dir = program_dir_path();
    if (!program_dir) return ApiResponse::failure("无法获取资源目录: " + program_dir.error());
    log_line("📁 [RESET_CONFIG] 资源目录: " + quoted_path(*program_dir));

    const std::vector<fs::path> candidates = reset_source_candidates(*program_dir);
    std::optional<fs::path> source;
    // The first candidate that holds the marker wins, so the order of the list is the order of
    // preference.
    for (const fs::path& candidate : candidates) {
        log_line("🔍 [RESET_CONFIG] 尝试源目录: " + quoted_path(candidate));
        if (!candidate.empty() && path_exists(candidate) &&
            path_exists(candidate / kFirstRunMarker)) {
            source = candidate;
            break;
        }
    }
    if (!source) {
        std::string tried = "[";
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (i > 0) tried += ", ";
            tried += quoted_path(candidates[i]);
        }
        return ApiResponse::failure("未找到有效的配置文件源目录，尝试的路径: " + tried + "]");
    }
    log_line("✅ [RESET_CONFIG] 找到有效源目录: " + quoted_path(*source));
    if (auto made = create_folders(target); !made) {
        return ApiResponse::failure("创建配置目录失败: " + made.error());
    }
    CopyTally tally;
    std::set<FolderId> open;
    // The source itself counts as open from the start, so a link directly inside it that points
    // back to it is caught at once.
    if (auto id = folder_id(*source)) open.insert(*id);
    copy_dir_recursive(*source, target, tally, open);
    log_line("✅ [RESET_CONFIG] 重置完成: 成功 " + std::to_string(tally.success) + ", 失败 " +
             std::to_string(tally.fail));
    return ApiResponse::ok_data(Json{{"fail", tally.fail},
                                     {"files", tally.files},
                                     {"source", path_text(*source)},
                                     {"success", tally.success},
                                     {"target", path_text(target)}});
}

}  // namespace melodane
