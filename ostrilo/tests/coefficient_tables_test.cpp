/*
 * Checks the stored smoothing weight sets and filter pairs against independent computations. The
 * weights of each smoothing set are solved exactly in rationals from the normal equations of a
 * centred quadratic least-squares fit. Every stored double must be the nearest double to that
 * exact weight, except for listed corrected entries, which must equal their own ratio and stay
 * within 1e-6 of it. Further tests bound how far each set's sum strays from one, and they rebuild
 * full filter kernels from their stored halves to check sizes, lookup, sums and derivative gains.
 */
#include "ostrilo/core/coefficient_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace ostrilo {
namespace {

// Exact rational arithmetic on 128-bit integers, always reduced, with a
// positive denominator.
struct Fraction {
  // Make keeps den > 0 and num, den coprime, so the defaulted == compares values.
  __int128 num = 0;
  __int128 den = 1;

  // Euclid on absolute values; Gcd(0, 5) is 5, so Make(0, 5) yields 0/1.
  static __int128 Gcd(__int128 a, __int128 b) {
    if (a < 0) a = -a;
    if (b < 0) b = -b;
    while (b != 0) {
      const __int128 t = a % b;
      a = b;
      b = t;
    }
    return a;
  }
  // The sign moves to the numerator before reducing, e.g. Make(6, -4): n = -6, d = 4, g = 2,
  // giving -3/2.
  static Fraction Make(__int128 n, __int128 d) {
    if (d < 0) {
      n = -n;
      d = -d;
    }
    const __int128 g = Gcd(n, d);
    return g > 1 ? Fraction{n / g, d / g} : Fraction{n, d};
  }
  // Cross-multiplies over the product of the denominators and reduces, e.g. 1/6 + 1/3 = 9/18,
  // which becomes 1/2.
  friend Fraction operator+(Fraction a, Fraction b) {
    return Make(a.num * b.den + b.num * a.den, a.den * b.den);
  }
  friend Fraction operator-(Fraction a, Fraction b) {
    return Make(a.num * b.den - b.num * a.den, a.den * b.den);
  }
  friend Fraction operator*(Fraction a, Fraction b) { return Make(a.num * b.num, a.den * b.den); }
  // Multiplies by the reciprocal; Make restores a positive denominator when b is negative, e.g.
  // (1/2) / (-1/3) = 3/-2, which becomes -3/2.
  friend Fraction operator/(Fraction a, Fraction b) { return Make(a.num * b.den, a.den * b.num); }
  bool operator==(const Fraction&) const = default;

