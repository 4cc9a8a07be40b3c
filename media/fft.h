#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace melodane {

// A forward complex transform of one power-of-two length in 32-bit floats, unnormalised:
// X[k] = sum over n of x[n] * e^(-2*pi*i*k*n/N). The plan is made once and reused per block.
class FftPlan {
  public:
    // The length must be a power of two, at least 1.
    explicit FftPlan(size_t length);

    size_t length() const { return m_length; }

    // Transforms the block in place; its size must be the plan's length.
    void forward(std::span<std::complex<float>> block) const;

  private:
    size_t m_length;
    std::vector<size_t> m_bit_reversed;
    std::vector<std::complex<float>> m_twiddles;
};

}  // namespace melodane
