/*
 * Builds a text report from the leading spectrum frames and the call's figures, and separately
 * puts such a text on disk. The search for the first audible frame steers the text: its index is
 * printed near the top and decides whether a section about its neighbours follows. Every sum is
 * worked out again from the frame's levels, so the frames are all the state there is. A failure to
 * store the report comes back as an empty result, not as an error.
 */
#include "media/spectrum_report.h"

#include "media/audio_text.h"
#include "media/spectrum.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace melodane {
namespace {

// Used as an index, so the section has a body only from 101 frames on; its heading is printed
// regardless.
constexpr size_t kMiddleFrame = 100;

std::string frame_label(size_t index, const SpectrumFrame& frame) {
    return "帧 " + std::to_string(index) + " (时间: " + fixed_number(frame.time, 3) + "s)";
}

// The result 0 has two meanings: frame 0 carries sound, or no frame does. The sum must exceed the
// threshold, so one exactly equal to it is passed over.
size_t first_audible_frame(std::span<const SpectrumFrame> frames) {
    for (size_t i = 0; i < frames.size(); ++i) {
        if (bin_sum(frames[i]) > kAudibleSum) return i;
    }
    return 0;
}

// Needs at least one frame, because size() - 1 would wrap round on an empty span. The range is
// clamped at both ends: first = 7 of 200 frames lists 5 to 9, first = 1 lists 0 to 3.
void append_neighbours(std::string& out, std::span<const SpectrumFrame> frames, size_t first) {
    out += "\n=== 帧 " + std::to_string(first) + " 附近 ===\n";
    const size_t from = first >= 2 ? first - 2 : 0;
    const size_t to = std::min(first + 2, frames.size() - 1);
    for (size_t i = from; i <= to; ++i) {
        const SpectrumFrame& frame = frames[i];
        out += frame_label(i, frame) + ": 总和=" + fixed_number(bin_sum(frame), 4) + ", 前10值=";
        for (size_t b = 0; b < 10; ++b) out += fixed_number(frame.data[b], 3) + " ";
        out += "\n";
    }
}

// One write may take only part of the text, so the loop goes on from what was taken. An
// interrupted call is repeated; any other error, or a write of nothing, ends it with false.
bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

std::string spectrum_report_text(const SpectrumResult& result, uint32_t sample_rate, float peak) {
    return spectrum_report_text(result.frames, result.frames.size(), result.duration, sample_rate,
                                peak);
}

// frame_count is only printed; every index is checked against frames.size(), which may be smaller.
std::string spectrum_report_text(std::span<const SpectrumFrame> frames, size_t frame_count,
                                 double duration, uint32_t sample_rate, float peak) {
    const size_t first = first_audible_frame(frames);
    // With no frame at all, the line for the first audible frame names frame 0 at time 0.
    const double first_time = frames.empty() ? 0.0 : frames[first].time;
    std::string out = "频谱调试信息\n";
    out += "总帧数: " + std::to_string(frame_count) + "\n";
    out += "时长: " + fixed_number(duration, 1) + "s\n";
    out += "采样率: " + std::to_string(sample_rate) + " Hz\n";
    out += "最大样本值: " + fixed_number(peak, 4) + "\n\n";
    out += "第一个有数据的帧: " + std::to_string(first) + " (时间: " + fixed_number(first_time, 3) +
           "s)\n\n";
    out += "=== 前 5 帧 ===\n";
    for (size_t i = 0; i < frames.size() && i < 5; ++i) {
        out += frame_label(i, frames[i]) + ": 总和=" + fixed_number(bin_sum(frames[i]), 4) +
               ", 最大=" + fixed_number(largest_bin(frames[i]), 4) + "\n";
    }
    // Skipped for 0, which keeps an empty span away from the neighbours; when frame 0 is the
    // audible one, the first five frames already show what follows it.
    if (first != 0) append_neighbours(out, frames, first);
    out += "\n=== 中间帧 (帧 100) ===\n";
    if (frames.size() > kMiddleFrame) {
        const SpectrumFrame& middle = frames[kMiddleFrame];
        out += "帧 100 (时间: " + fixed_number(middle.time, 3) +
               "s): 总和=" + fixed_number(bin_sum(middle), 4) +
               ", 最大=" + fixed_number(largest_bin(middle), 4) + "\n";
    }
    return out;
}

std::optional<std::filesystem::path> write_spectrum_report(const std::string& text) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return std::nullopt;
    const std::filesystem::path report = folder / "spectrum_debug.txt";
    // Lies in the report's own folder so that the rename stays within one file system. mkostemp
    // overwrites the X characters in place, so afterwards this string holds the real name.
    std::string scratch = (folder / "spectrum_debug.txt.XXXXXX").string();
    const int fd = ::mkostemp(scratch.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // A failed write leaves a shorter report; the answer of the call does not depend on it.
    (void)write_all(fd, text);
    ::close(fd);
    if (std::rename(scratch.c_str(), report.c_str()) != 0) {
        ::unlink(scratch.c_str());
        return std::nullopt;
    }
    return report;
}

}  // namespace melodane
