// The calibration fit in its five modes: exact model data, the worked
// two-point examples, noisy data against an independent least-squares fit
// (mode 1: against an independent root of its residual sum), and the
// stages' own rules (damping, averaged start, restarting from a fit).
#include "evaluation/nerrith/nerrith_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "evaluation/nerrith/mathext.hpp"

namespace nerrith {
namespace {

using Real = long double;

// One calibration as the host hands it over.
struct Calibration {
  int mode;
  std::vector<double> potential, concentration, volume;
  double startSlope;
};

State StateOf(const Calibration& c) {
  State s{};
  s.mode = c.mode;
  s.n = static_cast<uint16_t>(c.potential.size());
  for (std::size_t i = 0; i < c.potential.size(); ++i) {
    s.potential[i] = ToSingle(c.potential[i]);
    s.concentration[i] = ToSingle(c.concentration[i]);
    s.volume[i] = ToSingle(c.volume[i]);
  }
  s.slope = c.startSlope;
  return s;
}

// ---- Independent model and fits, in long double over the stored values ----

struct Model {
  int mode;
  std::vector<Real> u, c, v, added;
  explicit Model(const Calibration& cal) : mode(cal.mode) {
    for (std::size_t i = 0; i < cal.potential.size(); ++i) {
      u.push_back(ToSingle(cal.potential[i]));
      c.push_back(ToSingle(cal.concentration[i]));
      v.push_back(ToSingle(cal.volume[i]));
      added.push_back(i == 0 ? 0 : added.back() + v.back());
    }
  }
  // Concentration of point i when the fitted term is cb.
  Real At(std::size_t i, Real cb) const {
    if (mode == 0) return c[i] + cb;
    Real d = Added(i);
    if (mode == 1 || mode == 3) return (Sign() * c[1] * d + v[0] * cb) / (v[0] + d);
    return (Sign() * cb * d + c[0] * v[0]) / (v[0] + d);
  }
  // Its derivative with respect to cb.
  Real Rate(std::size_t i) const {
    if (mode == 0) return 1;
    Real d = Added(i);
    return (mode == 1 || mode == 3) ? v[0] / (v[0] + d) : Sign() * d / (v[0] + d);
  }
  // Volume added up to point i.
  Real Added(std::size_t i) const { return added[i]; }
  Real Sign() const { return (mode == 3 || mode == 4) ? -1 : 1; }
};

struct Fit {
  Real cb, slope, e0, quality, residualSum;
};

// Straight line through (log10 C, U) at a fixed term: the best E0 and S.
// A term that leaves a point without concentration is out of the model's
// range: infinite quality.
Fit LineAt(const Model& m, Real cb) {
  std::size_t count = m.u.size();
  Real x[NERRITH_MAX_POINTS], n = count, mx = 0, my = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!(m.At(i, cb) > 0)) return {cb, 0, 0, INFINITY, 0};
    x[i] = std::log10(m.At(i, cb));
    mx += x[i], my += m.u[i];
  }
  mx /= n, my /= n;
  Real sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < count; ++i)
    sxx += (x[i] - mx) * (x[i] - mx), sxy += (x[i] - mx) * (m.u[i] - my);
  Fit f{cb, sxy / sxx, 0, 0, 0};
  f.e0 = my - f.slope * mx;
  for (std::size_t i = 0; i < count; ++i) {
    Real r = f.e0 + f.slope * x[i] - m.u[i];
    f.quality += r * r, f.residualSum += r / m.At(i, cb);
  }
  return f;
}

// Least squares over E0, S and the term: the best line at each term,
// minimised over the logarithm of the term (grid, then golden section).
Fit LeastSquares(const Model& m, Real lo, Real hi) {
  const int steps = 4000;
  Real a = std::log(lo), b = std::log(hi), best = a, bestQ = INFINITY;
  for (int i = 0; i <= steps; ++i) {
    Real t = a + (b - a) * i / steps;
    if (Real q = LineAt(m, std::exp(t)).quality; q < bestQ) bestQ = q, best = t;
  }
  Real h = (b - a) / steps, l = best - h, r = best + h;
  const Real g = (std::sqrt(5.0L) - 1) / 2;
  for (int i = 0; i < 200; ++i) {
    Real x1 = r - g * (r - l), x2 = l + g * (r - l);
    if (LineAt(m, std::exp(x1)).quality < LineAt(m, std::exp(x2)).quality)
      r = x2;
    else
      l = x1;
  }
  return LineAt(m, std::exp((l + r) / 2));
}

