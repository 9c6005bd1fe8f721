// The calibration fit in its five modes: exact model data, the worked
// two-point examples, noisy data against an independent least-squares fit
// (mode 1: against an independent root of its residual sum), and the
// stages' own rules (damping, averaged start, restarting from a fit).
#include "evaluation/nerrith/nerrith_fit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>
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

// Sum of squares at (E0, S, cb); infinite where a point has no concentration.
Real SquaresAt(const Model& m, Real e0, Real slope, Real cb) {
  Real q = 0;
  for (std::size_t i = 0; i < m.u.size(); ++i) {
    Real ci = m.At(i, cb);
    if (!(ci > 0)) return INFINITY;
    Real r = e0 + slope * std::log10(ci) - m.u[i];
    q += r * r;
  }
  return q;
}

// The range of sample concentrations that leaves every point a positive
// concentration: above the standard removed (mode 3), below the ion that
// the sample can remove (mode 4).
void UsableTerms(const Model& m, Real& lo, Real& hi) {
  lo = 0, hi = INFINITY;
  Real last = m.Added(m.u.size() - 1);
  if (m.mode == 3) lo = m.c[1] * last / m.v[0];
  if (m.mode == 4) hi = m.c[0] * m.v[0] / last;
}

struct Optimum {
  Fit fit;
  bool interior;         // a minimum inside the range searched, not at its end
  Real seSlope, seTerm;  // standard errors at the optimum for noise sigma
};

// The least-squares optimum over E0, S and cb within [near / 1000, near * 1000]
// and the usable range: the best line at each term on a grid that is
// logarithmic in the term and in its distance to a bound of the usable
// range, then a golden section between the grid neighbours of the best.
Optimum GlobalOptimum(const Model& m, Real near, Real sigma) {
  Real lo, hi;
  UsableTerms(m, lo, hi);
  std::vector<Real> grid;
  Real from = std::max(near / 1000, lo), to = std::min(near * 1000, hi);
  for (int i = 0; i <= 300; ++i) grid.push_back(from * std::pow(to / from, Real(i) / 300));
  for (Real e = -9; e <= -0.2; e += 0.1) {
    if (lo > 0) grid.push_back(lo * (1 + std::pow(10.0L, e)));
    if (std::isfinite(hi)) grid.push_back(hi * (1 - std::pow(10.0L, e)));
  }
  std::sort(grid.begin(), grid.end());
  std::size_t best = 0;
  std::vector<Real> q;
  for (Real cb : grid) q.push_back(LineAt(m, cb).quality);
  for (std::size_t i = 1; i < grid.size(); ++i)
    if (q[i] < q[best]) best = i;
  Optimum o{};
  o.interior = best > 0 && best + 1 < grid.size() && std::isfinite(q[best]);
  if (!o.interior) return o;
  Real l = grid[best - 1], r = grid[best + 1];
  const Real g = (std::sqrt(5.0L) - 1) / 2;
  for (int i = 0; i < 90; ++i) {
    Real x1 = r - g * (r - l), x2 = l + g * (r - l);
    if (LineAt(m, x1).quality < LineAt(m, x2).quality)
      r = x2;
    else
      l = x1;
  }
  o.fit = LineAt(m, (l + r) / 2);
  // Standard errors from the Jacobian (1, log10 C, dE/dcb) at the optimum.
  Real a[3][3] = {};
  for (std::size_t i = 0; i < m.u.size(); ++i) {
    Real ci = m.At(i, o.fit.cb);
    Real row[3] = {1, std::log10(ci), o.fit.slope * m.Rate(i) / (ci * std::log(10.0L))};
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) a[j][k] += row[j] * row[k];
  }
  auto cof = [&](int r0, int c0) {
    int r1 = (r0 + 1) % 3, r2 = (r0 + 2) % 3, c1 = (c0 + 1) % 3, c2 = (c0 + 2) % 3;
    return a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1];
  };
  Real det = a[0][0] * cof(0, 0) + a[0][1] * cof(0, 1) + a[0][2] * cof(0, 2);
  o.seSlope = sigma * std::sqrt(std::fabs(cof(1, 1) / det));
  o.seTerm = sigma * std::sqrt(std::fabs(cof(2, 2) / det));
  return o;
}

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
