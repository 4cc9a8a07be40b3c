/*
 * Checks the file and folder pickers and the words of the window's own boxes. For the pickers, a
 * scripted dialog is given the user's choice in advance; the test then compares the command's
 * answer and looks at the request that the dialog recorded. The word tests write small language
 * tables into a temporary folder and see which texts are chosen, including where English or the
 * built-in Chinese has to step in.
 */
#include "files/dialog_commands.h"
#include "tests/support/call.h"
#include "tools/testhost/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <fstream>

namespace melodane {
namespace {

// Filled by position. Each row pairs what the user does with both the answer and the dialog that
// should have been asked for.
struct PickCase {
    const char* name;
    const char* command;
    Json args;
    std::optional<std::string> choice;  // nothing: the user cancels
    std::string answer;
    bool directory;
    // The dialog's filters as "name: ext|ext|...", one per filter.
    std::vector<std::string> filters;
};

// Flattens a filter so that empty pieces stay visible. The pieces "mp3", ".WAV" and "" become
// "Files: mp3|.WAV|", with the last bar showing the empty one; a single empty piece gives "Files:
// " with its blank, and no pieces at all would give "Files:".
std::string describe(const platform::FileFilter& filter) {
    std::string text = filter.name + ":";
    for (size_t i = 0; i < filter.extensions.size(); ++i) {
        text += (i == 0 ? " " : "|") + filter.extensions[i];
    }
    return text;
}

class PickTable : public testing::TestWithParam<PickCase> {};

TEST_P(PickTable, AsksTheRightDialogAndAnswers) {
    const PickCase& c = GetParam();
    testhost::ScriptedDialogs dialogs;
    // Queued before the call, because the command takes its answer from the script while it runs.
    dialogs.queue(c.choice);
    AppHandle app;
    // The handle only borrows the dialogs, which are declared first and therefore outlive it.
    app.dialogs = &dialogs;

    // A cancelled dialog resolves as well, with err set to "cancelled", so the same prefix fits
    // every row.
    EXPECT_EQ(test::call(c.command, c.args, app).summary(), "resolve " + c.answer);

    const auto asked = dialogs.requests();
    // An assertion, because the lines below read the first request and would go out of range
    // without one.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].directory, c.directory);
    EXPECT_FALSE(asked[0].multiple);
    EXPECT_EQ(asked[0].title, "");
    std::vector<std::string> filters;
    for (const auto& filter : asked[0].filters) filters.push_back(describe(filter));
    EXPECT_EQ(filters, c.filters);
}

// Null filters behave like missing ones and add no filter, while an empty text still adds one with
// a single empty piece. A path that ends in no file name, such as "/" or "/m/..", answers the name
// "unknown". The closing lambda uses the row's name as the test name, so names are limited to
// letters, digits and underscores and must differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickTable,
    testing::Values(PickCase{"folder",
                             "pick_folder",
                             Json::object(),
                             "/home/u/Music",
                             R"({"err":"ok","data":{"path":"/home/u/Music"}})",
                             true,
                             {}},
                    PickCase{"folder_cancelled",
                             "pick_folder",
                             Json::object(),
                             std::nullopt,
                             R"({"err":"cancelled"})",
                             true,
                             {}},
                    PickCase{"file_without_filters",
                             "pick_file",
                             Json::object(),
                             "/home/u/a.mp3",
                             R"({"err":"ok","data":{"name":"a.mp3","path":"/home/u/a.mp3"}})",
                             false,
                             {}},
                    PickCase{"file_null_filters",
                             "pick_file",
                             {{"filters", nullptr}},
                             "/a.txt",
                             R"({"err":"ok","data":{"name":"a.txt","path":"/a.txt"}})",
                             false,
                             {}},
                    PickCase{"file_filter_pieces_kept_as_written",
                             "pick_file",
                             {{"filters", " mp3 , .WAV,"}},
                             "/x/y z.WAV",
                             R"({"err":"ok","data":{"name":"y z.WAV","path":"/x/y z.WAV"}})",
                             false,
                             {"Files: mp3|.WAV|"}},
                    PickCase{"file_empty_filter_text",
                             "pick_file",
                             {{"filters", ""}},
                             std::nullopt,
                             R"({"err":"cancelled"})",
                             false,
                             {"Files: "}},
                    PickCase{"audio",
                             "pick_audio_file",
                             Json::object(),
                             "/m/歌.MP3",
                             R"({"err":"ok","data":{"name":"歌.MP3","path":"/m/歌.MP3"}})",
                             false,
                             {"Audio Files: mp3|wav"}},
                    PickCase{"audio_cancelled",
                             "pick_audio_file",
                             Json::object(),
                             std::nullopt,
                             R"({"err":"cancelled"})",
                             false,
                             {"Audio Files: mp3|wav"}},
                    PickCase{"root_has_no_name",
                             "pick_file",
                             Json::object(),
                             "/",
                             R"({"err":"ok","data":{"name":"unknown","path":"/"}})",
                             false,
                             {}},
                    PickCase{"parent_step_has_no_name",
                             "pick_audio_file",
                             Json::object(),
                             "/m/..",
                             R"({"err":"ok","data":{"name":"unknown","path":"/m/.."}})",
                             false,
                             {"Audio Files: mp3|wav"}},
                    PickCase{"path_not_unicode_is_replaced",
                             "pick_file",
                             Json::object(),
                             "/m/a\xFF.wav",
                             R"({"err":"ok","data":{"name":"a�.wav","path":"/m/a�.wav"}})",
                             false,
                             {}}),
    [](const auto& row) { return std::string(row.param.name); });

// No handle is passed here, so the commands find no dialogs to ask. They answer as if the user had
// cancelled, which leaves a page just one outcome to deal with.
TEST(DialogCommands, NoDialogFacilityCountsAsCancelled) {
    for (const char* command : {"pick_folder", "pick_file", "pick_audio_file"}) {
        EXPECT_EQ(test::call(command, Json::object()).summary(), R"(resolve {"err":"cancelled"})")
            << command;
    }
}

// Blanks around a piece are dropped, but its letter case and any empty piece are kept. The count
// is therefore the commas plus one: ",," gives three empty pieces and "" gives one.
TEST(DialogCommands, FilterListPieces) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"mp3", {"mp3"}},     {"mp3 , wav,", {"mp3", "wav", ""}}, {"", {""}}, {",,", {"", "", ""}},
        {"\tMP3\n", {"MP3"}},
    };
    for (const auto& [text, pieces] : cases) EXPECT_EQ(split_filter_list(text), pieces) << text;
}

