#pragma once

#include "app/asset_server.h"
#include "app/shell/app_context.h"
#include "app/startup.h"
#include "base/app_handle.h"
#include "base/task_pool.h"
#include "platform/credential_store.h"
#include "platform/opener.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace melodane::shell {

class GtkDialogs;

struct ShellOptions {
    // Lets WebKitWebDriver drive the window; off unless the flag is given.
    bool automation = false;
};

// What the main thread keeps for the program's life. It is never destroyed: the program ends
// with _exit, without waiting for tasks still running on the pool.
struct Shell {
    AppContext context;
    ShellOptions options;
    // Known only to the scripts put into the app origin's top documents; a message without it is
    // not answered.
    std::string token;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
    std::unique_ptr<TaskPool> pool;
    std::unique_ptr<TaskPool> media_lane;
    std::unique_ptr<platform::Opener> opener;
    std::unique_ptr<GtkDialogs> dialogs;
    std::unique_ptr<platform::CredentialStore> credentials;
    // Serves local files to media elements, which cannot load them from the app's own scheme.
    std::shared_ptr<const AssetServer> assets;
    StartupState state;
    AppHandle app;
};

// The address of a page of the app origin.
std::string app_url(std::string_view page);

}  // namespace melodane::shell
