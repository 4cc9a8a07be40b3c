#pragma once

#include "base/api_response.h"
#include "base/app_handle.h"
#include "base/command_args.h"
#include "base/json.h"

#include <optional>
#include <string_view>

namespace melodane {

struct DataSaveArgs {
    std::string data;  // base64
    std::optional<std::string> path;
    std::string filename;
    static constexpr auto fields() {
        return std::tuple{arg("data", &DataSaveArgs::data), arg("path", &DataSaveArgs::path),
                          arg("filename", &DataSaveArgs::filename)};
    }
};

struct DataSavePartArgs {
    std::string data;  // base64 of this part
    std::optional<std::string> path;
    std::string filename;
    uint64_t offset;  // where this part starts in the whole file
    uint64_t total;   // the whole file's size
    static constexpr auto fields() {
        return std::tuple{
            arg("data", &DataSavePartArgs::data), arg("path", &DataSavePartArgs::path),
            arg("filename", &DataSavePartArgs::filename), arg("offset", &DataSavePartArgs::offset),
            arg("total", &DataSavePartArgs::total)};
    }
};

struct TextSaveArgs {
    std::string data;
    std::string path;
    std::string filename;
    static constexpr auto fields() {
        return std::tuple{arg("data", &TextSaveArgs::data), arg("path", &TextSaveArgs::path),
                          arg("filename", &TextSaveArgs::filename)};
    }
};

struct JsonSaveArgs {
    Json data;
    std::string path;
    std::string filename;
    static constexpr auto fields() {
        return std::tuple{arg("data", &JsonSaveArgs::data), arg("path", &JsonSaveArgs::path),
                          arg("filename", &JsonSaveArgs::filename)};
    }
};

// Decodes strict base64 and writes the bytes into the folder (absent or empty: the default save
// folder; else the user path rule).
ApiResponse data_save(const DataSaveArgs& args, const AppHandle& app);

// data_save for a file too large for one call: the parts gather beside the target, which gets
// its name only once all `total` bytes are there. Answers the target and the bytes written so far.
ApiResponse data_save_part(const DataSavePartArgs& args, const AppHandle& app);

// Writes the text into the folder (empty: the default save folder; else as it stands).
ApiResponse text_save(const TextSaveArgs& args, const AppHandle& app);

// Writes the value as pretty JSON to filename + ".json" in the folder (empty or "config": the
// configuration folder; else the user path rule).
ApiResponse json_save(const JsonSaveArgs& args, const AppHandle& app);

}  // namespace melodane
