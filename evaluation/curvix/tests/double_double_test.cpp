// The double-double arithmetic of the smoothing against binary128
// (__float128, 113 significant bits): the operations on random operands of
// widely different magnitudes, each result to about the 106 bits that the
// pairs hold.
#include "evaluation/curvix/double_double.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace curvix {
namespace {

using Quad = __float128;

Quad ToQuad(DoubleDouble v) { return Quad(v.High()) + Quad(v.Low()); }

// 1 / sqrt(q) for q > 0: Newton's steps from the double root, each doubling
// the bits, to binary128's precision.
Quad InverseRoot(Quad q) {
  Quad r = 1.0 / std::sqrt(static_cast<double>(q));
  for (int step = 0; step < 3; ++step) r += r * (1 - q * r * r) / 2;
  return r;
}

double RelativeError(DoubleDouble got, Quad exact) {
  const Quad error = (ToQuad(got) - exact) / exact;
  return static_cast<double>(error < 0 ? -error : error);
}

// A double-double with a low part of its own: a sum of two random doubles
// whose magnitudes differ by up to 2^60.
DoubleDouble RandomOperand(std::mt19937_64& g, double magnitude) {
  std::uniform_real_distribution<double> unit(0.5, 1.0);
  std::uniform_int_distribution<int> shift(30, 60);
  std::bernoulli_distribution negative(0.3);
  const double hi = unit(g) * magnitude * (negative(g) ? -1.0 : 1.0);
  const double lo = unit(g) * std::ldexp(magnitude, -shift(g)) * (negative(g) ? -1.0 : 1.0);
  return DoubleDouble(hi) + DoubleDouble(lo);
}

TEST(DoubleDouble, OperationsHoldAbout106Bits) {
  // The bound is a few units of 2^-106 (1.2e-32); a result that kept only a
  // double's bits would be off by some 1e-17.
  constexpr double kBound = 1e-30;
  std::mt19937_64 g(2026);
  std::uniform_int_distribution<int> exponent(-40, 40);
  double worst[5] = {};
  for (int k = 0; k < 20000; ++k) {
    const DoubleDouble x = RandomOperand(g, std::ldexp(1.0, exponent(g)));
    const DoubleDouble y = RandomOperand(g, std::ldexp(1.0, exponent(g)));
    const Quad qx = ToQuad(x), qy = ToQuad(y);
    // parts as the arithmetic keeps them: the low part within half an ulp
    ASSERT_LE(std::fabs(x.Low()), std::ldexp(std::fabs(x.High()), -52)) << k;
    const double errors[5] = {
        // a sum of operands of one size and opposite signs cancels: measured
        // against the larger operand there
        static_cast<double>(
            ((ToQuad(x + y) - (qx + qy)) / (std::fabs(x.High()) + std::fabs(y.High())))),
        static_cast<double>(
            ((ToQuad(x - y) - (qx - qy)) / (std::fabs(x.High()) + std::fabs(y.High())))),
        RelativeError(x * y, qx * qy),
        RelativeError(x / y, qx / qy),
        RelativeError(InvSqrtDD(x < 0.0 ? -x : x), InverseRoot(qx < 0 ? -qx : qx)),
    };
    for (int j = 0; j < 5; ++j) worst[j] = std::max(worst[j], std::fabs(errors[j]));
  }
  const char* names[5] = {"sum", "difference", "product", "quotient", "1 / sqrt"};
  for (int j = 0; j < 5; ++j) EXPECT_LT(worst[j], kBound) << names[j];
}

TEST(DoubleDouble, ComparisonsSeeTheLowPart) {
  const DoubleDouble one = 1.0;
  const DoubleDouble above = one + DoubleDouble(std::ldexp(1.0, -80));
  const DoubleDouble below = one - DoubleDouble(std::ldexp(1.0, -80));
  EXPECT_EQ(above.High(), 1.0);
  EXPECT_EQ(below.High(), 1.0);
  EXPECT_TRUE(below < one && one < above && below < above);
  EXPECT_TRUE(above > one && one >= below && one <= one && !(one < one));
  EXPECT_FALSE(above == one);
  const DoubleDouble nan = std::nan("");
  EXPECT_FALSE(nan <= one || one <= nan || nan >= one || nan == nan);
  // long double keeps 64 of the bits and comes back exactly
  const long double third = 1.0L / 3.0L;
  EXPECT_EQ(DoubleDouble::FromLongDouble(third).ToLongDouble(), third);
  EXPECT_LT(RelativeError(DoubleDouble::FromLongDouble(third), Quad(third)), 1e-30);
  // 1 / sqrt of what has no real root is NaN, of infinity 0
  EXPECT_TRUE(std::isnan(InvSqrtDD(DoubleDouble(-4.0)).High()));
  EXPECT_EQ(InvSqrtDD(DoubleDouble(std::numeric_limits<double>::infinity())).High(), 0.0);
}

}  // namespace
}  // namespace curvix
