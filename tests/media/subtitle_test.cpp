/*
 * Checks the ASS subtitle text made from LRC lyrics and from timed words. Each expected document
 * is a complete fixed header followed by the Dialogue lines that event() builds, and the
 * comparison is byte for byte, so a changed space or field order fails. The time format has a
 * table of its own, because the expected events of both converters rest on its clamping and
 * truncation. The tests share only constants and small builders, so they can run in any order.
 */
#include "media/video/subtitle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace melodane {
namespace {

const std::string kHeaderTop =
    "[Script Info]\nTitle: Lyrics\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\n"
    "WrapStyle: 0\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
    "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n";
const std::string kHeaderBottom =
    "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
// Must stay below the two pieces it joins: strings at namespace scope in one source file are
// initialised in the order of their definitions.
const std::string kLrcHeader =
    kHeaderTop +
    "Style: Default,Arial,60,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,"
    "2,2,10,10,250,1\n" +
    kHeaderBottom;
// Differs from the LRC style in font size (40 for 60), SecondaryColour and MarginV (400 for 250).
// Each replacement has as many characters as the value it replaces.
const std::string kKaraokeHeader =
    kHeaderTop +
    "Style: Default,Arial,40,&H00FFFFFF,&H00FF55A8,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,"
    "2,2,10,10,400,1\n" +
    kHeaderBottom;

// Takes the times as finished text instead of calling ass_time(), so a mistake there cannot appear
// on both sides of a comparison.
std::string event(const std::string& start, const std::string& end, const std::string& text) {
    return "Dialogue: 0," + start + "," + end + ",Default,,0,0,0,," + text + "\n";
}

TEST(AssHeader, IsTheSameLengthForBothStyles) {
    EXPECT_EQ(lrc_to_ass(""), kLrcHeader);
    EXPECT_EQ(ass_from_aligned_words({}), kKaraokeHeader);
    EXPECT_EQ(kLrcHeader.size(), 567u);
    EXPECT_EQ(kKaraokeHeader.size(), 567u);
}

// Seconds become whole milliseconds first, then centiseconds, and both steps cut off instead of
// rounding: 83.456 gives 83456 ms and ends in .45. Values too large stop at 2147483647 ms, which
// is 596:31:23.64; negative values and NaN give zero.
TEST(AssTime, TruncatesMillisecondsAndCentiseconds) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {83.456, "0:01:23.45"},       {3725.5, "1:02:05.50"},
        {2.01, "0:00:02.00"},  // 2009.999... ms
        {1e12, "596:31:23.64"},       {2147483.647, "596:31:23.64"},
        {std::nan(""), "0:00:00.00"}, {std::numeric_limits<double>::infinity(), "596:31:23.64"},
        {-5, "0:00:00.00"},           {-std::numeric_limits<double>::infinity(), "0:00:00.00"},
        {0.009, "0:00:00.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(ass_time(c.seconds), c.text) << c.seconds;
}

// An event ends where the next one in the text begins, even if that is earlier, as lines are not
// sorted: 10 s then 5 s gives an event from 10 to 5. The last event lasts five seconds. Minutes
// and seconds are read as decimal numbers, so [1.5:00] is 90 s and [+1:1e1] is 70 s. Clamping
// happens only when a time is written, so the line at -5 shows as zero.
TEST(LrcToAss, WritesOneEventPerTimedLine) {
    const struct {
        const char* lrc;
        std::string events;
    } cases[] = {
        {"[00:12.34]Hello", event("0:00:12.34", "0:00:17.34", "Hello")},
        {"[00:12.34]\n[ti:Song]\n[ar:]\n[ti:Song] x\nno tag\n[00:01 Hello", ""},
        {"[01:02:03]Hello", event("0:01:02.00", "0:01:07.00", "Hello")},
        {"[1.5:00]Hello", event("0:01:30.00", "0:01:35.00", "Hello")},
        {"[+1:1e1]A\n[.5:5.]B\n[inf:0]C\n[NaN:0]D",
         event("0:01:10.00", "0:00:35.00", "A") + event("0:00:35.00", "596:31:23.64", "B") +
             event("596:31:23.64", "0:00:00.00", "C") + event("0:00:00.00", "0:00:00.00", "D")},
        {"[0: 5]A\n[ 0:5]B\n[0:5 ]C\n[0:5e]D\n[0:.]E\n[0x1:0]F\n[0:1,5]G", ""},
        {"\t\u00a0\u3000[00:01.00]  Hello \u3000\r\n", event("0:00:01.00", "0:00:06.00", "Hello")},
        {"[00:01.00][00:05.00]Hello", event("0:00:01.00", "0:00:06.00", "[00:05.00]Hello")},
        {"[00:10.00]B\n[00:05.00]A",
         event("0:00:10.00", "0:00:05.00", "B") + event("0:00:05.00", "0:00:10.00", "A")},
        {"[00:07]Only", event("0:00:07.00", "0:00:12.00", "Only")},
        {"\xEF\xBB\xBF[00:01]Lost\n[00:02]Kept", event("0:00:02.00", "0:00:07.00", "Kept")},
        {"[00:01]{\\b1}Bold{\\b0}", event("0:00:01.00", "0:00:06.00", "{\\b1}Bold{\\b0}")},
        {"[0:-5]Early\n[00:01]Next",
         event("0:00:00.00", "0:00:01.00", "Early") + event("0:00:01.00", "0:00:06.00", "Next")},
    };
    for (const auto& c : cases) EXPECT_EQ(lrc_to_ass(c.lrc), kLrcHeader + c.events) << c.lrc;
}

TEST(LrcToAss, CrLfLineEndsGiveTheSameDocument) {
    EXPECT_EQ(lrc_to_ass("[00:01]A\r\n[00:02]B\r\n"), lrc_to_ass("[00:01]A\n[00:02]B\n"));
}

AlignedWord word(std::string text, double start, double end) {
    return {std::move(text), true, start, end, 0.9};
}

// A word's \kf value is its length in centiseconds, rounded up after the floating-point product:
// 1.1 - 1.0 comes out slightly above 0.1, hence 11 and not 10. A line runs from its first word's
// start to its last word's end. A line feed anywhere in a word closes the line after that word and
// is itself dropped.
TEST(AssFromAlignedWords, WritesOneKaraokeEventPerLine) {
    const struct {
        const char* name;
        std::vector<AlignedWord> words;
        std::string events;
    } cases[] = {
        {"two words close a line",
         {word("Hello", 1.0, 1.5), word("world\n", 1.5, 2.25)},
         event("0:00:01.00", "0:00:02.25", "{\\kf50}Hello {\\kf75}world")},
        {"ceiling of the float product",
         {word("a", 1.0, 1.1), word("b", 1.0, 1.234)},
         event("0:00:01.00", "0:00:01.23", "{\\kf11}a {\\kf24}b")},
        {"an end before its start",
         {word("x", 1.0, 0.95)},
         event("0:00:01.00", "0:00:00.95", "{\\kf-5}x")},
        {"a section mark keeps only its tag",
         {word("[Verse]\n", 0, 1), word("Sing", 1, 2)},
         event("0:00:00.00", "0:00:01.00", "{\\kf100}") +
             event("0:00:01.00", "0:00:02.00", "{\\kf100}Sing")},
        {"a line feed inside a word",
         {word("a\nb", 0, 0.5), word("c", 1, 2)},
         event("0:00:00.00", "0:00:00.50", "{\\kf50}ab") +
             event("0:00:01.00", "0:00:02.00", "{\\kf100}c")},
        {"white space only",
         {word("  ", 0, 0.1), word("x", 0.1, 0.2), word(" ", 0.2, 0.3)},
         event("0:00:00.00", "0:00:00.30", "{\\kf10} {\\kf10}x {\\kf10}")},
        {"a carriage return inside a word stays",
         {word(" a\rb ", 0, 1)},
         event("0:00:00.00", "0:00:01.00", "{\\kf100}a\rb")},
        {"words after the last line feed form a line",
         {word("1", 0, 1), word("2", 1, 2), word("3", 2, 3), word("4", 3, 4), word("5", 4, 5.5)},
         event("0:00:00.00", "0:00:05.50",
               "{\\kf100}1 {\\kf100}2 {\\kf100}3 {\\kf100}4 {\\kf150}5")},
        {"negative times", {word("x", -2, -1)}, event("0:00:00.00", "0:00:00.00", "{\\kf100}x")},
        {"NaN and huge durations",
         {word("n", std::nan(""), 1), word("h", 0, 1e300)},
         event("0:00:00.00", "596:31:23.64", "{\\kf0}n {\\kf2147483647}h")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ass_from_aligned_words(c.words), kKaraokeHeader + c.events) << c.name;
    }
}

}  // namespace
}  // namespace melodane
