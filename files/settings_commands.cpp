/*
 * Answers where the application's folders are, and loads and stores the settings file as JSON.
 * get_set and save_set work on the same path and apply the same nesting limit. No settings are
 * kept in memory here, so each load reads the file again.
 */
#include "files/settings_commands.h"

#include "files/file_io.h"
#include "files/locations.h"

namespace fs = std::filesystem;

namespace melodane {
namespace {

std::string too_deep() {
    return "nested deeper than " + std::to_string(kMaxJsonNesting) + " levels";
}

}  // namespace

ApiResponse get_app_dir(const AppHandle& app) {
    return ApiResponse::ok_data(Json{{"app_dir", path_text(app.folders.data)},
                                     {"config_dir", path_text(config_dir_path(app.folders))}});
}

ApiResponse get_desktop(const AppHandle& app) {
    const auto& desktop = app.folders.desktop;
    return ApiResponse::ok_data(Json{{"path", desktop ? path_text(*desktop) : std::string(".")}});
}

ApiResponse get_set(const AppHandle& app) {
    const fs::path file = settings_file_path(app.folders);
    // Without this check a first start, with no file yet, would end as a read failure.
    if (!path_exists(file)) return ApiResponse::ok_data(Json::object());
    Result<std::string> text = read_utf8_file(file);
    if (!text) return ApiResponse::failure("读取配置失败: " + text.error());
    Json value;
    try {
        // A file that exists but is empty is not valid JSON, so it fails here, unlike a missing
        // one.
        value = Json::parse(*text);
    } catch (const Json::exception& e) {
        return ApiResponse::failure(std::string("JSON解析错误: ") + e.what());
    }
    if (!nesting_within(value)) return ApiResponse::failure("JSON解析错误: " + too_deep());
    return ApiResponse::ok_data(std::move(value));
}

// Parsing, the nesting check and formatting all come before the write, so refused text leaves the
// stored settings as they were. A bare value such as 3 is accepted too, not just an object.
ApiResponse save_set(const SaveSetArgs& args, const AppHandle& app) {
    const std::string& json_text = args.json_str;
    Json value;
    try {
        value = Json::parse(json_text);
    } catch (const Json::exception& e) {
        return ApiResponse::failure(std::string("JSON格式错误: ") + e.what());
    }
    if (!nesting_within(value)) return ApiResponse::failure("JSON格式错误: " + too_deep());
    const fs::path file = settings_file_path(app.folders);
    // The file is built from the parsed value, so the caller's own spacing is not kept.
    Result<std::string> pretty = write_pretty(value);
    if (!pretty) return ApiResponse::failure("序列化失败: " + pretty.error());
    if (auto written = write_file_bytes(file, *pretty); !written) {
        return ApiResponse::failure("保存配置失败: " + written.error());
    }
    return ApiResponse::ok_data(Json{{"path", path_text(file)}});
}

}  // namespace melodane
