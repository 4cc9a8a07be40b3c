#pragma once

#include "base/api_response.h"
#include "base/command_args.h"
#include "net/http_client.h"

#include <filesystem>
#include <optional>
#include <string>

namespace melodane {

// What a download says about itself: the music service's web root as Referer, and the user
// agent. Both are settings: the keys `web_url` and `user_agent` of the user's zuvo.json, and
// where those are absent, empty or not text, the built-in defaults of ui/download.json.
struct DownloadSettings {
    std::string referer;
    std::string user_agent;
};
DownloadSettings download_settings(const std::filesystem::path& config_dir);

// The three headers every download sends.
std::vector<HttpHeader> download_headers(const DownloadSettings& settings);

// "404 Not Found": the status and its standard reason phrase, or "<unknown status code>".
std::string status_line(uint16_t status);

struct FileSaveArgs {
    std::string url;
    std::optional<std::string> path;  // as the page sent it, for the log
    std::string filename;
    static constexpr auto fields() {
        return std::tuple{arg("url", &FileSaveArgs::url), arg("path", &FileSaveArgs::path),
                          arg("filename", &FileSaveArgs::filename)};
    }
};

// Downloads `url` into `folder` (already resolved from the page's path) under `filename`. The
// folder is made first; the file is written only once the whole body has arrived with a success
// status.
ApiResponse file_save(const FileSaveArgs& args, const std::filesystem::path& folder,
                      const DownloadSettings& settings, const HttpLimits& limits);

}  // namespace melodane
