// The two loops that divide every value of a scan (the boxcar means of the
// smoothing and the scaling), which dominate its processing.  They work on
// four doubles at a time (the compiler's vector extension) and, on x86-64,
// are built twice, for AVX2 and for the baseline, the one the processor
// runs being chosen when called.  Each lane is computed exactly as the
// scalar code would: the same sums in the same order, true divisions, no
// contraction; so both builds give the same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace spectrometer::hx2040 {

// out[i] = (values[i - h] + ... + values[i + h]) / width, summed in that
// order, for i in begin .. end - 1 (h <= begin, end + h <= the values).
void BoxcarMeans(const double* values, double* out, std::size_t begin, std::size_t end,
                 std::size_t h, double width) noexcept;

// out[i] = in[i] / x for i < n.
void Divide(const std::int32_t* in, double* out, std::size_t n, double x) noexcept;
void Divide(const std::int64_t* in, double* out, std::size_t n, double x) noexcept;

// The same, always the baseline build (to compare the two).
void BoxcarMeansBaseline(const double* values, double* out, std::size_t begin, std::size_t end,
                         std::size_t h, double width) noexcept;
void DivideBaseline(const std::int32_t* in, double* out, std::size_t n, double x) noexcept;
void DivideBaseline(const std::int64_t* in, double* out, std::size_t n, double x) noexcept;

}  // namespace spectrometer::hx2040
