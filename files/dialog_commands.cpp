/*
 * Runs the file and folder pickers and supplies the words for the window's message boxes. The
 * three pickers differ only in their options and log wording; they share one function that shows
 * the dialog and builds the answer. The words come from JSON tables in the i18n folder of the
 * user's configuration, and whatever a table lacks falls back step by step to the defaults in
 * DialogWords.
 */
#include "files/dialog_commands.h"

#include "base/log.h"
#include "base/text.h"
#include "files/file_io.h"
#include "files/locations.h"

#include <cstdio>

namespace melodane {
namespace {

std::string trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n\f\v");
    // A text of blanks only must leave here, because substr throws when it is given npos as its
    // start.
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t\r\n\f\v") - begin + 1);
}

// The log tag and the wording of one picker.
struct Picker {
    const char* tag;
    const char* chosen;
};
constexpr Picker kFolder{"PICK_FOLDER", "选中文件夹: "};
constexpr Picker kFile{"PICK_FILE", "选中文件: "};
constexpr Picker kAudio{"PICK_AUDIO", "选中文件: "};

// Shows the dialog through the facility (the shell runs it on the main thread while this task
// waits) and turns its outcome into the answer.
ApiResponse run_picker(const Picker& picker, platform::Dialogs* dialogs,
                       const platform::OpenDialogOptions& options) {
    std::optional<std::string> choice;
    if (dialogs != nullptr) choice = dialogs->pick(options);
    if (!choice) {
        log_line(std::string("⚠️ [") + picker.tag + "] 用户取消选择");
        return ApiResponse::failure("cancelled");
    }
    // A path on disk is plain bytes and need not be UTF-8, but a JSON string must be. The name
    // below is taken from this converted text, so the two fields agree.
    const std::string path = lossy_utf8(*choice);
    log_line(std::string("✅ [") + picker.tag + "] " + picker.chosen + path);
    Json data = Json::object();
    data["path"] = path;
    // A folder's answer carries only `path`; a file's answer has `name` as well.
    if (options.directory) return ApiResponse::ok_data(std::move(data));
    data["name"] = chosen_name(path);
    return ApiResponse::ok_data(std::move(data));
}

// Where each word is found in the tables: the confirmation pair of a dialog that every table
// carries, read as the common "OK" and "Cancel".
struct Word {
    // The member that receives the text. Being a member pointer, it lets one loop in dialog_words
    // fill all the fields.
    std::string DialogWords::*field;
    const char* page;
    const char* key;
    const char* markup;  // the pages' own Chinese
};
constexpr Word kWords[] = {
    {&DialogWords::ok, "vocalseparation", "confirm", "确定"},
    {&DialogWords::cancel, "vocalseparation", "cancel", "取消"},
    {&DialogWords::question_title, "componentsapikey_dialog", "confirm", "确认"},
};

// Letters, digits and dashes only, as the tables' file names are: anything else could lead
// outside the tables' folder.
bool is_language_tag(std::string_view lang) {
    // "zh-CN" passes, while "../llm" is refused at its first dot. An empty tag is refused too, as
    // it would name the file ".json".
    if (lang.empty() || lang.size() > 35) return false;
    for (char c : lang) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '-') return false;
    }
    return true;
}

// Never reports an error: a bad tag or unreadable file gives a null value, and malformed JSON
// gives a discarded one. Neither is an object, so text_in finds nothing in them.
Json read_table(const std::filesystem::path& folder, std::string_view lang) {
    if (!is_language_tag(lang)) return Json();
    auto text = read_utf8_file(folder / (std::string(lang) + ".json"));
    if (!text) return Json();
    return Json::parse(*text, nullptr, false);
}

// The pointer leads into `table` and is valid only as long as the table lives unchanged. Pages or
// texts of the wrong JSON type count as missing.
const std::string* text_in(const Json& table, const Word& word) {
    if (!table.is_object()) return nullptr;
    auto page = table.find(word.page);
    if (page == table.end() || !page->is_object()) return nullptr;
    auto text = page->find(word.key);
    if (text == page->end() || !text->is_string()) return nullptr;
    return text->get_ptr<const std::string*>();
}

}  // namespace

DialogWords dialog_words(const UserFolders& folders, std::string_view lang) {
    const std::filesystem::path folder = config_dir_path(folders) / "i18n";
    const Json chosen = read_table(folder, lang);
    // With English chosen, the fallback would be the same table, so it is not read twice.
    const Json english = lang == "en" ? Json() : read_table(folder, "en");
    DialogWords words;
    for (const Word& word : kWords) {
        // The fallback is made word by word: a table that has "cancel" but lacks "confirm" gives
        // its own Cancel beside the English OK.
        const std::string* text = text_in(chosen, word);
        if (text == nullptr) text = text_in(english, word);
        if (text != nullptr) words.*word.field = *text;
    }
    return words;
}

// "mp3, wav," gives "mp3", "wav" and an empty piece; an empty text gives one empty piece, never an
// empty list.
std::vector<std::string> split_filter_list(const std::string& filters) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t comma = filters.find(',', start);
        // For the last piece `comma` is npos, and the count is then still larger than what
        // remains, so substr takes everything to the end.
        pieces.push_back(trim(filters.substr(start, comma - start)));
        if (comma == std::string::npos) return pieces;
        start = comma + 1;
    }
}

std::string chosen_name(const std::string& path) {
    // Components as the path reads them: separators repeated or trailing, and "." steps, add
    // nothing.
    std::string last;
    size_t start = 0;
    // "/music/./a.mp3/" is cut into "", "music", ".", "a.mp3" and "", which leaves "a.mp3" as the
    // last real component. At the end `start` becomes size + 1, and that ends the loop.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string piece = path.substr(start, slash - start);
        if (!piece.empty() && piece != ".") last = piece;
        start = slash + 1;
    }
    if (last.empty() || last == "..") return "unknown";
    return last;
}

ApiResponse pick_folder(const AppHandle& app) {
    platform::Dialogs* dialogs = app.dialogs;
    log_line("🔍 [PICK_FOLDER] 打开文件夹选择对话框");
    platform::OpenDialogOptions options;
    options.directory = true;
    return run_picker(kFolder, dialogs, options);
}

ApiResponse pick_file(const PickFileArgs& args, const AppHandle& app) {
    platform::Dialogs* dialogs = app.dialogs;
    const std::optional<std::string>& filters = args.filters;
    log_line("🔍 [PICK_FILE] 打开文件选择对话框");
    log_line("🔍 [PICK_FILE] 过滤器: " + (filters ? quoted_text(*filters) : std::string("无")));
    platform::OpenDialogOptions options;
    // Without an argument no filter group is added at all, which differs from a group with an
    // empty extension.
    if (filters) options.filters.push_back({"Files", split_filter_list(*filters)});
    return run_picker(kFile, dialogs, options);
}

ApiResponse pick_audio_file(const AppHandle& app) {
    platform::Dialogs* dialogs = app.dialogs;
    log_line("🔍 [PICK_AUDIO] 打开音频文件选择对话框");
    platform::OpenDialogOptions options;
    options.filters.push_back({"Audio Files", {"mp3", "wav"}});
    return run_picker(kAudio, dialogs, options);
}

}  // namespace melodane