  // The double nearest to the fraction: both parts are exact in a double,
  // so the correctly rounded IEEE division gives it.
  double Nearest() const {
    const __int128 limit = __int128(1) << 53;
    // Below 2^53 both parts convert to double without rounding, so the single division is the only
    // rounding.
    EXPECT_TRUE(num < limit && -num < limit && den < limit);
    return static_cast<double>(num) / static_cast<double>(den);
  }
};

// Weights of the centre value of a least-squares quadratic fitted to the
// points -m .. m, computed from the normal equations: c = G^-1 X^T y with the
// Gram matrix G[a][b] = sum of i^(a+b); the centre value is c0, so the weight
// of point j is sum over b of (G^-1)[0][b] j^b. Solved by exact Gauss-Jordan
// elimination of G against the first unit vector.
std::vector<Fraction> ExactQuadraticWeights(int m) {
  constexpr int kTerms = 3;
  // Augmented 3 x 4 matrix: the Gram matrix with the right-hand side in the last column.
  Fraction g[kTerms][kTerms + 1];
  for (int a = 0; a < kTerms; ++a) {
    for (int b = 0; b < kTerms; ++b) {
      __int128 sum = 0;
      for (int i = -m; i <= m; ++i) {
        __int128 p = 1;
        // p = i^(a+b), so G[0][0] counts the 2m + 1 points and odd powers cancel; for m = 1, G =
        // [[3,0,2],[0,2,0],[2,0,2]].
        for (int e = 0; e < a + b; ++e) p *= i;
        sum += p;
      }
      g[a][b] = Fraction::Make(sum, 1);
    }
    // The right-hand side is the first unit vector, so the solution is column 0 of G^-1, equal to
    // row 0 by symmetry.
    g[a][kTerms] = Fraction::Make(a == 0 ? 1 : 0, 1);
  }
  for (int col = 0; col < kTerms; ++col) {
    int pivot = col;
    while (g[pivot][col].num == 0) ++pivot;
    std::swap(g[pivot], g[col]);
    // Gauss-Jordan clears the column above and below the pivot, leaving g diagonal; earlier
    // columns of the pivot row are already zero, so c starts at col.
    for (int row = 0; row < kTerms; ++row) {
      if (row == col || g[row][col].num == 0) continue;
      const Fraction f = g[row][col] / g[col][col];
      for (int c = col; c <= kTerms; ++c) g[row][c] = g[row][c] - f * g[col][c];
    }
  }
  std::vector<Fraction> weights;
  for (int j = -m; j <= m; ++j) {
    Fraction w;
    Fraction power = Fraction::Make(1, 1);
    for (int b = 0; b < kTerms; ++b) {
      // With g diagonal, (G^-1)[0][b] = g[b][3] / g[b][b]. For m = 1 this gives 1, 0, -1, so the
      // weight of j is 1 - j^2: 0, 1, 0.
      w = w + g[b][kTerms] / g[b][b] * power;
      power = power * Fraction::Make(j, 1);
    }
    weights.push_back(w);
  }
  return weights;
}

// A stored replacement weight num / den at distance offset from the centre.
struct Correction {
  int offset;
  int num;
  int den;
};

struct CorrectedSet {
  int set;
  std::vector<Correction> entries;
};

// The stored corrections, each valid at +offset and -offset.
const std::vector<CorrectedSet>& CorrectedSets() {
  // Sets not listed here must match the exact weights everywhere.
  static const std::vector<CorrectedSet> sets = {
      {7, {{4, 77, 978}}},
      {9,
       {{0, 116, 975}, {1, 101, 865}, {2, 112, 1017}, {5, 67, 1052}, {6, 42, 1067}, {7, 5, 471}}},
      {10,
       {{1, 111, 1048},
        {2, 239, 2366},
        {3, 83, 894},
        {4, 200, 2457},
        {5, 196, 2939},
        {6, 49, 1006},
        {8, 1, 340}}},
      {12,
       {{0, 86, 953},
        {1, 144, 1613},
        {2, 123, 1424},
        {3, 19, 233},
        {6, 32, 577},
        {7, 29, 676},
        {8, 39, 1373},
        {9, 13, 1085},
        {10, -5, 784}}},
      {13, {{9, 23, 1072}}},
      {14,
       {{0, 95, 1222},
        {1, 89, 1154},
        {3, 55, 762},
        {6, 50, 901},
        {7, 57, 1201},
        {8, 38, 995},
        {9, 25, 903},
        {10, 18, 1129},
        {11, 5, 1686},
        {12, -11, 978}}},
      {15,
       {{0, 65, 894},
        {1, 20, 277},
        {2, 61, 863},
        {3, 61, 895},
        {4, 82, 1269},
        {7, 51, 1064},
        {8, 51, 1264},
        {9, 69, 2173},
        {10, 13, 587},
        {11, 4, 347},
        {13, -25, 1962}}},
  };
  return sets;
}

bool IsCorrectedSet(int set) {
  for (const CorrectedSet& s : CorrectedSets()) {
    if (s.set == set) return true;
  }
  return false;
}

// Matches on |offset|, so one entry covers both sides; returns null for sets or offsets without a
// correction.
const Correction* FindCorrection(int set, int offset) {
  for (const CorrectedSet& s : CorrectedSets()) {
    if (s.set != set) continue;
    for (const Correction& c : s.entries) {
      if (c.offset == std::abs(offset)) return &c;
    }
  }
  return nullptr;
}

long double Sum(const std::vector<double>& values) {
  // Sums in long double so deviations from one near 1e-14 are measured with less added rounding.
  long double sum = 0.0L;
  for (double v : values) sum += v;
  return sum;
}

TEST(SmoothingSets, EveryEntryIsTheNearestDoubleOfTheExactWeightOrOfItsCorrection) {
  for (int k = 1; k <= kSmoothingSetCount; ++k) {
    SCOPED_TRACE("set " + std::to_string(k));
    const std::vector<double> stored = SmoothingSetWeights(k);
    const std::vector<Fraction> exact = ExactQuadraticWeights(k);
    ASSERT_EQ(stored.size(), static_cast<size_t>(2 * k + 1));
    for (int i = -k; i <= k; ++i) {
      const double value = stored[k + i];
      const Correction* c = FindCorrection(k, i);
      // A corrected entry must equal its own ratio; any other entry must equal the nearest double
      // to the exact weight.
      const double expected = c ? static_cast<double>(c->num) / c->den : exact[k + i].Nearest();
      EXPECT_EQ(value, expected) << "offset " << i;
      if (c) {
        // A correction stays within 1e-6 of the exact weight.
        EXPECT_LT(std::fabs(value - exact[k + i].Nearest()), 1e-6) << "offset " << i;
      }
    }
  }
}

TEST(SmoothingSets, KnownSetsAndTheExactOracle) {
  // Set 3 spans 7 points with exact weights -2, 3, 6, 7, 6, 3, -2 over 21, which sum to 21/21.
  const auto over21 = [](int n) { return Fraction::Make(n, 21); };
  EXPECT_EQ(SmoothingSetWeights(1), (std::vector<double>{0.0, 1.0, 0.0}));
  EXPECT_EQ(SmoothingSetWeights(2),
            (std::vector<double>{-3.0 / 35, 12.0 / 35, 17.0 / 35, 12.0 / 35, -3.0 / 35}));
  const std::vector<Fraction> set3 = ExactQuadraticWeights(3);
  const std::vector<Fraction> expected3 = {over21(-2), over21(3), over21(6), over21(7),
                                           over21(6),  over21(3), over21(-2)};
  EXPECT_EQ(set3, expected3);
  // The centres that the corrections replace.
  EXPECT_EQ(ExactQuadraticWeights(9)[9], Fraction::Make(269, 2261));
  EXPECT_EQ(ExactQuadraticWeights(12)[12], Fraction::Make(467, 5175));
  EXPECT_EQ(SmoothingSetWeights(12)[12], 86.0 / 953);
  EXPECT_EQ(SmoothingSetWeights(40).size(), 81u);
}

TEST(SmoothingSets, SumsAreOneExceptTheCorrectedSetsWhichStayWithinTheirTolerance) {
  int worstSet = 0;
  long double worst = 0.0L;
  for (int k = 1; k <= kSmoothingSetCount; ++k) {
    // Corrected sets must deviate from one by more than 1e-12 but less than 3.2e-6; all others by
    // less than 1e-14.
    const long double deviation = std::fabs(Sum(SmoothingSetWeights(k)) - 1.0L);
    if (IsCorrectedSet(k)) {
      EXPECT_LT(deviation, 3.2e-6L) << "set " << k;
      EXPECT_GT(deviation, 1e-12L) << "set " << k;
    } else {
      EXPECT_LT(deviation, 1e-14L) << "set " << k;
    }
    if (deviation > worst) {
      worst = deviation;
      worstSet = k;
    }
  }
  // Set 12 has the largest deviation of all sets.
  EXPECT_EQ(worstSet, 12);
}

TEST(SmoothingSets, SetNumbersOutsideTheTableThrowTheirText) {
  // Zero, a negative number and one past the last set.
  for (int k : {0, -1, kSmoothingSetCount + 1}) {
    try {
      SmoothingSetWeights(k);
      ADD_FAILURE() << "set " << k << " did not throw";
    } catch (const char* text) {
      EXPECT_STREQ(text, "SmoothingSetWeights() set number out of range");
    }
  }
}

// Full kernels as the smoothing builds them: the smoothing half followed by
// itself reversed without the centre; the derivative half, 0, then the
// derivative half reversed with changed signs.
std::vector<double> SmoothingKernel(const FilterPairHalves& pair) {
  // The halfWidth + 1 stored values end with the centre; mirroring the first halfWidth gives taps
  // values.
  std::vector<double> kernel(pair.smoothingHalf.begin(), pair.smoothingHalf.end());
  for (int j = pair.halfWidth - 1; j >= 0; --j) kernel.push_back(pair.smoothingHalf[j]);
  return kernel;
}

std::vector<double> DerivativeKernel(const FilterPairHalves& pair) {
  std::vector<double> kernel(pair.derivativeHalf.begin(), pair.derivativeHalf.end());
  kernel.push_back(0.0);
  // Antisymmetric: the mirrored half is negated around a zero centre.
  for (int j = pair.halfWidth - 1; j >= 0; --j) kernel.push_back(-pair.derivativeHalf[j]);
  return kernel;
}

// The derivative kernel applied to a line rising by 1 per point.
long double DerivativeGain(const FilterPairHalves& pair) {
  const std::vector<double> kernel = DerivativeKernel(pair);
  long double gain = 0.0L;
  for (int j = 0; j < pair.taps; ++j)
    gain += static_cast<long double>(j - pair.halfWidth) * kernel[j];
  return gain;
}

TEST(FilterPairs, ShapesOrderAndLookUp) {
  const std::vector<int> taps = {5, 7, 9, 11, 15, 25};
  ASSERT_EQ(FilterPairTable().size(), taps.size());
  for (size_t p = 0; p < taps.size(); ++p) {
    const FilterPairHalves& pair = FilterPairTable()[p];
    EXPECT_EQ(pair.taps, taps[p]);
    // Every pair has an odd length centred on one tap.
    EXPECT_EQ(pair.taps, 2 * pair.halfWidth + 1);
    EXPECT_EQ(pair.smoothingHalf.size(), static_cast<size_t>(pair.halfWidth + 1));
    EXPECT_EQ(pair.derivativeHalf.size(), static_cast<size_t>(pair.halfWidth));
    // Lookup returns a reference into the table itself, hence the address comparison.
    EXPECT_EQ(&FilterPairWithTaps(taps[p]), &pair);
  }
  try {
    // 13 lies between stored lengths and has no entry.
    FilterPairWithTaps(13);
    ADD_FAILURE() << "13 taps did not throw";
  } catch (const char* text) {
    EXPECT_STREQ(text, "FilterPairWithTaps() no filter pair of this length");
  }
}

TEST(FilterPairs, StoredEndsOfEachHalf) {
  struct Ends {
    int taps;
    double outerS, centreS, outerD, innerD;
  };
  // For the smoothing half, front is the outermost tap and back the centre; for the derivative
  // half, back is the tap next to the centre.
  const Ends table[] = {
      {5, 0.07643372903997477, 0.3552360592110509, -0.11415955055142374, -0.21785361405627462},
      {7, -0.02804428204546297, 0.4409640074269006, -0.03265397130108741, -0.188629684235235},
      {9, -0.001020583211958321, 0.4417597714418978, -0.01775634432726805, -0.1228861738793279},
      {11, 0.00974820883843626, 0.3234060221870954, -0.00946952293326303, -0.0855183701497715},
      {15, -0.003170284218294627, 0.3068305194838006, -0.003001342928611671, -0.01814759762836583},
      {25, 0.002711797263799341, 0.1468869396891023, 0.0003623789815496297, -0.01254457158410743},
  };
  for (const Ends& e : table) {
    const FilterPairHalves& pair = FilterPairWithTaps(e.taps);
    EXPECT_EQ(pair.smoothingHalf.front(), e.outerS) << e.taps;
    EXPECT_EQ(pair.smoothingHalf.back(), e.centreS) << e.taps;
    EXPECT_EQ(pair.derivativeHalf.front(), e.outerD) << e.taps;
    EXPECT_EQ(pair.derivativeHalf.back(), e.innerD) << e.taps;
  }
}

TEST(FilterPairs, SmoothingKernelsSumToOneAndDerivativeGainsAreAsStored) {
  for (const FilterPairHalves& pair : FilterPairTable()) {
    SCOPED_TRACE(std::to_string(pair.taps) + " taps");
    const std::vector<double> smoothing = SmoothingKernel(pair);
    ASSERT_EQ(smoothing.size(), static_cast<size_t>(pair.taps));
    // A tolerance of 3e-16 allows only rounding in the long double sum.
    EXPECT_LE(std::fabs(Sum(smoothing) - 1.0L), 3e-16L);
    // An odd kernel gives nothing for a constant curve.
    EXPECT_EQ(Sum(DerivativeKernel(pair)), 0.0L);
    const long double gain = DerivativeGain(pair);
    // Only the 5-tap pair has a gain below one.
    if (pair.taps == 5) {
      EXPECT_LT(gain, 1.0L);
    } else {
      EXPECT_GT(gain, 1.0L);
    }
  }
  // The 7-tap gain is about 1.08.
  EXPECT_NEAR(static_cast<double>(DerivativeGain(FilterPairWithTaps(7))), 1.08, 0.005);
}

}  // namespace
}  // namespace ostrilo
