/*
 * Checks how JSON arguments of a command are read or refused, down to the exact error text. Most
 * checks look a row up in the command table and run its check function on parsed arguments, so no
 * command body runs and no application state is needed. One test reads a typed request directly,
 * and another sends values nested too deeply through a whole call. The last test compares the
 * table itself with rules about which commands run asynchronously or in the media lane.
 */
#include "app/command_table.h"
#include "media/mp4/compose.h"

#include <gtest/gtest.h>

#include <set>

namespace melodane {
namespace {

// Linear search by exact, case-sensitive name. An unknown name throws, so a misspelt command fails
// its test with that name in the message. The reference points into the table, which must outlive
// its use.
const CommandRow& row(std::string_view name) {
    for (const CommandRow& each : command_table()) {
        if (each.name == name) return each;
    }
    throw std::runtime_error("no row " + std::string(name));
}

// Reads the arguments of a table row; "ok" when they read, else the argument-error text.
std::string read(std::string_view command, const std::string& json) {
    CallArgs args;
    // The arguments go in as text, not as built values, because the parser decides the kind of
    // each number, and the expected errors depend on it: `1e2` arrives as a floating point number,
    // not as the integer 100.
    args.object = Json::parse(json);
    // The name is passed again because the error text quotes it; the row supplies the keys and
    // types to check.
    Status values = row(command).check(command, args);
    return values ? "ok" : values.error();
}

// One row of the parameterised test. The members are bare pointers, so they must point at string
// literals or other text that outlives the test run. `expected` is either "ok" or the full error
// text, compared whole.
struct ReaderCase {
    const char* command;
    const char* args;
    const char* expected;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay in the
// same namespace as ReaderCase. Without it a failing parameter would be shown as raw bytes.
void PrintTo(const ReaderCase& c, std::ostream* out) {
    *out << c.command << " " << c.args;
}

// Carries the parameter and no state. The instantiated cases run as suite "Table/ArgumentReader",
// which keeps them apart from the plain ArgumentReader tests further down.
class ArgumentReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(ArgumentReader, AnswersAsTheTableSays) {
    const ReaderCase& c = GetParam();
    EXPECT_EQ(read(c.command, c.args), c.expected) << c.command << " " << c.args;
}

// Cases are named by index, so inserting one renumbers those behind it. The limits are tested from
// both sides: 4294967295 fits u32, while 4294967296 is an "invalid value". One past the u64
// maximum no longer parses as an integer, so it fails as a floating point "invalid type" instead.
// For a word given as an object, a wrong type in a present field is reported before a missing
// field: the case with `end_s` as "2" also lacks `word` and `p_align`, yet the error is about the
// string.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentReader,
    testing::Values(
        ReaderCase{"list", "{}",
                   "invalid args `sql` for command `list`: command list missing required key sql"},
        ReaderCase{"list", R"({"sql":null})",
                   "invalid args `sql` for command `list`: invalid type: null, expected a string"},
        ReaderCase{"list", R"({"sql":"SELECT 1","extra":[1,2]})", "ok"},
        ReaderCase{"list", R"({"SQL":"SELECT 1"})",
                   "invalid args `sql` for command `list`: command list missing required key sql"},
        // Integer kinds: fractions, negatives, exponents and values past the kind's range.
        ReaderCase{"compose_video_from_frames",
                   R"({"dirPath":"d","title":"t","audioPath":"a","fps":30.5})",
                   "invalid args `fps` for command `compose_video_from_frames`: invalid type: "
                   "floating point `30.5`, expected u32"},
        ReaderCase{"compose_video_from_frames",
                   R"({"dirPath":"d","title":"t","audioPath":"a","fps":29.97})",
                   "invalid args `fps` for command `compose_video_from_frames`: invalid type: "
                   "floating point `29.97`, expected u32"},
        ReaderCase{"compose_video_from_frames",
                   R"({"dirPath":"d","title":"t","audioPath":"a","fps":-1})",
                   "invalid args `fps` for command `compose_video_from_frames`: invalid value: "
                   "integer `-1`, expected u32"},
        ReaderCase{"compose_video_from_frames",
                   R"({"dirPath":"d","title":"t","audioPath":"a","fps":4294967296})",
                   "invalid args `fps` for command `compose_video_from_frames`: invalid value: "
                   "integer `4294967296`, expected u32"},
        ReaderCase{"compose_video_from_frames",
                   R"({"dirPath":"d","title":"t","audioPath":"a","fps":1e2})",
                   "invalid args `fps` for command `compose_video_from_frames`: invalid type: "
                   "floating point `100.0`, expected u32"},
        ReaderCase{"compose_video_from_frames",
                   R"({"dirPath":"d","title":"t","audioPath":"a","fps":4294967295})", "ok"},
        ReaderCase{"compose_video_from_frames",
                   R"({"dirPath":"d","title":"t","audioPath":"a","fps":30,"totalFrames":null})",
                   "ok"},
        ReaderCase{"compose_video_from_frames",
                   R"({"dirPath":"d","title":"t","audioPath":"a","fps":30,"totalFrames":-5})",
                   "invalid args `totalFrames` for command `compose_video_from_frames`: invalid "
                   "value: integer `-5`, expected u64"},
        ReaderCase{"save_video_frames",
                   R"({"dirPath":"d","batchIndex":18446744073709551615,"frames":[]})", "ok"},
        ReaderCase{"save_video_frames",
                   R"({"dirPath":"d","batchIndex":18446744073709551616,"frames":[]})",
                   "invalid args `batchIndex` for command `save_video_frames`: invalid type: "
                   "floating point `1.8446744073709552e19`, expected u64"},
        ReaderCase{"save_video_frames", R"({"dirPath":"d","batchIndex":-1,"frames":[]})",
                   "invalid args `batchIndex` for command `save_video_frames`: invalid value: "
                   "integer `-1`, expected u64"},
        ReaderCase{"save_video_frames", R"({"dirPath":"d","batchIndex":0,"frames":["a",1]})",
                   "invalid args `frames` for command `save_video_frames`: invalid type: integer "
                   "`1`, expected a string"},
        ReaderCase{"save_video_frames", R"({"dirPath":"d","batchIndex":0,"frames":"a"})",
                   "invalid args `frames` for command `save_video_frames`: invalid type: string "
                   "\"a\", expected a sequence"},
        // The first failing key in table order is the one reported.
        ReaderCase{"text_save", R"({"filename":5,"data":true})",
                   "invalid args `data` for command `text_save`: invalid type: boolean `true`, "
                   "expected a string"},
        ReaderCase{"text_save", R"({"data":"x","filename":"f"})",
                   "invalid args `path` for command `text_save`: command text_save missing "
                   "required key path"},
        // Optional null is "not given"; a JSON value may be null.
        ReaderCase{"data_save", R"({"data":"","path":null,"filename":"f"})", "ok"},
        ReaderCase{"data_save", R"({"data":"","filename":"f"})", "ok"},
        ReaderCase{"insert", R"({"table":"t","data":null})", "ok"},
        ReaderCase{"insert", R"({"table":"t"})",
                   "invalid args `data` for command `insert`: command insert missing required "
                   "key data"},
        ReaderCase{"http_request", R"({"url":"u","method":"GET","headers":null,"body":null})",
                   "ok"},
        ReaderCase{"compute_audio_spectrum", R"({"audioPath":"a","fps":30,"durationLimit":2})",
                   "ok"},
        ReaderCase{"compute_audio_spectrum", R"({"audioPath":"a","fps":30,"durationLimit":"2"})",
                   "invalid args `durationLimit` for command `compute_audio_spectrum`: invalid "
                   "type: string \"2\", expected f64"},
        ReaderCase{"get_app_dir", "{}", "ok"},
        // Word timings: both forms, and the reader's own messages.
        ReaderCase{"generate_ass_from_timing",
                   R"({"dirPath":"d","alignedWords":[["hi",true,1.0,1.5,0.9],
                      {"word":"a","success":false,"start_s":2,"end_s":3,"p_align":1,"i":0}]})",
                   "ok"},
        ReaderCase{
            "generate_ass_from_timing",
            R"({"dirPath":"d","alignedWords":[{"word":"a","success":true,"start_s":1,"end_s":2}]})",
            "invalid args `alignedWords` for command `generate_ass_from_timing`: missing "
            "field `p_align`"},
        ReaderCase{"generate_ass_from_timing",
                   R"({"dirPath":"d","alignedWords":[{"success":true,"start_s":1,"end_s":"2"}]})",
                   "invalid args `alignedWords` for command `generate_ass_from_timing`: invalid "
                   "type: string \"2\", expected f64"},
        ReaderCase{
            "generate_ass_from_timing",
            R"({"dirPath":"d","alignedWords":[{"word":"a","success":1,"start_s":1,"end_s":2,"p_align":0}]})",
            "invalid args `alignedWords` for command `generate_ass_from_timing`: invalid "
            "type: integer `1`, expected a boolean"},
        ReaderCase{"generate_ass_from_timing", R"({"dirPath":"d","alignedWords":[["a",true,1]]})",
                   "invalid args `alignedWords` for command `generate_ass_from_timing`: invalid "
                   "length 3, expected struct AlignedWord with 5 elements"},
        ReaderCase{"generate_ass_from_timing",
                   R"({"dirPath":"d","alignedWords":[["a",true,1,2,3,4]]})",
                   "invalid args `alignedWords` for command `generate_ass_from_timing`: invalid "
                   "length 6, expected fewer elements in array"},
        ReaderCase{"generate_ass_from_timing", R"({"dirPath":"d","alignedWords":["a"]})",
                   "invalid args `alignedWords` for command `generate_ass_from_timing`: invalid "
                   "type: string \"a\", expected struct AlignedWord"}),
    [](const testing::TestParamInfo<ReaderCase>& param) { return std::to_string(param.index); });

