/*
 * Turns timed lyrics into ASS subtitle text, either from LRC lines or from single words with start
 * and end times. Both ways begin with the same header around a style of their own and append one
 * Dialogue event per line of lyrics. LRC gives only start times, so ends are derived from the
 * following entry; words carry both, and their lengths become karaoke tags. Seconds pass through a
 * saturating conversion before they are printed, so extreme or not-a-number times still give
 * well-formed fields.
 */
#include "media/video/subtitle.h"

#include "media/mp4/text_forms.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace melodane {
namespace {

// Ends with the Format line of the styles, so the style must come directly after it, with its
// values in that order.
constexpr std::string_view kHeaderStart =
    "[Script Info]\n"
    "Title: Lyrics\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 1080\n"
    "PlayResY: 1920\n"
    "WrapStyle: 0\n"
    "ScaledBorderAndShadow: yes\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n";

constexpr std::string_view kHeaderEnd =
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

constexpr std::string_view kLrcStyle =
    "Style: Default,Arial,60,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,"
    "2,2,2,10,10,250,1\n";

// Colours are written as alpha, blue, green, red. A \kf tag sweeps a word from the second colour
// to the first, so words start purple and fill with white; in the LRC style both are white.
constexpr std::string_view kKaraokeStyle =
    "Style: Default,Arial,40,&H00FFFFFF,&H00FF55A8,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,"
    "2,2,2,10,10,400,1\n";

std::string header(std::string_view style) {
    std::string out(kHeaderStart);
    out += style;
    out += kHeaderEnd;
    return out;
}

// A float product made a signed 32-bit integer: out-of-range values stop at the bounds and NaN
// becomes 0.
int32_t saturating_i32(double value) {
    // Not-a-number fails both comparisons below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// The text is the last field, so commas inside it need no escaping.
void add_event(std::string& out, double start, double end, std::string_view text) {
    out += "Dialogue: 0,";
    out += ass_time(start);
    out += ',';
    out += ass_time(end);
    out += ",Default,,0,0,0,,";
    out += text;
    out += '\n';
}

// The text is a view into the LRC input and is valid only as long as that input.
struct LrcEntry {
    double start = 0;
    std::string_view text;
};

// "[01:02.50] Hello" gives 62.5 and "Hello". A tag such as [ti:Song] is dropped because "ti" is no
// number. A line without text is dropped too, so the entry before it stays on screen until the
// next one that has text.
std::optional<LrcEntry> read_lrc_line(std::string_view raw) {
    const std::string_view line = trim_white_space(raw);
    if (line.empty() || line.front() != '[') return std::nullopt;
    const size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view tag = line.substr(1, close - 1);
    const std::string_view text = trim_white_space(line.substr(close + 1));
    if (text.empty()) return std::nullopt;
    const size_t colon = tag.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view rest = tag.substr(colon + 1);
    const std::optional<double> minutes = parse_decimal(tag.substr(0, colon));
    // Anything after a second colon is ignored: "00:12:34" counts as 12 seconds.
    const std::optional<double> seconds = parse_decimal(rest.substr(0, rest.find(':')));
    if (!minutes || !seconds) return std::nullopt;
    return LrcEntry{*minutes * 60 + *seconds, text};
}

// The word as shown: trimmed, its line feeds removed, then followed by a blank unless it is a
// section mark such as [Chorus], which keeps its tag but shows nothing.
void add_word_text(std::string& out, std::string_view word) {
    std::string text;
    for (char c : trim_white_space(word)) {
        if (c != '\n') text += c;
    }
    if (!text.empty() && text.front() == '[') return;
    out += text;
    out += ' ';
}

// The line must hold at least one word, since its first and last give the event's times.
void add_karaoke_line(std::string& out, std::span<const AlignedWord> line) {
    std::string text;
    for (const AlignedWord& word : line) {
        // Rounded up to whole centiseconds: a word of 0.125 s gets 13.
        const int32_t centiseconds = saturating_i32(std::ceil((word.end_s - word.start_s) * 100));
        text += "{\\kf" + std::to_string(centiseconds) + "}";
        add_word_text(text, word.word);
    }
    // Trimming takes off the blank that follows the last word.
    add_event(out, line.front().start_s, line.back().end_s, trim_white_space(text));
}

}  // namespace

// Fractions are cut, not rounded: 61.0625 becomes 61062 ms and then 0:01:01.06. Negative times
// become zero.
std::string ass_time(double seconds) {
    int32_t ms = saturating_i32(seconds * 1000);
    if (ms < 0) ms = 0;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d.%02d", ms / 3600000, ms % 3600000 / 60000,
                  ms % 60000 / 1000, ms % 1000 / 10);
    return buffer;
}

std::string lrc_to_ass(std::string_view lrc) {
    std::vector<LrcEntry> entries;
    for (std::string_view line : split_lines(lrc)) {
        if (std::optional<LrcEntry> entry = read_lrc_line(line)) entries.push_back(*entry);
    }
    std::string out = header(kLrcStyle);
    for (size_t i = 0; i < entries.size(); ++i) {
        // An entry lasts until the next one starts, in input order without sorting; the last one
        // gets five seconds.
        const double end = i + 1 < entries.size() ? entries[i + 1].start : entries[i].start + 5;
        add_event(out, entries[i].start, end, entries[i].text);
    }
    return out;
}

std::string ass_from_aligned_words(std::span<const AlignedWord> words) {
    std::string out = header(kKaraokeStyle);
    size_t line_start = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        // A word with a line feed is the last of its line: "a", "b\n", "c" give the lines "a b"
        // and "c". The final word closes its line in any case, and no words at all give the header
        // alone.
        const bool closes = words[i].word.find('\n') != std::string::npos;
        if (closes || i + 1 == words.size()) {
            add_karaoke_line(out, words.subspan(line_start, i + 1 - line_start));
            line_start = i + 1;
        }
    }
    return out;
}

}  // namespace melodane
