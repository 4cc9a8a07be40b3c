#include "app/shell/window.h"

#include "app/shell/app_origin.h"
#include "app/shell/bridge.h"
#include "app/shell/data_folder.h"
#include "app/shell/gtk_dialogs.h"
#include "base/embedded_files.h"
#include "base/log.h"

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

// Tells the shell the language and direction of the app's top document, from its start and
// after each change, so that the window's own boxes speak and lay out as it does. The attributes
// are the page's own record of its language, and they are there before any script of the page
// can ask a question.
constexpr const char* kLanguageHandler = "melodaneLanguage";
constexpr const char* kLanguageScript = R"JS((() => {
  if (window.top !== window || location.protocol !== 'melodane:' || location.host !== 'app') return;
  const handler = window.webkit.messageHandlers.melodaneLanguage;
  const tell = handler.postMessage.bind(handler);
  const root = document.documentElement;
  if (!root) return;
  const report = () => tell({ lang: root.lang, dir: root.dir });
  report();
  new MutationObserver(report).observe(root, { attributes: true, attributeFilter: ['lang', 'dir'] });
})();
)JS";

constexpr const char* kLanguageKey = "melodane-page-language";
constexpr const char* kDirectionKey = "melodane-page-direction";

std::string view_text(Shell& shell, const char* key) {
    const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(shell.view), key));
    return text != nullptr ? text : "";
}

// The language the page last had; empty before any page told it.
std::string page_language(Shell& shell) {
    return view_text(shell, kLanguageKey);
}

std::string text_property(JSCValue* object, const char* name) {
    g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
    if (!jsc_value_is_string(value)) return "";
    g_autofree char* text = jsc_value_to_string(value);
    return text;
}

void on_page_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    const char* shown = shell.view != nullptr ? webkit_web_view_get_uri(shell.view) : nullptr;
    if (shown == nullptr || !is_app_address(shown) || !jsc_value_is_object(message)) return;
    const std::string id = text_property(message, "lang");
    const std::string direction = text_property(message, "dir");
    if (page_language(shell) == id && view_text(shell, kDirectionKey) == direction) return;
    g_object_set_data_full(G_OBJECT(shell.view), kLanguageKey, g_strdup(id.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(shell.view), kDirectionKey, g_strdup(direction.c_str()),
                           g_free);
    set_dialog_language(shell.window, {dialog_words(shell.app.folders, id), direction == "rtl"});
}

// The notice shown in place of a page whose web process has ended. No page is there to
// translate it, so it speaks the language the page last had where the program has words for
// it: Chinese, the pages' own language, before any page told one, and English, which stands in
// for a text a table lacks, for the languages it has none for.
struct EndedWords {
    const char* crashed;
    const char* out_of_memory;
    const char* reload;
};

EndedWords ended_words(std::string_view lang) {
    if (lang.empty() || lang == "zh" || lang.starts_with("zh-CN") || lang.starts_with("zh-Hans") ||
        lang == "zh-SG") {
        return {"页面意外停止运行。", "页面占用的内存超出限制，已被停止。", "重新加载"};
    }
    if (lang.starts_with("zh")) {
        return {"頁面意外停止運作。", "頁面佔用的記憶體超出限制，已被停止。", "重新載入"};
    }
    return {"The page stopped unexpectedly.",
            "The page used more memory than allowed and was stopped.", "Reload"};
}

constexpr const char* kPageChild = "page";
constexpr const char* kEndedChild = "ended";

// The window's content: the web view, and the notice that takes its place when its web process
// has ended. It lives as long as the window, which lives as long as the program.
struct Content {
    Shell& shell;
    GtkStack* stack;
    GtkLabel* text;
    GtkButton* reload;
};

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    Content& content = *static_cast<Content*>(data);
    const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    log_error_line(memory ? "❌ [WINDOW] 网页进程因内存超限而结束" : "❌ [WINDOW] 网页进程已结束");
    const EndedWords words = ended_words(page_language(content.shell));
    gtk_label_set_text(content.text, memory ? words.out_of_memory : words.crashed);
    gtk_button_set_label(content.reload, words.reload);
    gtk_stack_set_visible_child_name(content.stack, kEndedChild);
    gtk_widget_grab_focus(GTK_WIDGET(content.reload));
}

void on_reload_clicked(GtkButton*, gpointer data) {
    Content& content = *static_cast<Content*>(data);
    WebKitWebView* view = content.shell.view;
    gtk_stack_set_visible_child_name(content.stack, kPageChild);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    const char* shown = webkit_web_view_get_uri(view);
    if (shown != nullptr && is_app_address(shown)) {
        webkit_web_view_reload(view);
    } else {
        webkit_web_view_load_uri(view, app_url(content.shell.context.window.page).c_str());
    }
}

// Puts the web view into a stack beside the notice. Without the notice, a view whose web process
// has ended keeps its last picture, which looks like a page that no longer answers.
GtkWidget* build_content(Shell& shell) {
    auto* content = new Content{shell, GTK_STACK(gtk_stack_new()), GTK_LABEL(gtk_label_new("")),
                                GTK_BUTTON(gtk_button_new_with_label(""))};
    gtk_stack_add_named(content->stack, GTK_WIDGET(shell.view), kPageChild);

    GtkWidget* notice = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    gtk_widget_set_halign(notice, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(notice, GTK_ALIGN_CENTER);
    gtk_label_set_line_wrap(content->text, TRUE);
    gtk_label_set_max_width_chars(content->text, 60);
    gtk_label_set_justify(content->text, GTK_JUSTIFY_CENTER);
    GtkWidget* reload = GTK_WIDGET(content->reload);
    gtk_widget_set_halign(reload, GTK_ALIGN_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(reload),
                                GTK_STYLE_CLASS_SUGGESTED_ACTION);
    g_signal_connect(reload, "clicked", G_CALLBACK(on_reload_clicked), content);
    gtk_box_pack_start(GTK_BOX(notice), GTK_WIDGET(content->text), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(notice), reload, FALSE, FALSE, 0);
    gtk_stack_add_named(content->stack, notice, kEndedChild);
    g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     content);
    return GTK_WIDGET(content->stack);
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
    WebKitUserScript* language =
        webkit_user_script_new(kLanguageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(shell.content, language);
    webkit_user_script_unref(language);
    webkit_user_content_manager_register_script_message_handler(shell.content, kLanguageHandler);
    g_signal_connect(shell.content,
                     (std::string("script-message-received::") + kLanguageHandler).c_str(),
                     G_CALLBACK(on_page_language), &shell);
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
    gtk_container_add(GTK_CONTAINER(shell.window), build_content(shell));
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
