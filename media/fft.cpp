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
    // The butterflies work on the real and imaginary parts as plain floats (a complex<float> is
    // laid out as two of them): packing them into complex values again on every step makes the
    // compiler pass them through memory, which costs several times the arithmetic.
    float* data = reinterpret_cast<float*>(block.data());
    const float* twiddles = reinterpret_cast<const float*>(m_twiddles.data());
    for (size_t half = 1; half < m_length; half *= 2) {
        const size_t stride = m_length / (2 * half);
        for (size_t start = 0; start < m_length; start += 2 * half) {
            for (size_t j = 0; j < half; ++j) {
                const float w_re = twiddles[2 * j * stride];
                const float w_im = twiddles[2 * j * stride + 1];
                float* a = data + 2 * (start + j);
                float* b = data + 2 * (start + j + half);
                const float t_re = w_re * b[0] - w_im * b[1];
                const float t_im = w_re * b[1] + w_im * b[0];
                b[0] = a[0] - t_re;
                b[1] = a[1] - t_im;
                a[0] += t_re;
                a[1] += t_im;
            }
        }
    }
}

}  // namespace melodane
