#include "media/fft.h"

#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>

namespace melodane {

FftPlan::FftPlan(size_t length) : m_length(length), m_bit_reversed(length) {
    assert(length > 0 && (length & (length - 1)) == 0);
    size_t bits = 0;
    while ((size_t{1} << bits) < length) ++bits;
    for (size_t i = 0; i < length; ++i) {
        size_t reversed = 0;
        for (size_t b = 0; b < bits; ++b) reversed |= ((i >> b) & 1) << (bits - 1 - b);
        m_bit_reversed[i] = reversed;
    }
    // The twiddles are worked out in double precision so that rounding happens once, when they
    // are stored as floats, and the transform stays close to the exact sum.
    m_twiddles.reserve(length / 2);
    for (size_t k = 0; k < length / 2; ++k) {
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(length);
        m_twiddles.emplace_back(static_cast<float>(std::cos(angle)),
                                static_cast<float>(std::sin(angle)));
    }
}

void FftPlan::forward(std::span<std::complex<float>> block) const {
    assert(block.size() == m_length);
    for (size_t i = 0; i < m_length; ++i) {
        if (i < m_bit_reversed[i]) std::swap(block[i], block[m_bit_reversed[i]]);
    }
    // Iterative radix-2 butterflies; a stage of span s uses every (N / 2s)-th twiddle.
    for (size_t half = 1; half < m_length; half *= 2) {
        const size_t stride = m_length / (2 * half);
        for (size_t start = 0; start < m_length; start += 2 * half) {
            for (size_t j = 0; j < half; ++j) {
                const std::complex<float> w = m_twiddles[j * stride];
                const std::complex<float> a = block[start + j];
                const std::complex<float> b = block[start + j + half];
                // Written out so that no special handling of infinities slows the common case.
                const std::complex<float> t(w.real() * b.real() - w.imag() * b.imag(),
                                            w.real() * b.imag() + w.imag() * b.real());
                block[start + j] = a + t;
                block[start + j + half] = a - t;
            }
        }
    }
}

}  // namespace melodane
