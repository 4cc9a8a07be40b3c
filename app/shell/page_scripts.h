#pragma once

#include <string>
#include <string_view>

namespace melodane::shell {

// The scripts the shell puts into the window's documents before their own scripts run. Each
// carries the per-run token by which the native side knows a message comes from them, and each
// does nothing outside the top document of the app origin.

// A click on a link with target "_blank" to a web, mail or telephone address opens it in the
// system's default handler instead of the window.
std::string link_opening_script(std::string_view token);

// window.alert shows a native message box without making the caller wait. window.confirm is left
// to the web view, whose question the shell answers with a native yes/no question.
std::string alert_script(std::string_view token);

// hostBridge: invoke, assetUrl, dialog.open and shell.open. `asset_base` is the loopback asset
// server's address to which assetUrl appends the encoded path.
std::string host_bridge_script(std::string_view token, std::string_view asset_base);

// The name under which the scripts post their messages.
inline constexpr const char* kMessageHandler = "melodane";

}  // namespace melodane::shell
