/*
 * Joins JSON text by hand for the media result records, and reads AlignedWord records from parsed
 * JSON. On the writing side, the spectrum overload builds on the same head and frame pieces that a
 * streaming caller can use by itself. On the reading side, a list goes element by element through
 * read_aligned_word, which picks the object or array form; both forms pass their values to
 * read_field. A failure travels back up as a message, and the first one ends the read.
 */
#include "media/media_records.h"

#include "base/json_reader.h"
#include "base/text.h"

namespace melodane {
namespace {

// An absent value becomes a literal null, so its key stays in the output; a present one goes
// through write_string to become a JSON string.
std::string optional_text(const std::optional<std::string>& text) {
    return text ? write_string(*text) : "null";
}

}  // namespace

std::string to_json(const VideoFiles& files) {
    return "{\"audio\":" + optional_text(files.audio) + ",\"wav\":" + optional_text(files.wav) +
           ",\"cover\":" + optional_text(files.cover) +
           ",\"lyrics\":" + optional_text(files.lyrics) + ",\"ass\":" + optional_text(files.ass) +
           "}";
}

std::string to_json(const SaveFramesResult& result) {
    return "{\"err\":" + write_string(result.err) + ",\"saved\":" + std::to_string(result.saved) +
           "}";
}

// The explicit std::string starts the chain because the conditional yields a plain char pointer,
// and two pointers cannot be added.
std::string to_json(const VideoResult& result) {
    return std::string("{\"success\":") + (result.success ? "true" : "false") +
           ",\"message\":" + write_string(result.message) +
           ",\"output_path\":" + optional_text(result.output_path) + "}";
}

std::string to_json(const ConvertResult& result) {
    std::string out = "{\"err\":" + write_string(result.err);
    // Unlike the optional fields written by optional_text, absent data leaves out the whole key
    // instead of giving null.
    if (result.data) out += ",\"data\":" + write_compact(*result.data);
    return out + "}";
}

std::string to_json(const std::vector<ConvertResult>& results) {
    std::string out = "[";
    for (size_t i = 0; i < results.size(); ++i) {
        if (i > 0) out += ',';
        out += to_json(results[i]);
    }
    return out + "]";
}

std::string spectrum_json_head(double duration, uint32_t fps) {
    std::string out = "{\"duration\":";
    append_json_number(out, duration);
    out += ",\"fps\":";
    out += std::to_string(fps);
    out += ",\"frames\":[";
    return out;
}

void append_spectrum_frame(std::string& out, const SpectrumFrame& frame) {
    out += "{\"time\":";
    append_json_number(out, frame.time);
    out += ",\"data\":[";
    for (size_t b = 0; b < frame.data.size(); ++b) {
        if (b > 0) out += ',';
        append_json_number(out, frame.data[b]);
    }
    out += "]}";
}

// With kSpectrumFrameRoom at 128 * 16 + 48 = 2096, a result of 100 frames reserves 64 + 209600 =
// 209664 bytes.
std::string to_json(const SpectrumResult& result) {
    std::string out = spectrum_json_head(result.duration, result.fps);
    // A long result runs to megabytes: room for levels of up to 16 characters is reserved at once
    // and every piece is appended in place, so the text is never copied as it grows.
    out.reserve(64 + result.frames.size() * kSpectrumFrameRoom);
    for (size_t i = 0; i < result.frames.size(); ++i) {
        if (i > 0) out += ',';
        append_spectrum_frame(out, result.frames[i]);
    }
    out += "]}";
    return out;
}

namespace {

constexpr std::string_view kAlignedWordExpected = "struct AlignedWord";
// The order carries meaning: it maps array positions to fields and decides which missing field is
// reported first. The array form's length message spells out the count 5 separately, so both must
// change together.
constexpr std::array<const char*, 5> kFieldOrder = {"word", "success", "start_s", "end_s",
                                                    "p_align"};

// Reads one field into the record; returns the invalid-type message when the value does not fit.
std::optional<std::string> read_field(AlignedWord& out, std::string_view key, const Json& v) {
    if (key == "word") {
        if (!v.is_string()) return invalid_type(v, "a string");
        out.word = v.get<std::string>();
    } else if (key == "success") {
        if (!v.is_boolean()) return invalid_type(v, "a boolean");
        out.success = v.get<bool>();
    } else {
        // Both callers pass only names from kFieldOrder, so what reaches this branch is one of the
        // three numeric fields.
        if (!v.is_number()) return invalid_type(v, "f64");
        const double d = v.get<double>();
        if (key == "start_s") out.start_s = d;
        if (key == "end_s") out.end_s = d;
        if (key == "p_align") out.p_align = d;
    }
    return std::nullopt;
}

AlignedWordRead read_object_form(const Json& value) {
    AlignedWord word;
    std::array<bool, kFieldOrder.size()> seen{};
    // Object members come in byte order of their keys, so a wrong type anywhere is found before
    // a missing key is reported.
    for (const auto& [key, v] : value.items()) {
        for (size_t i = 0; i < kFieldOrder.size(); ++i) {
            // A key that matches no entry falls through the loop and is ignored without an error.
            if (key != kFieldOrder[i]) continue;
            if (auto error = read_field(word, key, v)) return {std::nullopt, *error};
            seen[i] = true;
        }
    }
    // With only word and p_align present, the message names success, the first gap in field order.
    for (size_t i = 0; i < kFieldOrder.size(); ++i) {
        if (!seen[i]) return {std::nullopt, std::string("missing field `") + kFieldOrder[i] + "`"};
    }
    return {word, ""};
}

// Element types are checked before the length: [1] fails because 1 is not a string, while ["a",
// true, 0.5] passes the type checks and then fails with "invalid length 3". With six elements, the
// first five are still checked before the excess is reported.
AlignedWordRead read_array_form(const Json& value) {
    AlignedWord word;
    const size_t count = value.size();
    for (size_t i = 0; i < count && i < kFieldOrder.size(); ++i) {
        if (auto error = read_field(word, kFieldOrder[i], value[i])) return {std::nullopt, *error};
    }
    if (count < kFieldOrder.size()) {
        return {std::nullopt, "invalid length " + std::to_string(count) +
                                  ", expected struct AlignedWord with 5 elements"};
    }
    if (count > kFieldOrder.size()) {
        return {std::nullopt,
                "invalid length " + std::to_string(count) + ", expected fewer elements in array"};
    }
    return {word, ""};
}

}  // namespace

AlignedWordRead read_aligned_word(const Json& value) {
    if (value.is_object()) return read_object_form(value);
    if (value.is_array()) return read_array_form(value);
    return {std::nullopt, invalid_type(value, kAlignedWordExpected)};
}

// All or nothing: one bad element discards the words already read, and its message does not say
// which element failed. An empty array gives an empty list.
Result<std::vector<AlignedWord>> read_aligned_words_arg(Json& value) {
    if (!value.is_array()) return Error{invalid_type(value, "a sequence")};
    std::vector<AlignedWord> words;
    words.reserve(value.size());
    for (const Json& element : value) {
        AlignedWordRead read = read_aligned_word(element);
        if (!read.word) return Error{read.error};
        words.push_back(std::move(*read.word));
    }
    return words;
}

}  // namespace melodane
