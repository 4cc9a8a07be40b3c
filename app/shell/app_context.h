#pragma once

#include <string>
#include <string_view>

namespace melodane::shell {

// The one window's settings that the shell applies when it creates it.
struct WindowConfig {
    std::string label;
    std::string page;
    std::string title;
    int width = 0;   // logical pixels
    int height = 0;  // logical pixels
};

// The fixed description the shell starts with: identity, window and the scripts put into every
// document. Built once on the context thread and read-only afterwards.
struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    WindowConfig window;
};

// Web storage is keyed by the origin, so scheme and host never change between versions.
inline constexpr std::string_view kScheme = "melodane";
inline constexpr std::string_view kHost = "app";
inline constexpr std::string_view kOrigin = "melodane://app";
inline constexpr std::string_view kAssetPrefix = "/__asset/";

// Fails (throws) when the embedded front end lacks the window's page.
AppContext build_app_context();

}  // namespace melodane::shell
