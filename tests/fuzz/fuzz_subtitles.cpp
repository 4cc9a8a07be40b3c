// The subtitle writers on any LRC text and on any word timings a page could send.
#include "media/media_records.h"
#include "media/video/subtitle.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a first byte there is no selector, and size - 1 below would wrap round.
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The lowest bit of the first byte picks the writer; the rest is its input.
    if (data[0] & 1) {
        (void)melodane::lrc_to_ass(text);
        return 0;
    }
    // Parsing does not throw here: malformed text gives a discarded value, which is no array and
    // ends the run.
    const melodane::Json value = melodane::Json::parse(text, nullptr, false);
    if (!value.is_array()) return 0;
    std::vector<melodane::AlignedWord> words;
    for (const melodane::Json& element : value) {
        melodane::AlignedWordRead read = melodane::read_aligned_word(element);
        if (!read.word) return 0;
        words.push_back(std::move(*read.word));
    }
    (void)melodane::ass_from_aligned_words(words);
    return 0;
}
