#pragma once

#include "files/dialog_commands.h"
#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace melodane::shell {

// Shows the open dialog for files or folders; `done` gets the chosen paths, none when the user
// cancelled. Main thread only; returns at once.
void show_open_dialog(GtkWindow* parent, const platform::OpenDialogOptions& options,
                      std::function<void(std::vector<std::string>)> done);

// The language of the boxes shown over `window` from now on: the page's words, and whether it
// is written right to left. Until it is set, the boxes use the pages' own Chinese.
struct DialogLanguage {
    DialogWords words;
    bool right_to_left = false;
};
void set_dialog_language(GtkWindow* window, DialogLanguage language);

// A message box titled with the program's name, which the caller does not wait for.
void show_message(GtkWindow* parent, const std::string& text);

// A question answered with OK or Cancel; `done` gets true for OK. Main thread only; returns at
// once.
void ask_question(GtkWindow* parent, const std::string& text, std::function<void(bool)> done);

// The dialogs of the dialog commands. Their tasks run on the pool; each waits while the main
// thread shows the dialog.
class GtkDialogs : public platform::Dialogs {
  public:
    explicit GtkDialogs(std::function<GtkWindow*()> parent) : m_parent(std::move(parent)) {}
    std::optional<std::string> pick(const platform::OpenDialogOptions& options) override;

  private:
    std::function<GtkWindow*()> m_parent;
};

}  // namespace melodane::shell
