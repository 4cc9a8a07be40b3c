#pragma once

#include "base/prefault.h"
#include "media/fft.h"
#include "media/media_records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace melodane {

// Turns a mono signal into spectrum frames as its samples arrive, so that the analysis of the
// start runs while the rest is still being decoded. Frame m starts at sample m * hop; it is
// worked out as soon as its 256 samples are in, and the samples no frame will read again are
// let go. Each frame is written as JSON text at once, and kept as a record for the report.
class SpectrumStream {
  public:
    // The frames are those of a signal at that rate, cut at the duration limit when one is given.
    SpectrumStream(uint32_t sample_rate, uint32_t fps, std::optional<double> duration_limit);

    // Room for about that many more samples, so that the text does not grow by copying.
    void expect_samples(uint64_t count);

    // The next samples of the signal.
    void add(std::span<const float> mono);

    // Works out the frames that reach past the end of the signal, with zeros in their place.
    void finish();

    uint64_t hop() const { return m_hop; }
    uint64_t sample_count() const { return m_window_start + m_window.size(); }
    // The largest absolute value among the samples.
    float peak() const { return m_peak; }
    size_t frame_count() const { return m_frame_ends.size(); }
    // The first frames, as many as the report reads: all up to frame 100 and up to two past the
    // first that carries sound, or all while none does. Keeping the rest would only cost memory.
    std::vector<SpectrumFrame> take_first_frames() { return std::move(m_frames); }
    // The level sums of frames 0, 100, 200 and so on.
    const std::vector<float>& hundredth_sums() const { return m_hundredth_sums; }
    // The whole JSON answer, taken out of the stream: the head, the first `count` frames joined
    // by commas, and the closing brackets. The text of the frames is written behind room for the
    // head, so that megabytes of it are not copied once more to put the head in front.
    std::string take_answer(size_t count, std::string_view head);

  private:
    void analyse_ready(bool at_end);
    void keep(const SpectrumFrame& frame);
    // True while frame m may still be worked out.
    bool wanted(uint64_t m) const;

    uint32_t m_fps;
    uint64_t m_hop;
    uint64_t m_frame_cap;
    FftPlan m_plan;
    // The samples from m_window_start on that a later frame still reads.
    std::vector<float> m_window;
    uint64_t m_window_start = 0;
    uint64_t m_next_frame = 0;
    float m_peak = 0.0f;
    std::vector<SpectrumFrame> m_frames;
    std::optional<uint64_t> m_first_audible;
    std::vector<float> m_hundredth_sums;
    std::string m_text;
    // The answer is megabytes written once, straight away: its room is readied ahead of it.
    RoomAhead m_room{size_t{1} << 20};
    std::vector<size_t> m_frame_ends;
};

}  // namespace melodane
