#pragma once

#include <string>
#include <vector>

namespace melodane::test {

inline std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// A title too long for a file name, and the name of the video made from it: the title cut at a
// character boundary so that the name with ".mp4" has at most 255 bytes.
struct LongTitle {
    const char* name;
    std::string title;
    std::string file_name;
};

inline std::vector<LongTitle> long_titles() {
    return {
        // 251 bytes of room: the cut falls inside the 84th character of three bytes.
        {"Chinese", repeated("是", 100) + "-MV", repeated("是", 83) + ".mp4"},
        // ... and inside the 63rd emoji of four bytes.
        {"emoji", repeated("😀", 70), repeated("😀", 62) + ".mp4"},
        {"ASCII to the last byte", std::string(300, 'x'), std::string(251, 'x') + ".mp4"},
        // The characters that file names refuse are gone before the cut.
        {"refused characters", repeated("歌:", 90), repeated("歌", 83) + ".mp4"},
        {"short enough", repeated("歌", 80) + "-MV", repeated("歌", 80) + "-MV.mp4"},
    };
}

}  // namespace melodane::test
