// Electrode calibration fit (see nerrith_fit.hpp): two-point start,
// regression at a concentration term, bracketed search for the term,
// averaged start and Gauss-Newton refinement.
#include "evaluation/nerrith/nerrith_fit.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "evaluation/nerrith/mathext.hpp"
#include "evaluation/nerrith/regression.hpp"

namespace nerrith {

namespace {

// Bounds of the search loops.  A bracket within the float range narrows to
// the tolerance in about 30 bisection steps and meets itself in about 150
// narrowing steps; the bounds only matter for data that never converge.
constexpr int kMaxBisectionSteps = 200;
constexpr int kMaxNarrowingSteps = 200;
// The refinement gives up after this many solves.
constexpr int kMaxRefinementSolves = 21;
// A step is halved at most this many times to keep every model
// concentration positive (2^-30 of a step is below the float resolution of
// any parameter it could still move).
constexpr int kMaxStepHalvings = 30;
// 1 / ln(10): the derivative of log10(c) is this over c.
constexpr double kLog10OfE = 0.4342945;

int PointCount(const State& s) { return s.n < NERRITH_MAX_POINTS ? s.n : NERRITH_MAX_POINTS; }

bool ValidMode(int32_t mode) { return mode >= kDirectCalibration && mode <= kSampleSubtraction; }

bool SubtractionMode(int32_t mode) {
  return mode == kStandardSubtraction || mode == kSampleSubtraction;
}

bool StandardAdded(int32_t mode) {
  return mode == kStandardAddition || mode == kStandardSubtraction;
}

// Model concentration of point i at concentration term cb, with the total
// added volume d, computed in T.
template <class T>
T ModelConcentrationAt(const State& s, int i, T cb, T d) {
  T v0 = s.volume[0];
  T sigma = s.sign;
  if (s.mode == kDirectCalibration) return T(s.concentration[i]) + cb;
  if (StandardAdded(s.mode)) return (sigma * T(s.concentration[1]) * d + v0 * cb) / (v0 + d);
  return (sigma * cb * d + T(s.concentration[0]) * v0) / (v0 + d);
}

// Derivative of the model potential with respect to the concentration term
// at cb, k = S / ln(10).
double PotentialDerivative(const State& s, int i, double k, double cb, double d) {
  double v0 = s.volume[0];
  double sigma = s.sign;
  if (s.mode == kDirectCalibration) return k / (double(s.concentration[i]) + cb);
  if (StandardAdded(s.mode)) return k * v0 / (v0 * cb + sigma * double(s.concentration[1]) * d);
  return sigma * k * d / (double(s.concentration[0]) * v0 + sigma * cb * d);
}

int RunQuality(State& s) {
  return s.qualityRoutine != nullptr ? s.qualityRoutine(s) : EvaluateQuality(s);
}

bool ValidSlope(double slope) { return std::isfinite(slope) && slope != 0; }
bool ValidRatio(float ratio) { return std::isfinite(ratio) && ratio > 0; }

// The concentration term of the two-point start in modes 1 to 4, or NaN
// when the volume ratio cannot be used.
float TwoPointTerm(const State& s, int k, float q) {
  float v0 = s.volume[0];
  float dk = s.addedVolume[k];
  if (StandardAdded(s.mode)) {
    float rho = dk / v0;
    if (!ValidRatio(rho)) return NAN;
    float term = rho * s.concentration[1] / ((rho + 1) * q - 1);
    return s.mode == kStandardSubtraction ? -term : term;
  }
  float rho = v0 / dk;
  if (!ValidRatio(rho)) return NAN;
  float term = s.concentration[0] * ((rho + 1) * q - rho);
  return s.mode == kSampleSubtraction ? -term : term;
}

// The smallest positive concentration of the standards, or 0 when there is
// none.
float SmallestPositiveStandard(const State& s) {
  float smallest = 0.0f;
  for (int i = 0; i < PointCount(s); ++i) {
    float c = s.concentration[i];
    if (c > 0 && (smallest == 0.0f || c < smallest)) smallest = c;
  }
  return smallest;
}

// How far below the smallest positive standard the search for the blank
// term starts when a standard is a blank.  The blank's potential alone
// decides its term, which may lie many decades below every other standard
// (a blank 275 mV below a 4.2e-4 standard on a 51 mV electrode asks for
// about 1.8e-9); from the smallest standard / 256 the search cannot reach it.
constexpr double kBlankSearchReach = 1e-12;
// How far above the smallest positive standard the search for the blank
// term first looks.  There single precision still tells that standard from
// the blank (by 2.4e-4 of its value); at 256 times the top standard of a
// calibration whose standards lie five decades or more apart it rounds
// onto the blank (9.8e-8 + 3.37 is 3.37 in single precision), and the
// residual sum there is rounding noise.
constexpr double kBlankSearchTop = 4096;
// Beyond that first bracket the search steps up by this factor, to
// kBlankSearchEnd times the top standard at most.  Far above every standard
// the model concentrations lie close together, the regression's residuals
// sum to 0, and the residual sum that remains falls with the cube of the
// standards' share of the concentrations: at 256 times the top standard it
// is no larger than the rounding of single-precision concentrations (and so
// of either sign), at 16 times it is 4096 times larger.
constexpr double kBlankSearchStep = 16;
constexpr double kBlankSearchEnd = 16;
// The blank terms that the search tries, and every model concentration at
// them, stay normal single-precision numbers: below, the blank's model
// concentration keeps too few bits to be fitted (or none); above half the
// largest, a standard's overflows.
constexpr double kSmallestBlankTerm = FLT_MIN;
constexpr double kLargestBlankTerm = FLT_MAX / 2;

// Whether the search for the term is that of a blank: a direct calibration
// with a blank standard and no negative one.  Beside a negative standard
// the bracket is the one without a blank, whose low end is negative.
bool SearchesBlank(const State& s) {
  return HasBlankStandard(s) && !(Minimum(s.concentration, PointCount(s)) < 0);
}

// The highest blank term that the search tries.
double BlankSearchEnd(const State& s) {
  return std::min(kBlankSearchEnd * Maximum(s.concentration, PointCount(s)), kLargestBlankTerm);
}

// The blank's bracket: from kBlankSearchReach of the smallest positive
// standard / 256 to kBlankSearchTop times that standard, within
// kBlankSearchEnd times the top standard and within the terms that keep
// the model concentrations normal.  Without a positive standard or room
// between the ends there is no bracket (its low end is 0).
void PrepareBlankBracket(State& s) {
  double smallest = SmallestPositiveStandard(s);
  s.searchLow = std::max(kBlankSearchReach * smallest / 256.0, kSmallestBlankTerm);
  s.searchHigh = std::min(kBlankSearchTop * smallest, BlankSearchEnd(s));
  if (!(smallest > 0 && s.searchLow < s.searchHigh)) s.searchLow = 0;
}

void Prepare(State& s) {
  int n = PointCount(s);
  s.qualityRoutine = EvaluateQuality;
  s.sign = SubtractionMode(s.mode) ? -1.0f : 1.0f;
  if (s.mode == kDirectCalibration) {
    s.cblank = 0;
    s.searchHigh = 256.0 * Maximum(s.concentration, n);
    s.searchLow = Minimum(s.concentration, n) / 256.0;
    if (SearchesBlank(s)) PrepareBlankBracket(s);
    return;
  }
  if (s.mode == kStandardAddition) s.cblank = 0;
  float added = 0.0f;
  s.addedVolume[0] = 0.0f;
  for (int i = 1; i < n; ++i) s.addedVolume[i] = added += s.volume[i];
  s.searchHigh = 256.0 * ModelConcentration(s, n - 1);
  s.searchLow = ModelConcentration(s, 1) / 256.0;
}

}  // namespace

float ModelConcentration(const State& s, int i) noexcept {
  if (i < 0 || i >= NERRITH_MAX_POINTS) return 0.0f;
  return ToSingle(ModelConcentrationAt<double>(s, i, s.cblank, s.addedVolume[i]));
}

bool HasModelPotential(float concentration) noexcept {
  return concentration > 0 && std::isfinite(concentration);
}

int EvaluateQuality(State& s) noexcept {
  double quality = 0, residualSum = 0;
  for (int i = 0; i < PointCount(s); ++i) {
    float c = ModelConcentration(s, i);
    if (!HasModelPotential(c)) continue;
    s.modelConcentration[i] = c;
    double r = s.e0 + s.slope * std::log10(double(s.modelConcentration[i])) - s.potential[i];
    quality += r * r;
    residualSum += r / s.modelConcentration[i];
  }
  s.quality = quality;
  s.residualSum = residualSum;
  return 1;
}

namespace {

// How a two-point start ended: with a start, without one, with a term that
// leaves point k no positive model concentration (and so no E0), or with a
// term at or below 0 (and an E0).
enum class StartOutcome { kStarted, kFailed, kNoConcentration, kNonPositiveTerm };

StartOutcome TwoPointStartOf(State& s, int k) {
  if (k < 1 || k >= NERRITH_MAX_POINTS) return StartOutcome::kFailed;
  float dE = s.potential[k] - s.potential[0];
  bool failed = false;
  if (s.mode == kDirectCalibration) {
    s.cblank = 0;
    float ratio = s.concentration[k] / s.concentration[0];
    if (ratio == 1.0f || !ValidRatio(ratio)) {
      failed = true;
    } else {
      float slope = dE / std::log10(ratio);
      if (std::isfinite(slope))
        s.slope = slope;
      else
        failed = true;
    }
  } else if (!ValidSlope(s.slope)) {
    failed = true;  // no start slope: nothing to start from
  } else {
    float q = ToSingle(std::pow(10.0, dE / s.slope));
    float term = TwoPointTerm(s, k, q);
    if (std::isfinite(term))
      s.cblank = term;
    else
      failed = true;
  }
  float m = ModelConcentration(s, k);
  bool noConcentration = false;
  if (!failed) {
    // E0 exists only where point k has a model potential.
    double e0 = s.potential[k] - s.slope * std::log10(double(m));
    if (HasModelPotential(m) && std::isfinite(e0)) {
      s.e0 = e0;
      s.quality = 0;
    } else {
      noConcentration = !HasModelPotential(m);
      failed = true;
    }
  }
  RunQuality(s);
  if (noConcentration) return StartOutcome::kNoConcentration;
  if (failed) return StartOutcome::kFailed;
  return s.mode == kDirectCalibration || s.cblank > 0 ? StartOutcome::kStarted
                                                      : StartOutcome::kNonPositiveTerm;
}

// Whether point i has a model potential at the term cb, decided as the
// quality evaluation decides it (over the stored single-precision sums of
// the added volumes).
bool PointUsable(const State& s, int i, double cb) {
  return HasModelPotential(ToSingle(ModelConcentrationAt<double>(s, i, cb, s.addedVolume[i])));
}

// Whether every point has a model potential at the term cb.
bool EveryPointUsable(const State& s, float cb) {
  for (int i = 0; i < PointCount(s); ++i)
    if (!PointUsable(s, i, cb)) return false;
  return true;
}

// The open range of positive terms that leaves every point of a
// subtraction a positive model concentration: in a standard subtraction the
// sample must hold more of the ion than the standard removes (cb > cs * Di /
// V0), in a sample subtraction the sample may remove no more than the
// standard holds (cb < c0 * V0 / Di).  False when there is no such range.
bool UsableTerms(const State& s, double& lo, double& hi) {
  double v0 = s.volume[0];
  lo = 0.0, hi = INFINITY;
  if (!(v0 > 0)) return false;
  for (int i = 1; i < PointCount(s); ++i) {
    double added = s.addedVolume[i];
    if (s.mode == kStandardSubtraction)
      lo = std::max(lo, double(s.concentration[1]) * added / v0);
    else if (added > 0)
      hi = std::min(hi, double(s.concentration[0]) * v0 / added);
  }
  return std::isfinite(lo) && lo < hi;
}

// How far inside that range a start beyond one of its bounds is put,
// relative to the bound.  A sample subtraction's start at or below 0 is put
// in the middle of the range instead.
constexpr double kInsideMargin = 0.01;

// The start of the refinement: the two-point start with points 0 and 1.
// In the subtraction modes a start whose term leaves a point without a
// positive model concentration (the start slope is off, or the noise moved
// point 1) is put just inside the range of usable terms, with E0 from
// point 1 as the start computes it, so that the refinement can run.
int RefinementStart(State& s) {
  StartOutcome outcome = TwoPointStartOf(s, 1);
  if (!SubtractionMode(s.mode) || outcome == StartOutcome::kFailed)
    return outcome == StartOutcome::kStarted;
  float cb = ToSingle(s.cblank);
  if (outcome == StartOutcome::kStarted && EveryPointUsable(s, cb)) return 1;
  double lo, hi;
  if (!UsableTerms(s, lo, hi)) return 0;
  if (cb <= lo && lo == 0 && std::isfinite(hi))  // a sample subtraction's start at or below 0
    cb = ToSingle(hi / 2);
  else if (cb <= lo)
    cb = ToSingle(lo * (1 + kInsideMargin));
  else if (cb >= hi)
    cb = ToSingle(hi * (1 - kInsideMargin));
  if (!(cb > 0) || !EveryPointUsable(s, cb)) return 0;
  s.cblank = cb;
  double e0 = s.potential[1] - s.slope * std::log10(double(ModelConcentration(s, 1)));
  if (!std::isfinite(e0)) return 0;
  s.e0 = e0;
  s.quality = 0;
  RunQuality(s);
  return 1;
}

}  // namespace

int TwoPointStart(State& s, int k) noexcept {
  return TwoPointStartOf(s, k) == StartOutcome::kStarted;
}

int RegressAt(State& s, double cb) noexcept {
  s.cblank = cb;
  RegressionPoint points[NERRITH_MAX_POINTS];
  int m = 0;
  for (int i = 0; i < PointCount(s); ++i) {
    float c = ModelConcentration(s, i);
    if (HasModelPotential(c)) SetPoint(points[m++], std::log10(double(c)), s.potential[i]);
  }
  double correlation, varianceX, varianceY;
  int ok = LinearRegression(points, m, &s.slope, &s.e0, &correlation, &varianceX, &varianceY);
  if (ok) ok = RunQuality(s);
  return ok;
}

namespace {

// What the bisection of a bracket narrows on, and how it stops besides its
// width.  The search without a blank follows the sign of the residual sum
// and stops where it is within the tolerance of 0.  A blank's search
// follows the slope of the quality over the term, whose sign is that of
// the residual sum times the slope S (the quality's derivative is 2 S /
// ln 10 times the residual sum), and stops only where it is 0 exactly: the
// residual sum scales with the inverse of the concentrations, so a
// tolerance of its own stops a bisection among concentrations of 1e20 at
// its first step.
enum class Narrowing { kResidualSum, kQualitySlope };

double Indicator(const State& s, Narrowing narrowing) {
  return narrowing == Narrowing::kResidualSum ? s.residualSum : s.residualSum * s.slope;
}

// Bisection in the logarithm of the term between lo and hi, whose
// indicators differ in sign (signLow at lo); the state holds the
// regression at the last mid.
int Bisect(State& s, double lo, double hi, double signLow, Narrowing narrowing) {
  for (int step = 0; step < kMaxBisectionSteps; ++step) {
    double mid = std::sqrt(lo * hi);
    int result = RegressAt(s, mid);
    double signMid = Indicator(s, narrowing);
    if (narrowing == Narrowing::kResidualSum ? std::fabs(signMid) < kTolerance : signMid == 0)
      return result;
    if (std::fabs((hi - lo) / mid) < kTolerance) return result;
    if (signLow * signMid > 0) {
      lo = mid;
      signLow = signMid;
    } else {
      hi = mid;
    }
  }
  return 0;
}

// The search for a blank's term: a minimum of the quality, where its slope
// over the term turns from falling to rising.  First within the bracket of
// PrepareBlankBracket, then, where that holds none, within the brackets
// above it, each kBlankSearchStep times the last, up to kBlankSearchEnd
// times the top standard; the first that holds one is bisected.  Without
// one the search fails (a blank term of 0 would leave the blank out).
int BlankSearch(State& s) {
  double lo = s.searchLow, hi = s.searchHigh;
  if (!(std::isfinite(lo) && std::isfinite(hi) && lo > 0 && lo < hi)) return 0;
  if (!RegressAt(s, hi)) return 0;
  double slopeHigh = Indicator(s, Narrowing::kQualitySlope);
  if (!RegressAt(s, lo)) return 0;
  double slopeLow = Indicator(s, Narrowing::kQualitySlope);
  double top = BlankSearchEnd(s);
  auto holdsMinimum = [&] { return slopeLow < 0 && slopeHigh > 0; };
  while (!holdsMinimum() && hi < top) {
    lo = hi, slopeLow = slopeHigh;
    hi = std::min(hi * kBlankSearchStep, top);
    if (!RegressAt(s, hi)) return 0;
    slopeHigh = Indicator(s, Narrowing::kQualitySlope);
  }
  if (!holdsMinimum()) return 0;
  return Bisect(s, lo, hi, slopeLow, Narrowing::kQualitySlope);
}

}  // namespace

int ConcentrationSearch(State& s) noexcept {
  if (SearchesBlank(s)) return BlankSearch(s);
  double lo = s.searchLow, hi = s.searchHigh;
  // The bisection runs in the logarithm of the term: a bracket end at or
  // below 0 (a zero or negative concentration) or not finite never narrows.
  if (!(std::isfinite(lo) && std::isfinite(hi) && lo > 0 && hi > 0)) return 0;
  if (!RegressAt(s, hi)) return 0;
  double qualityHigh = s.quality, signHigh = s.residualSum;
  if (!RegressAt(s, lo)) return 0;
  double qualityLow = s.quality, signLow = s.residualSum;
  double threshold = 0.01 * s.n;

  if (signLow * signHigh > 0) {
    if (s.mode == kDirectCalibration) {
      if (qualityLow > qualityHigh) return 0;
      // No blank term at all may fit as well as the lowest one.
      return RegressAt(s, 0) && s.quality - qualityLow <= threshold;
    }
    for (int step = 0; step < kMaxNarrowingSteps; ++step) {
      hi /= 2;
      if (hi <= lo) break;
      RegressAt(s, hi);
      signHigh = s.residualSum;
      if (signLow * signHigh < 0) break;
      lo *= 2;
      if (hi <= lo) break;
      RegressAt(s, lo);
      signLow = s.residualSum;
      if (signLow * signHigh < 0) break;
    }
  }
  if (!(signLow * signHigh < 0)) return 0;
  return Bisect(s, lo, hi, signLow, Narrowing::kResidualSum);
}

int AveragedStart(State& s) noexcept {
  if (s.mode == kDirectCalibration) {
    s.cblank = 0;
    return RegressAt(s, 0);
  }
  int n = PointCount(s);
  if (n < 2) return 0;
  double quality[NERRITH_MAX_POINTS] = {};
  double term[NERRITH_MAX_POINTS] = {};
  float sum = 0.0f;
  bool succeeded = true;
  for (int k = 1; k < n && succeeded; ++k) {
    succeeded = TwoPointStart(s, k) && RegressAt(s, s.cblank);
    quality[k] = s.quality;
    term[k] = s.cblank;
    sum += ToSingle(term[k]);
  }
  term[0] = sum / float(n - 1);
  if (succeeded) {
    succeeded = RegressAt(s, term[0]);
    quality[0] = s.quality;
  }
  if (!succeeded) return 0;
  // The smallest quality wins, the earliest of equal ones (the mean first).
  double best = 1e37;
  for (int k = 0; k < n; ++k)
    if (quality[k] < best) {
      s.cblank = term[k];
      best = quality[k];
    }
  return RegressAt(s, s.cblank);
}

void DampStep(const float p[3], double dp[3]) noexcept {
  for (int j = 1; j < 3; ++j) {
    bool before = p[j] >= 0;
    bool after = double(p[j]) + dp[j] >= 0;
    if (before != after) dp[j] = -0.2 * double(p[j]);
  }
}

int GaussNewtonRefine(State& s, const RefinementObserver* observer) noexcept {
  int n = PointCount(s);
  // The parameters keep their single precision; the Jacobian, the residuals
  // and the solve for the step run in double.  With single-precision
  // matrices the step of a noisy calibration cannot fall below about 1e-6
  // next to the optimum, so the refinement ran out of solves there.
  float p[3] = {ToSingle(s.e0), ToSingle(s.slope), ToSingle(s.cblank)};
  double dpStore[3], jStore[NERRITH_MAX_POINTS * 3], rStore[NERRITH_MAX_POINTS];
  MatrixDouble dP, J, R;

  for (int solves = 1;; ++solves) {
    MatInit(J, jStore, n, 3, sizeof jStore);
    MatInit(R, rStore, n, 1, sizeof rStore);
    MatInit(dP, dpStore, 3, 1, sizeof dpStore);
    double e0 = p[0], slope = p[1], cb = p[2];
    double k = kLog10OfE * slope;
    double added = 0.0;
    for (int i = 0; i < n; ++i) {
      if (i > 0) added += s.volume[i];
      // A point without a model potential fails the refinement, whether the
      // rows' sums of the volumes or the quality evaluation's leave it out.
      double c = ModelConcentrationAt<double>(s, i, cb, added);
      if (!HasModelPotential(ToSingle(c)) || !PointUsable(s, i, cb)) return 0;
      double logC = std::log10(c);
      double row[3] = {1.0, logC, PotentialDerivative(s, i, k, cb, added)};
      MatSetRow(J, i, row);
      MatSet(R, i, 0, s.potential[i] - (e0 + slope * logC));
    }
    if (!HouseholderDecompose(J, R) || !BackSubstitute(J, R, dP)) return 0;
    DampStep(p, dpStore);
    // A step that leaves a point without a positive model concentration is
    // halved until it stays inside; a shortened step is no sign of
    // convergence.
    int halvings = 0;
    while (!EveryPointUsable(s, ToSingle(double(p[2]) + dpStore[2]))) {
      if (++halvings > kMaxStepHalvings) return 0;
      for (double& d : dpStore) d /= 2;
    }
    for (int j = 0; j < 3; ++j) p[j] = ToSingle(double(p[j]) + dpStore[j]);
    if (observer != nullptr) observer->stepped(observer->context, p);
    double sum = 0.0;
    for (int j = 0; j < 3; ++j) {
      double relative = p[j] != 0.0f ? dpStore[j] / p[j] : dpStore[j];
      sum += relative * relative;
    }
    if (halvings == 0 && std::sqrt(sum) < kTolerance) break;
    if (solves >= kMaxRefinementSolves) return 0;
  }
  // The step's halving kept every point usable; the result is written only
  // if so.
  if (!EveryPointUsable(s, p[2])) return 0;
  s.e0 = p[0];
  s.slope = p[1];
  s.cblank = p[2];
  RunQuality(s);
  return 1;
}

int Evaluate(State& s, const RefinementObserver* observer) noexcept {
  if (!ValidMode(s.mode)) return 0;
  if (PointCount(s) < 2) {
    if (s.mode == kDirectCalibration || s.mode == kStandardAddition) s.cblank = 0;
    return 0;
  }
  Prepare(s);
  int result;
  if (s.n == 2)
    result = TwoPointStart(s, 1);
  else if (s.mode == kDirectCalibration || s.mode == kStandardAddition)
    result = ConcentrationSearch(s);
  else
    result = RefinementStart(s) && GaussNewtonRefine(s, observer);
  if (s.n >= 3 && !result) result = AveragedStart(s);
  // A line of S and E0 through two points fits any data exactly: a result
  // of three or more points that keeps fewer in its regression and quality
  // sum fitted nothing.  The state stays as the last stage left it.
  if (s.n >= kFewestFittedPoints && result && KeptPoints(s) < kFewestFittedPoints) result = 0;
  // A blank standard has a model potential only at a positive blank term:
  // a result without one left the blank out of the fit and fitted nothing
  // of it.
  if (result && HasBlankStandard(s) && KeptPoints(s) < PointCount(s)) result = 0;
  return result;
}

bool HasBlankStandard(const State& s) noexcept {
  if (s.mode != kDirectCalibration) return false;
  for (int i = 0; i < PointCount(s); ++i)
    if (s.concentration[i] == 0.0f) return true;
  return false;
}

int KeptPoints(const State& s) noexcept {
  int kept = 0;
  for (int i = 0; i < PointCount(s); ++i) kept += HasModelPotential(ModelConcentration(s, i));
  return kept;
}

}  // namespace nerrith