// Covers what the check alone cannot show: that the values land in the right members. The JSON key
// and the member name may differ, as `dirPath` fills `song_folder`.
TEST(ArgumentReader, ReadValuesAreTakenByKey) {
    CallArgs args;
    args.object = Json::parse(R"({"dirPath":"/x","title":"t","audioPath":"a.mp3","fps":24})");
    Result<ComposeRequest> values =
        read_arguments<ComposeRequest>("compose_video_from_frames", args);
    // An ASSERT, because the lines below reach into the result, which holds no request if reading
    // failed.
    ASSERT_TRUE(values);
    EXPECT_EQ(values->song_folder, "/x");
    EXPECT_EQ(values->fps, 24u);
    // `totalFrames` was not sent. An optional key left out reads as no value, not as zero and not
    // as an error.
    EXPECT_EQ(values->total_frames, std::nullopt);
}

// Gives `depth` arrays inside one another with the innermost empty: 2 gives "[[]]". A depth of 0
// gives an empty string, which is not a JSON value, so callers pass at least 1.
std::string nested_arrays(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Writing a value walks it recursively; a page's value nested a hundred thousand levels deep must
// be refused when it is read, before any body logs, stores or writes it.
TEST(ArgumentReader, DeeplyNestedValuesAreRefused) {
    // `key` is the argument that receives the deep value, and `others` holds the remaining
    // required arguments in valid form, so that the nesting is the one thing left to refuse.
    struct Case {
        const char* command;
        const char* key;
        Json others;
    };
    // These arguments accept JSON of any shape, so no type check would stop a deep value before
    // the depth check does.
    const Case cases[] = {
        {"json_save", "data", {{"path", "folder"}, {"filename", "f"}}},
        {"insert", "data", {{"table", "lyrics"}}},
        {"update", "data", {{"table", "lyrics"}, {"condition", "id=1"}}},
        {"http_request", "headers", {{"url", "http://127.0.0.1:9/"}, {"method", "GET"}}},
    };
    for (const Case& c : cases) {
        CallArgs args;
        args.object = c.others;
        // Moved in, never copied: copying such a value would recurse as deeply as writing it.
        args.object[c.key] = Json::parse(nested_arrays(100000));
        // Uses the whole call path where the other tests use the row's check, to show that the
        // refusal reaches the caller as a rejection. The empty handle is enough, since the call is
        // refused before a body could need anything from it.
        const CallOutcome outcome = call_and_wait(c.command, std::move(args), AppHandle{});
        EXPECT_TRUE(outcome.rejected) << c.command;
        // The text names the outermost kind of the value, here "sequence" because it starts with
        // an array, and does not repeat the value, unlike the errors for numbers and strings.
        EXPECT_EQ(outcome.text, "invalid args `" + std::string(c.key) + "` for command `" +
                                    c.command +
                                    "`: invalid value: sequence, expected JSON nested at most "
                                    "128 levels deep");
    }
    // Exactly at the limit: 128 arrays are 128 levels, and the arguments object around them is not
    // counted.
    EXPECT_EQ(read("insert", R"({"table":"t","data":)" + nested_arrays(128) + "}"), "ok");
    // An object counts as a level just as an array does: 1 for the map and 127 for the arrays
    // inside it make 128, which still reads.
    EXPECT_EQ(read("insert", R"({"table":"t","data":{"a":)" + nested_arrays(127) + "}}"), "ok");
    // One level more, 1 + 128 = 129, is refused. The message says "map" because the outermost
    // value is now an object, although most of the depth comes from arrays.
    EXPECT_EQ(read("insert", R"({"table":"t","data":{"a":)" + nested_arrays(128) + "}}"),
              "invalid args `data` for command `insert`: invalid value: map, expected JSON nested "
              "at most 128 levels deep");
}

TEST(ArgumentReader, BytesPayloadFailsTheFirstKey) {
    CallArgs args;
    // Marks the call as one that carried raw bytes instead of a JSON object. There are then no
    // keys to look up, so the error differs from the one for a missing key.
    args.bytes_payload = true;
    Status values = row("hash").check("hash", args);
    // Stops here if the check passed, because there would be no error text to read below.
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error(),
              "invalid args `data` for command `hash`: command hash expected a value for key data "
              "but the IPC call used a bytes payload");
}

