#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "ostrilo_base/correlate.hpp"
#include "ostrilo_base/ostrilo_base.hpp"
#include "ostrilo_base/tolerant_compare.hpp"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// For every pair, exactly one of smaller, equal, greater holds (finite
// values), and the or-equal forms agree with them.
TEST(TolerantComparisons, Table) {
  const struct {
    double a, b;
    int digits;
    int smaller, equal, greater;
  } cases[] = {
      {1.0, 2.0, 15, 1, 0, 0},
      {2.0, 1.0, 15, 0, 0, 1},
      {1.0, 1.0 + 4e-16, 15, 0, 1, 0},  // within 10^-15 relative
      {1.0, 1.0 + 1e-14, 15, 1, 0, 0},
      {1e-300, 1.000000000000001e-300, 15, 0, 1, 0},  // relative, not absolute
      {0.0, 1e-300, 15, 1, 0, 0},
      {-0.0, 0.0, 15, 0, 1, 0},
      {1.0, 1.0 + 4e-16, -1, 1, 0, 0},  // digits <= 0: exact
      {1.0, 1.0 + 4e-16, 0, 1, 0, 0},
      {1.0, 1.05, 1, 0, 1, 0},
      {1e308, INFINITY, 15, 1, 0, 0},  // never equal to an infinity
      {INFINITY, INFINITY, 15, 0, 1, 0},
      {-INFINITY, -1e308, 15, 1, 0, 0},
      {-1e308, 1e308, 15, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.digits);
    EXPECT_EQ(IsSmaller(c.a, c.b, c.digits), c.smaller);
    EXPECT_EQ(AreEqual(c.a, c.b, c.digits), c.equal);
    EXPECT_EQ(IsGreater(c.a, c.b, c.digits), c.greater);
    EXPECT_EQ(IsSmallerOrEqual(c.a, c.b, c.digits), c.smaller | c.equal);
    EXPECT_EQ(IsGreaterOrEqual(c.a, c.b, c.digits), c.greater | c.equal);
    EXPECT_EQ(c.smaller + c.equal + c.greater, 1);
  }
}

TEST(TolerantComparisons, NaNAnswersFalse) {
  for (int digits : {15, -1}) {
    EXPECT_FALSE(IsSmaller(kNaN, 0.0, digits));
    EXPECT_FALSE(IsGreater(0.0, kNaN, digits));
    EXPECT_FALSE(IsSmallerOrEqual(kNaN, kNaN, digits));
    EXPECT_FALSE(IsGreaterOrEqual(1.0, kNaN, digits));
    EXPECT_FALSE(AreEqual(kNaN, kNaN, digits));
  }
  EXPECT_EQ(Sign(kNaN, -1), 0);
}

// The lane forms answer for each lane what the scalar forms answer for its
// pair, whatever the other lane holds: every pair of a set of awkward
// values (signed zeros, infinities, NaN, the largest and subnormal numbers,
// pairs just inside and outside the tolerance), at several digit counts.
TEST(TolerantComparisons, LanesAnswerAsTheScalarForms) {
  const double values[] = {0.0,         -0.0,        1.0,      1.0 + 4e-16,
                           1.0 + 1e-14, 1.0 - 4e-16, -1.0,     -1.0 - 4e-16,
                           2.0,         DBL_MAX,     -DBL_MAX, INFINITY,
                           -INFINITY,   kNaN,        1e-300,   1.000000000000001e-300,
                           4.9e-324,    1e-310,      -1e-310,  1.05};
  using ostrilo_base::LaneBits;
  using ostrilo_base::Lanes2;
  for (int digits : {-1, 0, 1, 15, 70}) {
    for (double a : values) {
      for (double b : values) {
        SCOPED_TRACE(testing::Message() << a << " " << b << " " << digits);
        // The pair in lane 0 with its mirror beside it, then in lane 1.
        for (int lane = 0; lane < 2; ++lane) {
          Lanes2 x = lane == 0 ? Lanes2{a, b} : Lanes2{b, a};
          Lanes2 y = lane == 0 ? Lanes2{b, a} : Lanes2{a, b};
          auto bit = [&](auto mask) { return (LaneBits(mask) >> lane) & 1u; };
          EXPECT_EQ(bit(ostrilo_base::TolerantEqual(x, y, digits)),
                    AreEqual(a, b, digits) ? 1u : 0u);
          EXPECT_EQ(bit(ostrilo_base::TolerantSmaller(x, y, digits)),
                    IsSmaller(a, b, digits) ? 1u : 0u);
          EXPECT_EQ(bit(ostrilo_base::TolerantGreater(x, y, digits)),
                    IsGreater(a, b, digits) ? 1u : 0u);
          EXPECT_EQ(bit(ostrilo_base::TolerantSmallerOrEqual(x, y, digits)),
                    IsSmallerOrEqual(a, b, digits) ? 1u : 0u);
          EXPECT_EQ(bit(ostrilo_base::TolerantGreaterOrEqual(x, y, digits)),
                    IsGreaterOrEqual(a, b, digits) ? 1u : 0u);
        }
      }
    }
  }
}

