/*
 * Writes what the save commands are given to files on disk: decoded base64, plain text or
 * formatted JSON. data_save, text_save and json_save refuse a bad file name, choose the folder and
 * then hand over to SaveRun::write, which creates the folder, asks for the bytes and writes them
 * in one go. data_save_part instead writes one piece per call and keeps nothing in memory between
 * calls, so the call with offset 0 must come first, as it alone creates the folder.
 */
#include "files/save_commands.h"

#include "base/base64.h"
#include "base/log.h"
#include "base/text.h"
#include "files/file_io.h"
#include "files/locations.h"
#include "files/part_file.h"

#include <string>

namespace fs = std::filesystem;

namespace melodane {
namespace {

// The steps that the three save commands share once they know their folder and bytes.
class SaveRun {
  public:
    // Keeps a view of the tag, not a copy, so the tag must outlive the run; the commands pass
    // string literals.
    explicit SaveRun(std::string_view tag) : m_tag(tag) {}

    void log(std::string_view mark, std::string_view text) const {
        log_line(std::string(mark) + " " + std::string(m_tag) + " " + std::string(text));
    }

    // Logs the failure and answers with the same text, so a caller's message can be found in the
    // log word for word.
    ApiResponse fail(std::string_view what, const std::string& message) const {
        log("❌", std::string(what) + ": " + message);
        return ApiResponse::failure(std::string(what) + ": " + message);
    }

    // Creates the folder and writes the file; `content` is called only once the folder exists,
    // so that a formatting failure is reported after the folder and path lines.
    template <typename Content>
    ApiResponse write(const fs::path& folder, std::string_view file_name, Content content) const {
        log("🔍", "保存目录: " + quoted_path(folder));
        // System calls that take C strings stop at a NUL, so a folder with one inside would be
        // created under a shortened name.
        if (has_nul(folder.native())) return fail("创建目录失败", "路径含有 NUL 字符");
        if (auto made = create_folders(folder); !made) return fail("创建目录失败", made.error());
        const fs::path file = folder / std::string(file_name);
        log("🔍", "完整路径: " + quoted_path(file));
        Result<std::string> bytes = content();
        // The folder already exists here, so a failure leaves it behind without the file.
        if (!bytes) return bytes_failure(bytes.error());
        if (auto written = write_file_bytes(file, *bytes); !written) {
            return fail("写入文件失败", written.error());
        }
        log("✅", "保存成功: " + quoted_path(file));
        return ApiResponse::ok_data(Json{{"path", path_text(file)}});
    }

    // The file name is checked before anything is created, so that a refused name loses nothing.
    std::optional<ApiResponse> refuse_file_name(std::string_view file_name) const {
        // An empty optional means that the name is accepted and the command goes on.
        if (auto problem = file_name_problem(file_name)) return fail("写入文件失败", *problem);
        return std::nullopt;
    }