// The window's own boxes speak the page's language from the user's tables, English filling what
// a table lacks as it does for the pages, and never read a file that the language names outside
// the tables' folder.
TEST(DialogCommands, DialogWordsFollowThePageLanguage) {
    test::TempDir tmp;
    const UserFolders folders{tmp.path(), std::nullopt};
    const std::filesystem::path config = tmp / "config";
    std::filesystem::create_directories(config / "i18n");
    const auto write = [](const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path) << text;
    };
    // Joins the three words with bars so that one comparison covers them all.
    const auto words = [&](std::string_view lang) {
        const DialogWords found = dialog_words(folders, lang);
        return found.ok + "|" + found.cancel + "|" + found.question_title;
    };

    // Before any table is there, the pages' own Chinese.
    EXPECT_EQ(words("en"), "确定|取消|确认");

    // The title comes from a different section than the two buttons. English therefore has "OK"
    // for the button and "Confirm" for the title, which shows in the results which section was
    // read.
    write(config / "i18n/en.json", R"({"vocalseparation":{"confirm":"OK","cancel":"Cancel"},)"
                                   R"("componentsapikey_dialog":{"confirm":"Confirm"}})");
    write(config / "i18n/ug-UG.json",
          R"({"vocalseparation":{"confirm":"ماقۇل","cancel":"بىكار قىلىش"},)"
          R"("componentsapikey_dialog":{"confirm":"جەزملەش"}})");
    // Lacks the title's section on purpose. Its own button words are still used and only the title
    // comes from English, so the fallback works word by word and not table by table.
    write(config / "i18n/zh-TW.json", R"({"vocalseparation":{"confirm":"確定","cancel":"取消"}})");
    write(config / "i18n/ja-JP.json", "{not json");
    // A well-formed table one folder above i18n, exactly where the language "../leak" would lead
    // if it were joined to the path as it stands. Were it read, "leak" would show up in the
    // result.
    write(config / "leak.json", R"({"vocalseparation":{"confirm":"leak","cancel":"leak"}})");

    const std::pair<const char*, const char*> cases[] = {
        {"ug-UG", "ماقۇل|بىكار قىلىش|جەزملەش"},
        {"en", "OK|Cancel|Confirm"},
        {"zh-TW", "確定|取消|Confirm"},  // a key the table lacks
        {"ja-JP", "OK|Cancel|Confirm"},  // a table that does not read
        {"xx", "OK|Cancel|Confirm"},     // no table
        {"", "OK|Cancel|Confirm"},
        {"../leak", "OK|Cancel|Confirm"},
    };
    // English answered in Chinese before its table was written and answers in English now, so this
    // loop also shows that the tables are looked up again on a later call.
    for (const auto& [lang, expected] : cases) EXPECT_EQ(words(lang), expected) << lang;
}

}  // namespace
}  // namespace melodane