// The term at which the residual sum of the best line changes sign.
Fit ResidualRoot(const Model& m, Real lo, Real hi) {
  Real gLo = LineAt(m, lo).residualSum;
  EXPECT_LT(gLo * LineAt(m, hi).residualSum, 0) << "no change of sign in the oracle's bracket";
  for (int i = 0; i < 200; ++i) {
    Real mid = std::sqrt(lo * hi);
    Real gMid = LineAt(m, mid).residualSum;
    if ((gMid > 0) == (gLo > 0))
      lo = mid, gLo = gMid;
    else
      hi = mid;
  }
  return LineAt(m, std::sqrt(lo * hi));
}

// ---- Data from the exact model -----------------------------------------------

struct Truth {
  int mode;
  double slope, e0, term;
  std::vector<double> concentration, volume;  // as the host passes them
  double startSlope;
};

Calibration ExactData(const Truth& t, const std::vector<double>& noise = {}) {
  Calibration c{t.mode, {}, t.concentration, t.volume, t.startSlope};
  c.potential.assign(t.concentration.size(), 0.0);
  Model m(c);
  for (std::size_t i = 0; i < c.potential.size(); ++i) {
    c.potential[i] = double(t.e0 + t.slope * std::log10(m.At(i, t.term)));
    if (i < noise.size()) c.potential[i] += noise[i];
  }
  return c;
}

void PrintTo(const Truth& t, std::ostream* os) {
  *os << "mode " << t.mode << ", slope " << t.slope << ", E0 " << t.e0 << ", term " << t.term;
}

const std::vector<double> kNoVolumes(6, 0.0);

const Truth kTruths[] = {
    {0, 59.16, 200.0, 2e-5, {1e-5, 3e-5, 1e-4, 3e-4, 1e-3, 1e-2}, kNoVolumes, 0.0},
    {1, -59.16, 100.0, 1e-4, {0, 0.01, 0.01, 0.01, 0.01}, {100, 1, 1, 2, 4}, -59.16},
    {2, 59.16, 100.0, 0.1, {0.001, 0, 0, 0, 0}, {100, 1, 2, 4, 8}, 55.0},
    {3, 59.16, 100.0, 1e-3, {0, 1e-3, 1e-3, 1e-3, 1e-3}, {100, 16, 16, 16, 16}, 55.0},
    {4, -59.16, 100.0, 0.1, {0.01, 0, 0, 0, 0}, {100, 4, 2, 1, 0.5}, -55.0},
};

const std::vector<double> kNoise = {0.4, -0.3, 0.2, -0.5, 0.3, -0.1};

class EveryMode : public testing::TestWithParam<Truth> {};

TEST_P(EveryMode, ExactModelDataGiveBackTheParameters) {
  const Truth& t = GetParam();
  State s = StateOf(ExactData(t));
  ASSERT_EQ(Evaluate(s), 1);
  EXPECT_NEAR(s.slope / t.slope, 1.0, 1e-4);
  EXPECT_NEAR(s.e0 / t.e0, 1.0, 1e-4);
  EXPECT_NEAR(s.cblank / t.term, 1.0, 1e-4);
  EXPECT_LT(s.quality, 1e-6);
}

