#include "app/shell/window.h"

#include "app/shell/app_origin.h"
#include "app/shell/bridge.h"
#include "app/shell/data_folder.h"
#include "app/shell/gtk_dialogs.h"
#include "base/embedded_files.h"

#include <filesystem>

namespace melodane::shell {
namespace {

// True when the system has a GPU that GL can render on: a render node under /dev/dri.
bool has_gpu_render_node() {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().native().starts_with("renderD")) return true;
    }
    return false;
}

bool is_app_address(std::string_view uri) {
    return uri.starts_with(app_url(""));
}

// The window stays on the front end: navigations elsewhere (another origin, a dropped file) are
// refused, and nothing opens a second web view; a new window for an outside address goes to the
// system's default handler instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    Shell& shell = *static_cast<Shell*>(data);
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const std::string uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (platform::may_open_outside(uri)) (void)shell.opener->open(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (is_app_address(uri) || uri == "about:blank" || uri == "about:srcdoc") return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// alert never makes the script wait; confirm waits for the native yes/no question. Other
// dialogs keep the web view's own.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    const std::string message = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            show_message(shell.window, message);
            return TRUE;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_ref(dialog);
            ask_question(shell.window, message, [dialog](bool yes) {
                webkit_script_dialog_confirm_set_confirmed(dialog, yes);
                webkit_script_dialog_close(dialog);
                webkit_script_dialog_unref(dialog);
            });
            return TRUE;
        default:
            return FALSE;
    }
}

// The session may start before the loop's first turn has made the window.
WebKitWebView* view_for_automation(WebKitAutomationSession*, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    create_main_window(shell);
    return shell.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell.context.product_name.c_str());
    webkit_application_info_set_version(info, 1, 0, 8);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_automation), &shell);
}

void set_window_icon(GtkWindow* window) {
    auto png = read_embedded("/app-icon.png");
    if (!png) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool loaded =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* picture = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
        GdkPixbuf* icon = gdk_pixbuf_scale_simple(picture, 16, 16, GDK_INTERP_BILINEAR);
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    g_object_unref(loader);
}

}  // namespace

std::string app_url(std::string_view page) {
    return std::string(kOrigin) + "/" + std::string(page);
}

Status build_web_context(Shell& shell) {
    auto storage = web_storage_folder(shell.app.folders.data);
    if (!storage) return Error{storage.error()};
    const std::string folder = storage->string();
    const std::string cache = (*storage / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    shell.web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    register_app_origin(shell.web_context);
    if (shell.options.automation) {
        webkit_web_context_set_automation_allowed(shell.web_context, TRUE);
        g_signal_connect(shell.web_context, "automation-started", G_CALLBACK(on_automation_started),
                         &shell);
    }
    shell.content = webkit_user_content_manager_new();
    install_bridge(shell);
    return success();
}

void create_main_window(Shell& shell) {
    if (shell.window != nullptr) return;
    const WindowConfig& config = shell.context.window;
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A program driven by a test writes the page's console, uncaught errors included, to the
    // terminal: errors from a document's own start-up can be seen no other way.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, shell.options.automation);
    // Without a GPU, GL is Mesa's software renderer: compositing through it costs every start
    // seconds of processor time (more on a fresh profile, whose shader cache is empty) and draws
    // nothing faster. The pages use no WebGL and no 3D transforms, so the web view's own software
    // drawing shows them alike.
    if (!has_gpu_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    shell.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context, "user-content-manager",
                     shell.content, "settings", settings, "is-controlled-by-automation",
                     shell.options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "create", G_CALLBACK(refuse_new_view), &shell);
    g_signal_connect(shell.view, "script-dialog", G_CALLBACK(on_script_dialog), &shell);

    shell.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_set_name(GTK_WIDGET(shell.window), config.label.c_str());
    gtk_window_set_title(shell.window, config.title.c_str());
    gtk_window_set_default_size(shell.window, config.width, config.height);
    set_window_icon(shell.window);
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    gtk_widget_show_all(GTK_WIDGET(shell.window));
    gtk_widget_grab_focus(GTK_WIDGET(shell.view));
    webkit_web_view_load_uri(shell.view, app_url(config.page).c_str());
}

void fit_window_to_monitor(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface == nullptr) return;
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window)), surface);
    if (monitor == nullptr) return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // GTK measures in logical pixels; the sizes asked for are physical ones.
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const int width = area.width * scale;
    const int height = area.height * scale;
    if (width <= 200 || height <= 200) return;
    gtk_window_resize(window, (width - 200) / scale, (height - 200) / scale);
    gtk_window_move(window, 100 / scale, 100 / scale);
}

}  // namespace melodane::shell
