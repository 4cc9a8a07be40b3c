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
    pending->done(response == GTK_RESPONSE_OK);
}

constexpr const char* kLanguageKey = "melodane-dialog-language";

DialogLanguage language_over(GtkWindow* window) {
    const auto* language =
        window != nullptr
            ? static_cast<const DialogLanguage*>(g_object_get_data(G_OBJECT(window), kLanguageKey))
            : nullptr;
    if (language != nullptr) return *language;
    return DialogLanguage{};
}

// GTK takes a widget's direction from the desktop unless it is set on the widget itself, so a
// box for a right-to-left page has it set on each of its widgets: its buttons then run from the
// right and its text is aligned there.
void lay_out_right_to_left(GtkWidget* widget, gpointer) {
    gtk_widget_set_direction(widget, GTK_TEXT_DIR_RTL);
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), lay_out_right_to_left, nullptr);
    }
}

void show_box(GtkWidget* box, const DialogLanguage& language) {
    if (language.right_to_left) lay_out_right_to_left(box, nullptr);
    gtk_widget_show(box);
}

// A button whose label is the text as it stands: a table's text may hold an underscore, which
// a mnemonic label would swallow.
void add_button(GtkDialog* dialog, const std::string& label, gint response) {
    GtkWidget* button = gtk_button_new_with_label(label.c_str());
    gtk_widget_set_can_default(button, TRUE);
    gtk_widget_show(button);
    gtk_dialog_add_action_widget(dialog, button, response);
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const platform::OpenDialogOptions& options,
                      std::function<void(std::vector<std::string>)> done) {
    const GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    // Without a title of the caller's and with no button labels, GTK gives the dialog its own,
    // in the language of the desktop.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    add_filters(chooser, options.filters);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_open_response),
                     new PathsDone{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void set_dialog_language(GtkWindow* window, DialogLanguage language) {
    g_object_set_data_full(G_OBJECT(window), kLanguageKey, new DialogLanguage(std::move(language)),
                           [](gpointer data) { delete static_cast<DialogLanguage*>(data); });
}

void show_message(GtkWindow* parent, const std::string& text) {
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                            GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), g_get_application_name());
    const DialogLanguage language = language_over(parent);
    add_button(GTK_DIALOG(box), language.words.ok, GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    show_box(box, language);
}

void ask_question(GtkWindow* parent, const std::string& text, std::function<void(bool)> done) {
    GtkWidget* box = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
    const DialogLanguage language = language_over(parent);
    const DialogWords& words = language.words;
    gtk_window_set_title(GTK_WINDOW(box), words.question_title.c_str());
    add_button(GTK_DIALOG(box), words.cancel, GTK_RESPONSE_CANCEL);
    add_button(GTK_DIALOG(box), words.ok, GTK_RESPONSE_OK);
    g_signal_connect(box, "response", G_CALLBACK(on_question_response),
                     new AnswerDone{std::move(done)});
    show_box(box, language);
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