  private:
    // The wording names JSON because json_save alone passes a `content` that can fail; the other
    // two return bytes they already hold.
    ApiResponse bytes_failure(const std::string& message) const {
        return fail("JSON格式化失败", message);
    }
    std::string_view m_tag;
};

}  // namespace

ApiResponse data_save(const DataSaveArgs& args, const AppHandle& app) {
    // The names bind by position, so `base64` is args.data and the order must follow the struct's
    // fields.
    const auto& [base64, path, filename] = args;
    const SaveRun run("[DATA_SAVE]");
    run.log("🔍", "保存数据到文件");
    // Counts the base64 text, not the file: "TWFu" logs 4 here and 3 after decoding.
    run.log("🔍", "数据大小: " + std::to_string(base64.size()) + " 字节");
    run.log("🔍", "路径: " + (path ? quoted_text(*path) : std::string("None")));
    run.log("🔍", "文件名: " + std::string(filename));
    Result<std::string> bytes = base64_decode(base64);
    if (!bytes) return run.fail("Base64 解码失败", bytes.error());
    run.log("🔍", "Base64 解码成功，二进制大小: " + std::to_string(bytes->size()) + " 字节");
    if (auto refused = run.refuse_file_name(filename)) return *refused;
    const fs::path folder = (!path || path->empty()) ? default_save_dir(app.folders)
                                                     : resolve_user_path(app.folders, *path);
    // Moving the bytes out saves a copy and works because write calls `content` at most once.
    return run.write(folder, filename, [&]() -> Result<std::string> { return std::move(*bytes); });
}

ApiResponse data_save_part(const DataSavePartArgs& args, const AppHandle& app) {
    const auto& [base64, path, filename, offset, total] = args;
    const SaveRun run("[DATA_SAVE]");
    Result<std::string> bytes = base64_decode(base64);
    if (!bytes) return run.fail("Base64 解码失败", bytes.error());
    if (auto refused = run.refuse_file_name(filename)) return *refused;
    const fs::path folder = (!path || path->empty()) ? default_save_dir(app.folders)
                                                     : resolve_user_path(app.folders, *path);
    // Later parts skip this step and rely on the folder made for the first one.
    if (offset == 0) {
        run.log("🔍",
                "分段保存: " + std::string(filename) + ", 共 " + std::to_string(total) + " 字节");
        if (has_nul(folder.native())) return run.fail("创建目录失败", "路径含有 NUL 字符");
        if (auto made = create_folders(folder); !made) {
            return run.fail("创建目录失败", made.error());
        }
    }
    const fs::path file = folder / std::string(filename);
    Result<uint64_t> size = write_file_part(file, offset, total, *bytes);
    if (!size) return run.fail("写入文件失败", size.error());
    // True for the completing part only: with a total of 10, a part of 6 bytes answers size 6 and
    // logs nothing, and the next 4 bytes at offset 6 answer 10 and log the success.
    if (*size == total) run.log("✅", "保存成功: " + quoted_path(file));
    return ApiResponse::ok_data(Json{{"path", path_text(file)}, {"size", *size}});
}

ApiResponse text_save(const TextSaveArgs& args, const AppHandle& app) {
    // All three fields are strings, so a changed field order would still compile and swap them
    // silently.
    const auto& [text, path, filename] = args;
    const SaveRun run("[TEXT_SAVE]");
    run.log("🔍", "保存文本到文件");
    run.log("🔍", "数据大小: " + std::to_string(text.size()) + " 字节");
    run.log("🔍", "路径: " + std::string(path));
    run.log("🔍", "文件名: " + std::string(filename));
    if (auto refused = run.refuse_file_name(filename)) return *refused;
    // A given path does not go through resolve_user_path here, unlike in the other commands.
    const fs::path folder =
        path.empty() ? default_save_dir(app.folders) : fs::path(std::string(path));
    return run.write(folder, filename, [&]() -> Result<std::string> { return args.data; });
}

ApiResponse json_save(const JsonSaveArgs& args, const AppHandle& app) {
    const auto& [value, path, filename] = args;
    const SaveRun run("[JSON_SAVE]");
    run.log("🔍", "保存 JSON 数据");
    run.log("🔍", "数据: " + write_compact(value));
    run.log("🔍", "路径: " + std::string(path));
    run.log("🔍", "文件名: " + std::string(filename));
    // The ending is added even if the name has it: "a" becomes "a.json" and "a.json" becomes
    // "a.json.json".
    const std::string file_name = std::string(filename) + ".json";
    // The name written always ends in ".json", so an empty one still names a file of its own.
    if (!filename.empty()) {
        if (auto refused = run.refuse_file_name(filename)) return *refused;
    }
    // Just the exact text "config" stands for the configuration folder; "Config" or "config/x" is
    // resolved as a user path.
    const fs::path folder = (path.empty() || path == "config")
                                ? config_dir_path(app.folders)
                                : resolve_user_path(app.folders, path);
    return run.write(folder, file_name, [&] { return write_pretty(args.data); });
}

}  // namespace melodane