TEST_P(EveryMode, NoisyDataMatchAnIndependentFit) {
  const Truth& t = GetParam();
  Calibration c = ExactData(t, kNoise);
  State s = StateOf(c);
  ASSERT_EQ(Evaluate(s), 1);
  Model m(c);
  // Mode 1 zeroes the sum of residual / concentration, which is not the
  // gradient of the squares there: its oracle is that sum's own root.
  Fit f = t.mode == 1 ? ResidualRoot(m, t.term / 10, t.term * 10)
                      : LeastSquares(m, t.term / 10, t.term * 10);
  EXPECT_NEAR(s.cblank / double(f.cb), 1.0, 1e-3);
  EXPECT_NEAR(s.slope / double(f.slope), 1.0, 1e-4);
  EXPECT_NEAR(s.e0, double(f.e0), 0.02);
  EXPECT_NEAR(s.quality / double(f.quality), 1.0, 1e-3);
  // The fit moved away from the exact parameters: the noise mattered.
  EXPECT_GT(std::fabs(s.cblank / t.term - 1.0), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode, testing::ValuesIn(kTruths),
                         [](const testing::TestParamInfo<Truth>& info) {
                           return "mode" + std::to_string(info.param.mode);
                         });

// ---- Noise-free calibrations of the refinement's modes ----------------------------

// How the points of a sample-addition or subtraction calibration are taken:
// the concentration of point 0 (modes 2 and 4) or of the added standard
// (mode 3) as a multiple of the sample's, the start volume and the volume
// added in all, in equal steps.  Each keeps the model concentration
// positive and changes it by a tenth or more.
struct Series {
  int mode;
  double givenPerSample, startVolume, totalAdded;
};

const Series kSeries[] = {
    {2, 5.0, 100, 100},  // sample dilutes a stronger standard
    {2, 0.1, 100, 50},   // sample raises a weaker standard
    {3, 10.0, 100, 9},   // standard removes the ion down to a tenth
    {4, 2.0, 100, 80},   // sample removes two thirds of a standard twice as strong
    {4, 1.0, 100, 50},   // sample removes two thirds of a standard as strong
};

struct Electrode {
  double slope, e0;
};

const Electrode kElectrodes[] = {{-58.5, 150.0}, {-29.3, 60.0}};

Truth RefinedTruth(const Series& series, const Electrode& electrode, double term, int points) {
  Truth t{series.mode, electrode.slope, electrode.e0, term, {}, {}, 0.975 * electrode.slope};
  t.volume.assign(points, series.totalAdded / (points - 1));
  t.volume[0] = series.startVolume;
  t.concentration.assign(points, 0.0);
  if (series.mode == 3)
    for (int i = 1; i < points; ++i) t.concentration[i] = series.givenPerSample * term;
  else
    t.concentration[0] = series.givenPerSample * term;
  return t;
}

std::vector<Truth> RefinedTruths() {
  std::vector<Truth> truths;
  for (const Series& series : kSeries)
    for (const Electrode& electrode : kElectrodes)
      for (double term : {2e-4, 2e-3, 2e-2})
        for (int points : {4, 6, 8})
          truths.push_back(RefinedTruth(series, electrode, term, points));
  return truths;
}

std::string CaseName(const testing::TestParamInfo<Truth>& info) {
  return "case" + std::to_string(info.index) + "_mode" + std::to_string(info.param.mode);
}

class RefinedModes : public testing::TestWithParam<Truth> {};

// The refinement converges on exact potentials to the parameters that made
// them, at the resolution of single-precision potentials, instead of
// handing the poorer fit of the averaged start over as a success.
TEST_P(RefinedModes, ExactDataConvergeToTheirParameters) {
  const Truth& t = GetParam();
  State s = StateOf(ExactData(t));
  ASSERT_EQ(Evaluate(s), 1);
  EXPECT_LE(s.quality, 1e-6);
  EXPECT_NEAR(s.e0, t.e0, 0.2);
  EXPECT_NEAR(s.slope, t.slope, 0.05);
  EXPECT_NEAR(s.cblank / t.term, 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Calibrations, RefinedModes, testing::ValuesIn(RefinedTruths()), CaseName);

// The calibrations of the table whose model concentration changes by a
// factor 2 or more.  Over a narrower range the three parameters are so
// nearly dependent that, with noise, the single-precision solve keeps the
// step near the tolerance at the optimum, and the averaged start answers.
std::vector<Truth> WideRangeTruths() {
  std::vector<Truth> wide;
  for (const Truth& t : RefinedTruths()) {
    Model m(ExactData(t));
    Real span = m.At(0, t.term) / m.At(t.volume.size() - 1, t.term);
    if (span >= 2 || span <= 0.5) wide.push_back(t);
  }
  return wide;
}

class WideRangeRefinedModes : public testing::TestWithParam<Truth> {};

// Noise of 0.1 mV moves the fit to the least-squares optimum of the data.
TEST_P(WideRangeRefinedModes, SlightlyNoisyDataMatchAnIndependentFit) {
  const Truth& t = GetParam();
  std::vector<double> noise;
  for (std::size_t i = 0; i < t.volume.size(); ++i) noise.push_back(i % 2 ? -0.1 : 0.1);
  Calibration c = ExactData(t, noise);
  State s = StateOf(c);
  ASSERT_EQ(Evaluate(s), 1);
  Fit f = LeastSquares(Model(c), t.term / 3, t.term * 3);
  EXPECT_NEAR(s.cblank / double(f.cb), 1.0, 1e-3);
  EXPECT_NEAR(s.slope, double(f.slope), 0.01);
  EXPECT_NEAR(s.e0, double(f.e0), 0.05);
  EXPECT_LE(s.quality, double(f.quality) * (1 + 1e-3) + 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Calibrations, WideRangeRefinedModes, testing::ValuesIn(WideRangeTruths()),
                         CaseName);

// Five additions of 1.5 ml of a 0.01 standard to 100 ml of a 1e-3 sample.
TEST(GaussNewton, StandardSubtractionFromAStartSlopeOffByOneAndAHalfConverges) {
  const std::vector<double> standard = {0, 0.01, 0.01, 0.01, 0.01, 0.01};
  const std::vector<double> volumes = {100, 1.5, 1.5, 1.5, 1.5, 1.5};
  Truth t{3, -58.5, 150.0, 1e-3, standard, volumes, -57.0};
  State s = StateOf(ExactData(t));
  ASSERT_EQ(Evaluate(s), 1);
  EXPECT_LE(s.quality, 1e-6);
  EXPECT_NEAR(s.e0, 150.0, 0.2);
  EXPECT_NEAR(s.slope, -58.5, 0.05);
  EXPECT_NEAR(s.cblank / 1e-3, 1.0, 0.01);
}

// A sample as strong as the standard leaves every potential equal: the data
// give no slope.  The refinement's decomposition refuses the logarithm column
// when it equals the column of ones exactly (as it does for these
// concentrations), and with equal potentials the averaged start fails too.
TEST(GaussNewton, SampleAdditionThatLeavesTheConcentrationUnchangedIsRefused) {
  const Series unchanged{2, 1.0, 100, 50};
  for (double term : {1e-3, 1e-2})
    for (int points : {6, 8}) {
      State s = StateOf(ExactData(RefinedTruth(unchanged, kElectrodes[0], term, points)));
      EXPECT_EQ(Evaluate(s), 0) << term << ", " << points << " points";
    }
}

// ---- Two points and the worked examples -----------------------------------------

TEST(TwoPointStart, DirectCalibrationTakesTheSlopeFromThePoints) {
  State s = StateOf({0, {19.1, -0.7}, {49.998, 107.709}, {0, 0}, 0.0});
  ASSERT_EQ(Evaluate(s), 1);
  double slope = (-0.7 - 19.1) / std::log10(107.709 / 49.998);
  EXPECT_NEAR(s.slope, slope, 1e-4);
  EXPECT_NEAR(s.slope, -59.4, 0.05);
  EXPECT_NEAR(s.e0, -0.7 - slope * std::log10(107.709), 1e-3);
  EXPECT_NEAR(s.e0, 120.0, 0.05);
  EXPECT_EQ(s.cblank, 0.0);
  EXPECT_LT(s.quality, 1e-8);
}

TEST(TwoPointStart, StandardAdditionTakesTheSampleFromTheStartSlope) {
  State s = StateOf({1, {336.6, 326.5}, {0, 0.005}, {100, 1}, -59.16});
  ASSERT_EQ(Evaluate(s), 1);
  double q = std::pow(10.0, (326.5 - 336.6) / -59.16), rho = 0.01;
  double term = rho * 0.005 / ((rho + 1) * q - 1);
  EXPECT_NEAR(s.cblank / term, 1.0, 1e-5);
  EXPECT_NEAR(s.cblank, 1.0e-4, 0.05e-4);
  EXPECT_EQ(s.slope, -59.16);
  EXPECT_NEAR(s.e0, 336.6 - (-59.16) * std::log10(term), 1e-3);
  EXPECT_LT(s.quality, 1e-8);

  // A potential that moves the wrong way makes the term negative: failure.
  State wrong = StateOf({1, {336.6, 340.0}, {0, 0.005}, {100, 1}, -59.16});
  EXPECT_EQ(Evaluate(wrong), 0);
  EXPECT_LT(wrong.cblank, 0);
}

TEST(TwoPointStart, EqualStandardsFail) {
  State s = StateOf({0, {10.0, 20.0}, {0.01, 0.01}, {0, 0}, 0.0});
  EXPECT_EQ(Evaluate(s), 0);
}

TEST(ConcentrationSearch, DirectCalibrationWithoutBlankEndsAtZero) {
  Truth noBlank = kTruths[0];
  noBlank.term = 0.0;
  State s = StateOf(ExactData(noBlank));
  ASSERT_EQ(Evaluate(s), 1);
  EXPECT_EQ(s.cblank, 0.0);
  EXPECT_NEAR(s.slope, 59.16, 1e-3);
  EXPECT_NEAR(s.e0, 200.0, 1e-3);
}

// ---- Rules of the stages ------------------------------------------------------------

TEST(GaussNewton, DampingShrinksASignChangeOfSlopeOrTermToFourFifths) {
  struct Case {
    float p[3];
    double dp[3], expected[3];
  } cases[] = {
      {{100, 59, 0.1f}, {-300, -100, 0.05}, {-300, -11.8, 0.05}},  // E0 may change sign
      {{100, 59, 0.1f}, {1, 2, -0.3}, {1, 2, -0.2 * double(0.1f)}},
      {{0, -5, 0}, {0, 5, -1}, {0, 1, 0}},  // 0 counts as positive
      {{1, -5, 2}, {1, 4, 1}, {1, 4, 1}},   // no change of sign
  };
  for (const Case& c : cases) {
    double dp[3] = {c.dp[0], c.dp[1], c.dp[2]};
    DampStep(c.p, dp);
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(dp[j], c.expected[j]) << "element " << j;
  }
}

TEST(GaussNewton, ASecondEvaluationStartsFromTheFittedSlope) {
  Calibration c = ExactData(kTruths[2], kNoise);
  Calibration first = c;
  first.potential.pop_back(), first.concentration.pop_back(), first.volume.pop_back();
  State s = StateOf(first);
  ASSERT_EQ(Evaluate(s), 1);
  double fitted = s.slope;
  ASSERT_NE(fitted, c.startSlope);
  int last = static_cast<int>(c.potential.size()) - 1;
  s.potential[last] = ToSingle(c.potential[last]);
  s.concentration[last] = ToSingle(c.concentration[last]);
  s.volume[last] = ToSingle(c.volume[last]);
  s.n = static_cast<uint16_t>(last + 1);
  ASSERT_EQ(Evaluate(s), 1);

  Calibration fresh = c;
  fresh.startSlope = fitted;
  State t = StateOf(fresh);
  ASSERT_EQ(Evaluate(t), 1);
  EXPECT_EQ(s.slope, t.slope);
  EXPECT_EQ(s.e0, t.e0);
  EXPECT_EQ(s.cblank, t.cblank);
}

TEST(AveragedStart, PicksTheCandidateWithTheSmallestQuality) {
  Calibration c = ExactData(kTruths[3], {1.5, -1.0, 2.0, -2.5, 1.0});
  State s = StateOf(c);
  Evaluate(s);  // prepares the state
  State replay = s;
  ASSERT_EQ(AveragedStart(s), 1);

  // The candidates: the term of each two-point start, and their mean.
  int n = replay.n;
  std::vector<double> term(n), quality(n);
  float sum = 0;
  for (int k = 1; k < n; ++k) {
    ASSERT_EQ(TwoPointStart(replay, k), 1);
    ASSERT_EQ(RegressAt(replay, replay.cblank), 1);
    term[k] = replay.cblank, quality[k] = replay.quality;
    sum += float(term[k]);
  }
  term[0] = sum / float(n - 1);
  ASSERT_EQ(RegressAt(replay, term[0]), 1);
  quality[0] = replay.quality;
  int best = 0;
  for (int k = 1; k < n; ++k)
    if (quality[k] < quality[best]) best = k;
  EXPECT_EQ(s.cblank, term[best]);
  for (int k = 0; k < n; ++k) EXPECT_LE(s.quality, quality[k]);
}

TEST(Evaluate, RefusesTooFewPointsAndUnknownModes) {
  State one = StateOf({1, {336.6}, {0}, {100}, -59.16});
  one.cblank = 5;
  EXPECT_EQ(Evaluate(one), 0);
  EXPECT_EQ(one.cblank, 0);  // cleared in modes 0 and 1

  for (int mode : {-1, 5, 1000}) {
    Calibration c = ExactData(kTruths[0]);
    c.mode = mode;
    State s = StateOf(c);
    EXPECT_EQ(Evaluate(s), 0) << "mode " << mode;
  }
}

}  // namespace
}  // namespace nerrith
