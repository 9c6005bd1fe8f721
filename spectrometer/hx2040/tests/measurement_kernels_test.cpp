// The dividing loops give, bit for bit, what their baseline build and a
// plain scalar loop give, for every half width and for lengths that are
// not a multiple of the vector width.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "spectrometer/hx2040/measure/measurement_kernels.hpp"

namespace spectrometer::hx2040 {
namespace {

// Values whose sums round differently in another order.
std::vector<double> Uneven(std::size_t n) {
  std::vector<double> v(n);
  // A fixed seed and the xorshift shifts 13, 17 and 5 make the sequence the same on every run.
  std::uint32_t state = 2463534242u;
  for (double& x : v) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Values below about 14286, some lifted by 1e9, so the low bits a sum keeps depend on the
    // order of adding.
    x = static_cast<double>(state % 100000) / 7.0 + (state % 3 == 0 ? 1e9 : 0.0);
  }
  return v;
}

TEST(MeasurementKernels, BoxcarMeansMatchTheScalarSum) {
  const std::vector<double> values = Uneven(103);
  for (std::size_t h = 1; h <= 6; ++h) {
    const double width = static_cast<double>(2 * h + 1);
    // Windows fit only for i in [h, size - h). Outside that range all three vectors keep -1, so
    // any write there fails the comparison.
    const std::size_t end = values.size() - h;
    std::vector<double> fast(values.size(), -1.0), baseline(values.size(), -1.0),
        scalar(values.size(), -1.0);
    BoxcarMeans(values.data(), fast.data(), h, end, h, width);
    BoxcarMeansBaseline(values.data(), baseline.data(), h, end, h, width);
    for (std::size_t i = h; i < end; ++i) {
      double sum = 0.0;
      for (std::size_t k = i - h; k <= i + h; ++k) sum += values[k];
      scalar[i] = sum / width;
    }
    // The comparison is exact, so the kernels must round as the left-to-right scalar sum does.
    EXPECT_EQ(fast, scalar) << "h " << h;
    EXPECT_EQ(baseline, scalar) << "h " << h;
  }
}

TEST(MeasurementKernels, DivideMatchesTheScalarQuotient) {
  // Narrow values span ±65535; the wide ones go beyond 32 bits.
  const std::vector<std::int32_t> narrow = {-65535, -7, 0, 1, 3, 65535, 12345, -1, 99};
  const std::vector<std::int64_t> wide = {
      4294967295LL, -4294967295LL, 7, 0, 1234567890123LL, 3, 11};
  const double x = 4.0 * 7;
  std::vector<double> fast(narrow.size()), baseline(narrow.size());
  Divide(narrow.data(), fast.data(), narrow.size(), x);
  DivideBaseline(narrow.data(), baseline.data(), narrow.size(), x);
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    EXPECT_EQ(fast[i], narrow[i] / x);
    EXPECT_EQ(baseline[i], narrow[i] / x);
  }
  std::vector<double> fastWide(wide.size()), baselineWide(wide.size());
  Divide(wide.data(), fastWide.data(), wide.size(), x);
  DivideBaseline(wide.data(), baselineWide.data(), wide.size(), x);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // The 64-bit value is converted to double before dividing, and both kernels must match that.
    EXPECT_EQ(fastWide[i], static_cast<double>(wide[i]) / x);
    EXPECT_EQ(baselineWide[i], static_cast<double>(wide[i]) / x);
  }
}

}  // namespace
}  // namespace spectrometer::hx2040
