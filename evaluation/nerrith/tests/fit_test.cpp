// The calibration fit in its five modes: exact model data, the worked
// two-point examples, noisy data against an independent least-squares fit
// (mode 1: against an independent root of its residual sum), and the
// stages' own rules (damping, averaged start, restarting from a fit).
#include "evaluation/nerrith/nerrith_fit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "evaluation/nerrith/mathext.hpp"
#include "evaluation/nerrith/tests/least_squares_oracle.hpp"

namespace nerrith {
namespace {

using namespace oracle;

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

// Noise of 0.1 mV moves the fit to the least-squares optimum of the data,
// also over the narrow ranges whose three parameters are nearly dependent.
TEST_P(RefinedModes, SlightlyNoisyDataMatchAnIndependentFit) {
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

INSTANTIATE_TEST_SUITE_P(Calibrations, RefinedModes, testing::ValuesIn(RefinedTruths()), CaseName);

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
// give no slope.  In double precision the refinement's decomposition finds
// the logarithm column a multiple of the column of ones, whatever the
// rounding of the start's term, and with equal potentials the averaged
// start fails too.
TEST(GaussNewton, SampleAdditionThatLeavesTheConcentrationUnchangedIsRefused) {
  for (double added : {5.0, 50.0, 100.0})
    for (const Electrode& electrode : kElectrodes)
      for (double term : {1e-5, 2e-4, 1e-3, 2e-3, 1e-2, 2e-2, 1e-1})
        for (int points = 3; points <= 12; ++points) {
          const Series unchanged{2, 1.0, 100, added};
          State s = StateOf(ExactData(RefinedTruth(unchanged, electrode, term, points)));
          EXPECT_EQ(Evaluate(s), 0) << "slope " << electrode.slope << ", sample " << term << ", "
                                    << points << " points, " << added << " ml added";
        }
}

// ---- Noisy calibrations of the refinement's modes against their optimum -----------

// Deterministic Gaussian noise (Box-Muller over the standard's generator).
class Noise {
 public:
  explicit Noise(unsigned seed) : gen_(seed) {}
  double operator()() {
    double u1 = (gen_() + 1.0) / 4294967297.0, u2 = gen_() / 4294967296.0;
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
  }

 private:
  std::mt19937 gen_;
};

// One noisy calibration of the table and what the oracle and the fit make of it.
struct TableCase {
  Truth truth;
  double sigma;
  Calibration data;
};

// Modes 2 to 4 with electrodes of either sign, good and poor; samples from
// 1e-5 to 0.1; wide and narrow series (mode 2: standard 5 or 0.1 times the
// sample, or 2 and 0.5 times with little sample added, or a twentieth with
// an eighth of the start volume added; modes 3 and 4: the
// ion removed down to 5 %, 30 % or 70 %); 5, 8 or 12 points; noise of 0.05
// to 1 mV; start slopes 30 % below or above the electrode's and at it.
std::vector<TableCase> NoisyTable() {
  struct SeriesShape {
    int mode;
    double givenPerSample, remaining;  // modes 3, 4: the share of the ion left at the end
    double addedPerStart;              // mode 2: the volume added in all per start volume
  };
  const SeriesShape shapes[] = {
      {2, 5.0, 0, 1.0},    {2, 0.1, 0, 0.5},   {2, 2.0, 0, 0.1},  {2, 0.5, 0, 0.05},
      {2, 0.05, 0, 0.12},  {3, 10.0, 0.05, 0}, {3, 10.0, 0.3, 0}, {3, 100.0, 0.7, 0},
      {3, 100.0, 0.05, 0}, {4, 1.0, 0.05, 0},  {4, 5.0, 0.3, 0},  {4, 1.0, 0.7, 0},
      {4, 5.0, 0.05, 0},
  };
  const Electrode electrodes[] = {{59.16, 150.0}, {-59.16, 120.0}, {29.58, 60.0}, {-42.0, 200.0}};
  const double startVolume = 50.0;
  Noise noise(20261216);
  std::vector<TableCase> table;
  for (const SeriesShape& shape : shapes)
    for (const Electrode& electrode : electrodes)
      for (double term : {1e-5, 1e-3, 1e-1})
        for (int points : {5, 8, 12})
          for (double sigma : {0.05, 0.2, 1.0})
            for (double startFactor : {0.7, 1.0, 1.3}) {
              Truth t{shape.mode,
                      electrode.slope,
                      electrode.e0,
                      term,
                      {},
                      {},
                      startFactor * electrode.slope};
              double total;  // volume added in all
              if (shape.mode == 2)
                total = shape.addedPerStart * startVolume;
              else if (shape.mode == 3)  // standard removes the ion: cs * D = (1 - f) * V0 * cb
                total = (1 - shape.remaining) * startVolume / shape.givenPerSample;
              else  // sample removes the ion: cb * D = (1 - f) * V0 * c0
                total = (1 - shape.remaining) * startVolume * shape.givenPerSample;
              t.volume.assign(points, total / (points - 1));
              t.volume[0] = startVolume;
              t.concentration.assign(points, 0.0);
              if (shape.mode == 3)
                for (int i = 1; i < points; ++i) t.concentration[i] = shape.givenPerSample * term;
              else
                t.concentration[0] = shape.givenPerSample * term;
              std::vector<double> n;
              for (int i = 0; i < points; ++i) n.push_back(sigma * noise());
              table.push_back({t, sigma, ExactData(t, n)});
            }
  return table;
}

// Follows a refinement: the smallest sum of squares at any of its iterates.
struct Traveller {
  const Model* model;
  Real reached = INFINITY;
  int outside = 0;  // iterates that leave a point without a concentration
  static void Stepped(void* context, const float p[3]) {
    auto* self = static_cast<Traveller*>(context);
    Real q = SquaresAt(*self->model, p[0], p[1], p[2]);
    self->reached = std::min(self->reached, q);
    self->outside += std::isinf(q);
  }
};

// How the fits of a group of calibrations ended.
struct Shares {
  int cases = 0, atOptimum = 0, off = 0, failed = 0;
  void Add(bool ok, bool at) { ++cases, at ? ++atOptimum : ok ? ++off : ++failed; }
};

// Where the data fix slope and sample well (standard errors below a tenth
// of them), the fit reports the least-squares optimum, within 1e-3 of its
// sum of squares, and hardly ever fails; a refinement that passes through
// the optimum reports it.  The last share counts the calibrations whose
// data determine slope and sample at all (standard errors below the values
// themselves): beyond, the optimum lies in a long flat valley along which
// the undamped steps can swing for all 21 solves.
TEST(GaussNewton, NoisyCalibrationsReportTheirOptimum) {
  Shares clear[5], reached;
  for (const TableCase& c : NoisyTable()) {
    Model m(c.data);
    Optimum o = GlobalOptimum(m, c.truth.term, c.sigma);
    if (!o.interior) continue;
    Traveller traveller{&m};
    RefinementObserver observer{Traveller::Stepped, &traveller};
    State s = StateOf(c.data);
    int ok = Evaluate(s, &observer);
    EXPECT_EQ(traveller.outside, 0) << testing::PrintToString(c.truth);
    // Within 1e-3 of the optimum's sum of squares, or of that of the optimum
    // rounded to the single precision in which the fit keeps its parameters.
    Real rounded = SquaresAt(m, ToSingle(o.fit.e0), ToSingle(o.fit.slope), ToSingle(o.fit.cb));
    Real limit = std::max(o.fit.quality, rounded) * (1 + 1e-3L);
    bool atOptimum = ok && SquaresAt(m, s.e0, s.slope, s.cblank) <= limit;
    Real spread = std::max(o.seSlope / std::fabs(o.fit.slope), o.seTerm / o.fit.cb);
    if (traveller.reached <= limit && spread < 1) reached.Add(ok, atOptimum);
    if (spread < 0.1) {
      clear[c.truth.mode].Add(ok, atOptimum);
      if (!atOptimum)
        std::printf(
            "not at the optimum: %s, %zu points, noise %g, start slope %g: result %d, S %g, "
            "cb %g; optimum S %g, cb %g\n",
            testing::PrintToString(c.truth).c_str(), c.truth.volume.size(), c.sigma,
            c.truth.startSlope, ok, s.slope, s.cblank, double(o.fit.slope), double(o.fit.cb));
    }
  }
  Shares all;
  for (int mode = 2; mode <= 4; ++mode) {
    const Shares& g = clear[mode];
    std::printf("mode %d: %d clear optima: %d reported, %d good but off, %d failed\n", mode,
                g.cases, g.atOptimum, g.off, g.failed);
    all.cases += g.cases, all.atOptimum += g.atOptimum, all.failed += g.failed;
  }
  std::printf("%d refinements reached the optimum: %d reported it\n", reached.cases,
              reached.atOptimum);
  ASSERT_GT(all.cases, 0);
  EXPECT_GE(all.atOptimum, 0.99 * all.cases);
  EXPECT_LE(all.failed, 0.01 * all.cases);
  EXPECT_GE(reached.atOptimum, 0.99 * reached.cases);
}

// Seven subtractions of 0.675 ml of a 1e-4 standard from 50 ml of a 1e-5
// sample leave 5.5 % of the ion.  From a start slope 30 % low the two-point
// start puts the sample below the 9.45e-6 that the last point needs; the
// start is brought inside and the refinement reaches the optimum.  In a
// sample subtraction from a start slope 30 % high the start's sample comes
// out negative; it starts from the middle of the usable range instead.
TEST(GaussNewton, SubtractionStartsOutsideTheUsableRangeAreBroughtInside) {
  const std::vector<double> noise = {0.1, -0.1, 0.05, -0.05, 0.1, -0.1, 0.05, -0.05};
  Truth standard{
      3,          -59.0, 120.0, 1e-5, std::vector<double>(8, 1e-4), std::vector<double>(8, 0.675),
      0.7 * -59.0};
  standard.concentration[0] = 0, standard.volume[0] = 50;
  Truth sample{
      4,          59.16, 150.0, 1e-3, std::vector<double>(8, 0.0), std::vector<double>(8, 10.0),
      1.3 * 59.16};
  sample.concentration[0] = 5e-3, sample.volume[0] = 50;
  for (const Truth& t : {standard, sample}) {
    Calibration c = ExactData(t, noise);
    Model m(c);
    Real lo, hi;
    UsableTerms(m, lo, hi);
    State start = StateOf(c);
    Evaluate(start);  // prepares the state
    start.slope = t.startSlope;
    TwoPointStart(start, 1);
    EXPECT_TRUE(start.cblank <= lo || start.cblank >= hi) << start.cblank;

    State s = StateOf(c);
    ASSERT_EQ(Evaluate(s), 1) << testing::PrintToString(t);
    Optimum o = GlobalOptimum(m, t.term, 0.1);
    ASSERT_TRUE(o.interior);
    EXPECT_LE(SquaresAt(m, s.e0, s.slope, s.cblank), o.fit.quality * (1 + 1e-3L));
    EXPECT_NEAR(s.slope / double(o.fit.slope), 1.0, 1e-3);
    EXPECT_NEAR(s.cblank / double(o.fit.cb), 1.0, 1e-3);
  }
}

// ---- Direct calibrations with a blank standard ------------------------------------

// One direct calibration whose first standard is a blank: the other
// standards in a geometric series from 1e-6 to 1e-2, the blank term from
// the smallest standard down to a millionth of it (its potential then lies
// up to six decades beyond the other standards'), electrodes of either sign.
TableCase BlankCalibration(std::mt19937& pick, Noise& noise, int points, double sigma) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto logBetween = [&](double lo, double hi) { return lo * std::pow(hi / lo, unit(pick)); };
  const double slopes[] = {59.16, -59.16, 29.58, -29.58, 51.5, -42.0};
  Truth t{0, slopes[pick() % 6], -200 + 500 * unit(pick), 0, {}, {}, 0.0};
  double from = logBetween(1e-6, 1e-2), step = logBetween(1.5, 10);
  t.concentration.push_back(0.0);
  for (int i = 1; i < points; ++i) t.concentration.push_back(from * std::pow(step, i - 1));
  t.volume.assign(points, 0.0);
  t.term = from * logBetween(1e-6, 1);
  std::vector<double> n;
  for (int i = 0; i < points; ++i) n.push_back(sigma * noise());
  return {t, sigma, ExactData(t, n)};
}

// The optimum over every point, searched from far below any term the
// blank's potential asks for (the library's search starts at 1e-12 of the
// smallest positive standard / 256) to far above the top standard, 50 grid
// steps a decade.
Optimum BlankOptimum(const Model& m, Real sigma) {
  Real top = *std::max_element(m.c.begin(), m.c.end());
  return OptimumBetween(m, top * 1e-22L, top * 1e3L, 1250, sigma);
}

// Whether the state holds the optimum's sum of squares over every point,
// within 1e-3 of it or of the optimum's parameters in single precision.
bool AtOptimum(const Model& m, const Optimum& o, const State& s) {
  Real rounded = SquaresAt(m, ToSingle(o.fit.e0), ToSingle(o.fit.slope), ToSingle(o.fit.cb));
  Real limit = std::max(o.fit.quality, rounded) * (1 + 1e-3L) + 1e-9L;
  return KeptPoints(s) == s.n && SquaresAt(m, s.e0, s.slope, s.cblank) <= limit;
}

// Counts a calibration whose optimum is clear and expects the state there.
void ExpectAtOptimum(Shares& shares, int ok, const Model& m, const Optimum& o, const State& s,
                     const std::string& where) {
  bool atOptimum = ok && AtOptimum(m, o, s);
  shares.Add(ok, atOptimum);
  EXPECT_TRUE(atOptimum) << where << ": result " << ok << ", S " << s.slope << ", cb " << s.cblank
                         << "; optimum S " << double(o.fit.slope) << ", cb " << double(o.fit.cb);
}

// Prints where a group's calibrations with a clear optimum ended and
// expects more than the fewest of them.
void ReportShares(const char* what, const Shares& shares, int fewest) {
  std::printf("%s: %d clear optima: %d reported, %d good but off, %d failed\n", what, shares.cases,
              shares.atOptimum, shares.off, shares.failed);
  EXPECT_GT(shares.cases, fewest) << what;
}

// Where the data fix slope and blank well (standard errors below a tenth of
// them at the noise of the data), the fit over all points reports the
// least-squares optimum of every point, blank included, with three
// standards as with four to six; any good answer keeps every point.
TEST(ConcentrationSearch, BlankStandardsAreFittedAtTheOptimumOfEveryPoint) {
  std::mt19937 pick(20261217);
  Noise noise(66);
  struct Group {
    const char* what;
    std::vector<int> points;
    std::vector<double> sigmas;
    Shares shares;
  } groups[] = {{"three standards", {3}, {0.025}, {}},
                {"four to six standards", {4, 5, 6}, {0.025, 0.2, 1.0}, {}}};
  for (Group& g : groups)
    for (int k = 0; k < 600; ++k) {
      int points = g.points[k % g.points.size()];
      double sigma = g.sigmas[(k / g.points.size()) % g.sigmas.size()];
      TableCase c = BlankCalibration(pick, noise, points, sigma);
      Model m(c.data);
      State s = StateOf(c.data);
      int ok = Evaluate(s);
      std::string where = testing::PrintToString(c.truth) + ", " + std::to_string(points) +
                          " points, noise " + std::to_string(sigma);
      if (ok) {
        EXPECT_EQ(KeptPoints(s), points) << where;
      }
      Optimum o = BlankOptimum(m, sigma);
      if (!o.interior) continue;
      Real spread = std::max(o.seSlope / std::fabs(o.fit.slope), o.seTerm / o.fit.cb);
      if (!(spread < 0.1)) continue;
      ExpectAtOptimum(g.shares, ok, m, o, s, where);
    }
  for (const Group& g : groups) ReportShares(g.what, g.shares, 100);
}

// Three standards, the first a blank 275 mV below the next: the three
// parameters fit the three points exactly, with a blank term of 1.838e-9,
// far below the smallest standard.
TEST(ConcentrationSearch, ABlankFarBelowTheStandardsIsReached) {
  State s = StateOf({0, {-367.2565, -91.4042, -28.2368}, {0, 0.00041982, 0.0070823}, {0, 0, 0}, 0});
  ASSERT_EQ(Evaluate(s), 1);
  EXPECT_NEAR(s.slope, 51.4767, 1e-3);
  EXPECT_NEAR(s.e0, 82.4291, 1e-3);
  EXPECT_NEAR(s.cblank / 1.838e-9, 1.0, 1e-3);
  EXPECT_LT(s.quality, 1e-6);
  EXPECT_EQ(KeptPoints(s), 3);
}

// A blank whose potential asks for a term no search reaches (the exact
// blank term is 1e-30 of the smallest standard), or that is one of only
// two points, gets no fit: an answer at a blank term of 0 would leave it
// out.
TEST(ConcentrationSearch, ABlankThatNoTermFitsFails) {
  auto line = [](double c) { return 120.0 - 59.16 * std::log10(c); };
  const Calibration unreachable[] = {
      {0, {line(1e-33), line(1e-3), line(1e-2)}, {0, 1e-3, 1e-2}, {0, 0, 0}, 0},
      {0,
       {line(1e-33), line(1e-3), line(1e-2), line(1e-1), line(1.0)},
       {0, 1e-3, 1e-2, 1e-1, 1.0},
       {0, 0, 0, 0, 0},
       0},
      {0, {line(2e-5), line(1e-3 + 2e-5)}, {0, 1e-3}, {0, 0}, 0},
  };
  for (const Calibration& c : unreachable) {
    State s = StateOf(c);
    EXPECT_EQ(Evaluate(s), 0) << c.potential.size() << " points";
  }
}

// A blank and two standards 7.1 decades apart: the three parameters fit
// the three points exactly, with a blank term of 2.167e-16.  Where the
// search looks first for so wide a calibration single precision must still
// tell the smallest standard from the blank.
TEST(ConcentrationSearch, ABlankBesideTwoStandardsFarApartIsFitted) {
  State s = StateOf({0,
                     {-1048.5533166108141, -585.33937853289319, -310.99626740569255},
                     {0, 9.8252372122310497e-08, 0.013157534189903218},
                     {0, 0, 0},
                     0});
  ASSERT_EQ(Evaluate(s), 1);
  EXPECT_NEAR(s.slope, 53.5112, 1e-3);
  EXPECT_NEAR(s.e0, -210.351, 1e-3);
  EXPECT_NEAR(s.cblank / 2.167e-16, 1.0, 1e-3);
  EXPECT_LT(s.quality, 1e-6);
  EXPECT_EQ(KeptPoints(s), 3);
}

// A direct calibration with a blank and the given number of positive
// standards spread over the given decades, as an electrode of 50 to 62
// mV per decade of either sign measures it with 0.02 to 2 mV of noise: the
// blank term mostly 1e-9 to 1e-3 of the smallest standard, now and then up
// to 30 times it; every concentration times the scale.
TableCase SpreadBlankCalibration(std::mt19937& pick, Noise& noise, int positives, double decades,
                                 double scale) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto logBetween = [&](double lo, double hi) { return lo * std::pow(hi / lo, unit(pick)); };
  double slope = (50 + 12 * unit(pick)) * (unit(pick) < 0.5 ? -1 : 1);
  Truth t{0, slope, -300 + 600 * unit(pick), 0, {0.0}, {}, 0.0};
  double from = scale * logBetween(1e-7, 1e-2);
  for (int i = 0; i < positives; ++i)
    t.concentration.push_back(from * std::pow(10.0, decades * i / (positives - 1)));
  t.volume.assign(positives + 1, 0.0);
  t.term = from * (unit(pick) < 0.8 ? logBetween(1e-9, 1e-3) : logBetween(1e-3, 30));
  double sigma = logBetween(0.02, 2);
  std::vector<double> n;
  for (int i = 0; i <= positives; ++i) n.push_back(sigma * noise());
  return {t, sigma, ExactData(t, n)};
}

// The optimum over every point of a calibration with a blank, from 1e-24
// of the top standard to 1e4 times it.
Optimum SpreadBlankOptimum(const Model& m, Real sigma) {
  Real top = *std::max_element(m.c.begin(), m.c.end());
  return OptimumBetween(m, top * 1e-24L, top * 1e4L, 1400, sigma);
}

// Calibrations of each group in the blank tests below: 450, or as many as
// NERRITH_BLANK_CALIBRATIONS says for a longer run.
int BlankCalibrations() {
  const char* count = std::getenv("NERRITH_BLANK_CALIBRATIONS");
  return count != nullptr && std::atoi(count) > 0 ? std::atoi(count) : 450;
}

// Blank calibrations whose optimum over every point is clear (an interior
// minimum, standard errors below the blank term and below a tenth of the
// slope at the data's noise) are fitted there, with two standards as with
// three or four, over spans of three to nine decades and at scales from
// 1e-20 to 1e20.
TEST(ConcentrationSearch, BlanksBesideStandardsOfAnySpanAndScaleAreFittedAtTheOptimum) {
  std::mt19937 pick(20261218);
  Noise noise(73);
  struct Group {
    const char* what;
    int fewest, most;
    double fromDecades, toDecades;
    std::vector<double> scales;
    Shares shares;
  } groups[] = {
      {"two standards 4.5 to 7 decades apart", 2, 2, 4.5, 7, {1}, {}},
      {"two to four standards over 3 to 9 decades, scaled", 2, 4, 3, 9, {1e-20, 1, 1e20}, {}}};
  for (Group& g : groups)
    for (int k = 0; k < BlankCalibrations(); ++k) {
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      int positives = g.fewest + k % (g.most - g.fewest + 1);
      double decades = g.fromDecades + (g.toDecades - g.fromDecades) * unit(pick);
      double scale = g.scales[(k / 3) % g.scales.size()];
      TableCase c = SpreadBlankCalibration(pick, noise, positives, decades, scale);
      Model m(c.data);
      State s = StateOf(c.data);
      int ok = Evaluate(s);
      std::string where = testing::PrintToString(c.truth) + ", " + std::to_string(positives) +
                          " standards over " + std::to_string(decades) + " decades, scale " +
                          std::to_string(scale) + ", noise " + std::to_string(c.sigma);
      if (ok) {
        EXPECT_EQ(KeptPoints(s), positives + 1) << where;
      }
      Optimum o = SpreadBlankOptimum(m, c.sigma);
      bool clear = o.interior && o.seTerm < o.fit.cb && o.seSlope < 0.1L * std::fabs(o.fit.slope);
      if (!clear) continue;
      ExpectAtOptimum(g.shares, ok, m, o, s, where);
    }
  for (const Group& g : groups) ReportShares(g.what, g.shares, 150);
}

// A negative standard beside a blank is no blank calibration to search: as
// without a blank, the bracket's low end is negative, the search fails, and
// the averaged start answers with the regression at a blank term of 0,
// which leaves the blank out and so fails.  No blank term above the
// negative standard fits it.
TEST(ConcentrationSearch, ANegativeStandardBesideABlankIsNotSearched) {
  std::mt19937 pick(7301);
  Noise noise(7302);
  int cases = 0;
  for (int k = 0; k < BlankCalibrations(); ++k) {
    TableCase c = SpreadBlankCalibration(pick, noise, 3 + k % 5, 1 + k % 4, 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::size_t at = 1 + pick() % (c.data.concentration.size() - 1);
    c.data.concentration[at] = -c.data.concentration[at] * std::pow(10.0, -3 + 4 * unit(pick));
    State s = StateOf(c.data);
    State replay = s;
    int ok = Evaluate(s);
    ASSERT_EQ(RegressAt(replay, 0), 1);
    std::string where = testing::PrintToString(c.truth) + ", standard " + std::to_string(at) +
                        " negative: result " + std::to_string(ok) + ", S " +
                        std::to_string(s.slope) + ", cb " + std::to_string(s.cblank);
    EXPECT_EQ(ok, 0) << where;
    EXPECT_LT(s.searchLow, 0) << where;
    EXPECT_EQ(s.cblank, 0.0) << where;
    EXPECT_EQ(s.slope, replay.slope) << where;
    EXPECT_EQ(s.quality, replay.quality) << where;
    ++cases;
  }
  EXPECT_EQ(cases, BlankCalibrations());
}

// Blank calibrations scaled down until their blank terms, and then their
// standards, leave the range of single precision: each either fails or is
// fitted at the optimum over its points, never answered good off it.
TEST(ConcentrationSearch, BlanksBelowTheFloatRangeFailOrAreFittedAtTheOptimum) {
  std::mt19937 pick(7303);
  Noise noise(7304);
  int good = 0, failed = 0;
  for (double scale : {1e-24, 1e-27, 1e-30, 1e-33, 1e-36})
    for (int k = 0; k < BlankCalibrations() / 4; ++k) {
      TableCase c = SpreadBlankCalibration(pick, noise, 2 + k % 7, 1 + k % 5, scale);
      Model m(c.data);
      State s = StateOf(c.data);
      int ok = Evaluate(s);
      ok ? ++good : ++failed;
      if (!ok) continue;
      Optimum o = SpreadBlankOptimum(m, c.sigma);
      EXPECT_TRUE(o.interior && AtOptimum(m, o, s))
          << testing::PrintToString(c.truth) << ", scale " << scale << ": S " << s.slope << ", cb "
          << s.cblank << ", quality " << s.quality << "; optimum S " << double(o.fit.slope)
          << ", cb " << double(o.fit.cb) << ", quality " << double(o.fit.quality);
    }
  std::printf("%d good, %d failed\n", good, failed);
  EXPECT_GT(good, 0);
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

// A standard of concentration 0 leaves the addition and subtraction modes
// no fit over every point: added in modes 1 and 3 it only dilutes the
// sample, so that E0 and the sample's concentration cannot be told apart;
// as the solution of point 0 in modes 2 and 4 it gives that point no model
// concentration whatever the sample's.
TEST(Evaluate, ABlankStandardInTheAdditionAndSubtractionModesFails) {
  for (int mode = 1; mode <= 4; ++mode) {
    Calibration c = ExactData(kTruths[mode], kNoise);
    for (double& given : c.concentration) given = 0;
    State s = StateOf(c);
    EXPECT_EQ(Evaluate(s), 0) << "mode " << mode;
  }
}

}  // namespace
}  // namespace nerrith