TEST(Rounding, HalvesAwayFromZeroAndLimits) {
  const struct {
    double x;
    int rounded;
  } cases[] = {{2.5, 3}, {-2.5, -3}, {2.4999, 2},     {-0.4, 0},        {7.5, 8},
               {0.0, 0}, {kNaN, 0},  {1e20, INT_MAX}, {-1e20, INT_MIN}, {INFINITY, INT_MAX}};
  for (const auto& c : cases) EXPECT_EQ(Round(c.x), c.rounded) << c.x;
  EXPECT_EQ(Sign(-3.0, -1), -1);
  EXPECT_EQ(Sign(0.0, -1), 0);
  EXPECT_EQ(Sign(1e-300, -1), 1);
}

TEST(Extremes, ValuesAndMonotony) {
  const double values[] = {3, -1, 7, 7, 2};
  EXPECT_EQ(MaxVal(values, 5), 7);
  EXPECT_EQ(MinVal(values, 5), -1);
  EXPECT_EQ(MaxVal(values, 0), -INFINITY);
  EXPECT_EQ(MinVal(nullptr, 3), INFINITY);
  EXPECT_EQ(Max(1, 2), 2);
  EXPECT_EQ(Min(1, 2), 1);
  const double rising[] = {1, 2, 2, 5};
  const double falling[] = {5, 2, 2, 1};
  EXPECT_TRUE(LessEqual(rising, 4));
  EXPECT_FALSE(GreaterEqual(rising, 4));
  EXPECT_TRUE(GreaterEqual(falling, 4));
  EXPECT_FALSE(LessEqual(falling, 4));
  EXPECT_TRUE(GreaterEqual(values, 1));
  EXPECT_TRUE(LessEqual(values, 0));
}

TEST(Correlation, WithoutOverhang) {
  const double data[] = {1, 2, 3, 4};
  const double kernel[] = {1, 1};
  double* result = nullptr;
  int n = -1;
  ListCorrelate(kernel, 2, data, 4, &result, &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(result[0], 3);
  EXPECT_EQ(result[2], 7);
  FreeCorrelatedData(&result);
  EXPECT_EQ(result, nullptr);
  ListCorrelate(data, 4, kernel, 2, &result, &n);  // kernel longer than the list
  EXPECT_EQ(n, 0);
  EXPECT_EQ(result, nullptr);
  FreeCorrelatedData(&result);
}

// Every value is the sum from the first weight to the last in double, bit for
// bit, whatever the lengths (values computed side by side must not change the
// order of their additions).
TEST(Correlation, EachValueSummedInKernelOrder) {
  std::vector<double> data(200), kernel(25);
  unsigned state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return (static_cast<int>(state >> 8) % 20001 - 10000) / 3333.0;
  };
  for (double& v : data) v = next();
  for (double& v : kernel) v = next() * 1e-3;
  // Zero weights of either sign (a derivative kernel has one in its middle),
  // zero data of either sign, and values that are not finite late in the
  // list, more than a kernel apart (where two NaNs meet, which one a sum
  // keeps is the compiler's choice): each lane must keep the signs and the
  // NaN as the plain loop does.
  kernel[3] = -0.0;
  kernel[12] = 0.0;
  data[7] = -0.0;
  data[8] = 0.0;
  data[150] = std::numeric_limits<double>::infinity();
  data[180] = kNaN;
  auto bits = [](double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  // Lengths below, at and beyond the blocks of values summed side by side
  // (4 .. 64 values), with their remainders.
  for (int nKernel : {1, 2, 5, 11, 25}) {
    for (int nList : {nKernel, nKernel + 1, nKernel + 3, nKernel + 4, 41, nKernel + 63,
                      nKernel + 64, nKernel + 71, nKernel + 100, 200}) {
      double* result = nullptr;
      int n = -1;
      ListCorrelate(kernel.data(), nKernel, data.data(), nList, &result, &n);
      ASSERT_EQ(n, nList - nKernel + 1);
      // Every register width the processor offers, not only the one chosen.
      std::vector<std::vector<double>> widths;
      auto with = [&](void (*correlate)(const double*, int, const double*, int, double*)) {
        widths.emplace_back(static_cast<size_t>(n));
        correlate(kernel.data(), nKernel, data.data(), n, widths.back().data());
      };
      with(ostrilo_base::correlate_detail::CorrelatePlain);
#if defined(__x86_64__)
      if (__builtin_cpu_supports("avx")) with(ostrilo_base::correlate_detail::Correlate256);
      if (__builtin_cpu_supports("avx512f")) with(ostrilo_base::correlate_detail::Correlate512);
#endif
      for (int i = 0; i < n; ++i) {
        volatile double sum = 0.0;
        for (int j = 0; j < nKernel; ++j) sum = sum + kernel[j] * data[i + j];
        EXPECT_EQ(bits(result[i]), bits(sum)) << nKernel << " " << nList << " " << i;
        for (size_t w = 0; w < widths.size(); ++w)
          EXPECT_EQ(bits(widths[w][static_cast<size_t>(i)]), bits(sum))
              << nKernel << " " << nList << " " << i << " width " << w;
      }
      FreeCorrelatedData(&result);
    }
  }
}

}  // namespace
