// Fit of the electrode potential model E = E0 + S * log10(c) to up to 20
// measured points in five calibration modes.  The concentration of each
// point follows from the mode and one fitted concentration term: the blank
// concentration of a direct calibration, or the concentration of the sample
// in the addition and subtraction methods.
#pragma once

#include <cstdint>

namespace nerrith {

inline constexpr int NERRITH_MAX_POINTS = 20;

enum CalibrationMode : int32_t {
  kDirectCalibration = 0,    // "cal": standards of known concentration
  kStandardAddition = 1,     // "stdadd": standard added to a sample
  kSampleAddition = 2,       // "smpladd": sample added to a standard
  kStandardSubtraction = 3,  // "stdsub": added standard removes the ion
  kSampleSubtraction = 4,    // "smplsub": added sample removes the ion
};

struct State;
// The quality evaluation that the stages run after they change parameters.
using QualityRoutine = int (*)(State&);

// One evaluation: points narrowed to single precision, parameters in double.
// Trivially copyable; a zero-filled block is a valid empty state.
struct State {
  int32_t mode;
  uint16_t n;                           // points stored
  float sign;                           // -1 in the subtraction modes, +1 otherwise
  float potential[NERRITH_MAX_POINTS];  // mV
  float concentration[NERRITH_MAX_POINTS];
  float modelConcentration[NERRITH_MAX_POINTS];  // written by the quality evaluation
  float volume[NERRITH_MAX_POINTS];       // start volume, then the volume added before each point
  float addedVolume[NERRITH_MAX_POINTS];  // total volume added up to each point
  double searchLow, searchHigh;           // bracket of the concentration-term search
  double quality;                         // sum of squared potential residuals, mV^2
  double residualSum;                     // sum of residual / model concentration
  double slope;                           // mV per decade
  double e0;                              // mV
  double cblank;                          // the concentration term
  QualityRoutine qualityRoutine;
};

// Tolerance of the search and the refinement.
inline constexpr float kTolerance = 1e-6f;

// Model concentration of point i at the state's concentration term.
float ModelConcentration(const State& s, int i) noexcept;
// Whether a model concentration gives a model potential (positive, finite).
bool HasModelPotential(float concentration) noexcept;

// Quality and residual sum over the points with a model potential; stores
// their model concentrations.  Always 1.
int EvaluateQuality(State& s) noexcept;
// The points with a model potential at the state's parameters: those that
// take part in its regression and quality sum.
int KeptPoints(const State& s) noexcept;

// Whether a direct calibration has a blank standard (concentration 0),
// whose model potential comes from the blank term alone.
bool HasBlankStandard(const State& s) noexcept;

// A calibration of at least this many points is reported good only when
// its result keeps at least this many in its regression and quality sum.
inline constexpr int kFewestFittedPoints = 3;

// The stages of the evaluation; each returns 1 on success, 0 on failure.
int TwoPointStart(State& s, int k) noexcept;
int RegressAt(State& s, double cb) noexcept;
int ConcentrationSearch(State& s) noexcept;
int AveragedStart(State& s) noexcept;

// Sees each parameter vector (E0, S, cb) that the refinement steps to, for
// a caller that studies how the refinement travels.
struct RefinementObserver {
  void (*stepped)(void* context, const float p[3]);
  void* context;
};
// Gauss-Newton refinement of (E0, S, cb) from the state, at most 21 solves.
// The parameters are single precision; the Jacobian, the residuals and the
// solve for the step are double.  A step that would leave a point without a
// positive model concentration is halved until it does not; a point left
// without one all the same fails the refinement.
int GaussNewtonRefine(State& s, const RefinementObserver* observer = nullptr) noexcept;

// Keeps a Gauss-Newton step from changing the sign of the slope (element 1)
// or the concentration term (element 2): such an element of dp becomes
// -0.2 * p, shrinking the parameter to 0.8 of its value.
void DampStep(const float p[3], double dp[3]) noexcept;

// The whole evaluation: 1 when the fit succeeded, 0 when it failed (also for
// a mode outside 0 to 4, for fewer than 2 points, for a result of three
// or more points that keeps fewer than three, and for a direct calibration
// with a blank standard whose result leaves a point without a model
// potential).  With a blank standard (and no negative one) the search for
// the blank term seeks a minimum of the quality from far below the smallest
// positive standard up, first where single precision still tells that
// standard from the blank, and only among terms whose model concentrations
// are normal single-precision numbers; beside a negative standard the
// search fails as it does without a blank.  In the subtraction
// modes the refinement starts from the two-point start brought inside the
// range of terms that leaves every point a positive model concentration.
int Evaluate(State& s, const RefinementObserver* observer = nullptr) noexcept;

}  // namespace nerrith
