#include "media/spectrum_stream.h"

#include "media/spectrum.h"
#include "media/spectrum_report.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace melodane {
namespace {

// Room for the head of the answer: its longest form, with a duration of 24 characters and an fps
// of 10 digits, is 64 characters.
constexpr size_t kHeadRoom = 64;

}  // namespace

SpectrumStream::SpectrumStream(uint32_t sample_rate, uint32_t fps,
                               std::optional<double> duration_limit)
    : m_fps(fps),
      m_hop(saturating_u64(static_cast<double>(sample_rate) / static_cast<double>(fps))),
      // The limit only ever shortens the signal, so no frame at or past it is kept.
      m_frame_cap(duration_limit ? saturating_u64(*duration_limit * static_cast<double>(fps))
                                 : std::numeric_limits<uint64_t>::max()),
      m_plan(kSpectrumBlock),
      m_text(kHeadRoom, ' ') {}

void SpectrumStream::expect_samples(uint64_t count) {
    if (m_hop == 0) return;
    const uint64_t frames = std::min(m_frame_cap - m_next_frame, count / m_hop + 1);
    // Memory reserved but never touched costs nothing, so the guess is rounded up.
    const uint64_t room = frames / 8 * 9 + 1;
    if (room > (uint64_t{1} << 32) / kSpectrumFrameRoom) return;
    m_frame_ends.reserve(m_frame_ends.size() + room);
    m_text.reserve(kHeadRoom + room * kSpectrumFrameRoom + 2);
}

void SpectrumStream::add(std::span<const float> mono) {
    float peak = m_peak;
    for (const float sample : mono) {
        const float magnitude = std::abs(sample);
        peak = magnitude > peak ? magnitude : peak;
    }
    m_peak = peak;
    m_window.insert(m_window.end(), mono.begin(), mono.end());
    analyse_ready(false);
}

void SpectrumStream::finish() {
    analyse_ready(true);
}

std::string SpectrumStream::take_answer(size_t count, std::string_view head) {
    count = std::min(count, m_frame_ends.size());
    m_text.resize(count == 0 ? kHeadRoom : m_frame_ends[count - 1]);
    m_text += "]}";
    if (head.size() > kHeadRoom) return std::string(head) + m_text.substr(kHeadRoom);
    const size_t from = kHeadRoom - head.size();
    m_text.replace(from, head.size(), head);
    m_text.erase(0, from);
    return std::move(m_text);
}

void SpectrumStream::keep(const SpectrumFrame& frame) {
    const float sum = bin_sum(frame);
    if (m_next_frame % 100 == 0) m_hundredth_sums.push_back(sum);
    if (!m_first_audible && sum > kAudibleSum) m_first_audible = m_next_frame;
    if (m_next_frame <= 100 || !m_first_audible || m_next_frame <= *m_first_audible + 2) {
        m_frames.push_back(frame);
    }
}

bool SpectrumStream::wanted(uint64_t m) const {
    if (m_hop == 0 || m >= m_frame_cap) return false;
    return m == 0 || m <= std::numeric_limits<uint64_t>::max() / m_hop;
}

void SpectrumStream::analyse_ready(bool at_end) {
    const uint64_t end = sample_count();
    while (wanted(m_next_frame)) {
        const uint64_t start = m_next_frame * m_hop;
        // Until the signal ends, a frame waits for all of its samples; at the end, a frame that
        // starts inside the signal takes zeros for the rest.
        if (at_end ? start >= end : end < kSpectrumBlock || start > end - kSpectrumBlock) break;
        SpectrumBlock block = hann_window_frame(start - m_window_start, m_window);
        m_plan.forward(block);
        SpectrumFrame frame;
        frame.time = static_cast<double>(m_next_frame) / static_cast<double>(m_fps);
        frame.data = spectrum_bins(block);
        m_room.before_writing(m_text);
        if (!m_frame_ends.empty()) m_text += ',';
        append_spectrum_frame(m_text, frame);
        m_frame_ends.push_back(m_text.size());
        keep(frame);
        ++m_next_frame;
    }
    // The samples before the next frame's start are read by no later frame.
    const uint64_t keep_from = wanted(m_next_frame) ? std::min(m_next_frame * m_hop, end) : end;
    const auto drop = static_cast<size_t>(keep_from - m_window_start);
    if (drop == 0) return;
    m_window.erase(m_window.begin(), m_window.begin() + static_cast<ptrdiff_t>(drop));
    m_window_start = keep_from;
}

}  // namespace melodane