TEST(CommandTable, HoldsEveryCommandOnce) {
    // This number has to change together with the table whenever a command is added or removed.
    EXPECT_EQ(command_table().size(), 42u);
    // Long media work has a lane of its own; quick work beside it (a folder scan, a subtitle file,
    // a dialog for an audio file) stays on the pool.
    const std::set<std::string_view> media = {
        "save_video_frames",      "compose_video_from_frames", "generate_music_video",
        "convert_video_to_mp4",   "convert_mp3_to_320kbps",    "batch_convert_mp3_to_320kbps",
        "compute_audio_spectrum",
    };
    // Inside this loop `row` is the table entry and hides the lookup function of the same name.
    for (const CommandRow& row : command_table()) {
        // Media counts as asynchronous here, because it too is anything but Sync.
        const bool async = row.kind != CommandKind::Sync;
        // The expectation is derived from the name, so a new command whose name contains "video",
        // "mp3" or "audio", or starts with "pick_", must be asynchronous or this rule must change.
        // For example, `compute_audio_spectrum` matches on "audio", while `list` matches nothing
        // and must be Sync.
        const bool expected_async = row.name == "http_request" || row.name == "upload_file" ||
                                    row.name == "file_save" || row.name.starts_with("pick_") ||
                                    row.name.find("video") != std::string_view::npos ||
                                    row.name.find("mp3") != std::string_view::npos ||
                                    row.name.find("audio") != std::string_view::npos ||
                                    row.name == "generate_ass_from_timing";
        EXPECT_EQ(async, expected_async) << row.name;
        // Compares both ways: a row listed in `media` must be of the Media kind, and a Media row
        // that is not listed fails too.
        EXPECT_EQ(row.kind == CommandKind::Media, media.contains(row.name)) << row.name;
    }
}

}  // namespace
}  // namespace melodane
