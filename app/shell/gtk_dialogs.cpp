#include "app/shell/gtk_dialogs.h"

#include "app/shell/main_thread.h"

#include <chrono>
#include <future>
#include <memory>

namespace melodane::shell {
namespace {

// What a response handler needs after the dialog's creator has returned.
template <typename Done>
struct Pending {
    Done done;
};

void add_filters(GtkFileChooser* chooser, const std::vector<platform::FileFilter>& filters) {
    for (const platform::FileFilter& each : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, each.name.c_str());
        for (const std::string& extension : each.extensions) {
            // Extensions match in any case, as users of other systems expect.
            std::string pattern = "*.";
            for (char c : extension) {
                const char lower = static_cast<char>(g_ascii_tolower(c));
                const char upper = static_cast<char>(g_ascii_toupper(c));
                if (lower == upper) {
                    pattern += c;
                } else {
                    pattern += std::string("[") + lower + upper + "]";
                }
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = files; item != nullptr; item = item->next) {
        paths.emplace_back(static_cast<char*>(item->data));
        g_free(item->data);
    }
    g_slist_free(files);
    return paths;
}

using PathsDone = Pending<std::function<void(std::vector<std::string>)>>;

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PathsDone> pending(static_cast<PathsDone*>(data));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
    pending->done(std::move(paths));
}

using AnswerDone = Pending<std::function<void(bool)>>;

void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<AnswerDone> pending(static_cast<AnswerDone*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    pending->done(response == GTK_RESPONSE_YES);
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const platform::OpenDialogOptions& options,
                      std::function<void(std::vector<std::string>)> done) {
    const GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title =
        !options.title.empty() ? options.title : (options.directory ? "选择文件夹" : "选择文件");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, action, "打开", "取消");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    add_filters(chooser, options.filters);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_open_response),
                     new PathsDone{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message(GtkWindow* parent, const std::string& text) {
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                            GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "提示");
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
}

void ask_question(GtkWindow* parent, const std::string& text, std::function<void(bool)> done) {
    GtkWidget* box = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "确认");
    g_signal_connect(box, "response", G_CALLBACK(on_question_response),
                     new AnswerDone{std::move(done)});
    gtk_widget_show(box);
}

std::optional<std::string> GtkDialogs::pick(const platform::OpenDialogOptions& options) {
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto chosen = answer->get_future();
    run_on_main([this, options, answer] {
        show_open_dialog(m_parent(), options, [answer](std::vector<std::string> paths) {
            if (paths.empty()) return answer->set_value(std::nullopt);
            answer->set_value(std::move(paths.front()));
        });
    });
    // Called on the main thread itself, waiting would stop the loop that shows the dialog.
    if (g_main_context_is_owner(nullptr)) {
        while (chosen.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            g_main_context_iteration(nullptr, TRUE);
        }
    }
    return chosen.get();
}

}  // namespace melodane::shell
