#include "ostrilo/smoothing/spike_elim.hpp"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {
namespace {

const double kEps1 = 1.0 / 1e15;
const double kEps2 = 300.0 / 1e12;

}  // namespace

namespace {

// Max(0, v) of OstriloBase, which is v where 0 < v and 0 otherwise (NaN and
// -0 included), without a branch: on a noisy curve the sign of v changes
// unpredictably from point to point.  maxsd(v, 0) answers v > 0 ? v : 0.
inline double PositivePart(double v) {
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(v), _mm_setzero_pd()));
#else
  return ostrilo_base::Larger(0.0, v);
#endif
}

// One step of the scan (i: the triple i - 2, i - 1, i) with the running
// w and B; answers whether it replaced the middle value.
template <class At>
bool Step(At at, int i, double& w, double& B, const SpikeScan& scan, int debug,
          PositionList& spikes, DebugList& debugLines) {
  double L = std::fabs(at(i) - at(i - 2));
  double W = std::fabs(at(i) - at(i - 1));
  double X = PositivePart(w + W - L);
  // A candidate triple (its excess grows and its outer distance stays
  // small) is a spike when its middle value lies off the mean of its
  // neighbours by more than the threshold (and, for a scan of falling
  // curves only, the curve falls across it).
  double before = at(i - 2), middle = at(i - 1), after = at(i);
  double lower = B + kEps1, upper = (w + kEps1) * 1.5;
  double mid = (before + after) * 0.5;
  double c = std::fabs(mid) * scan.threshold.factor + scan.threshold.offset;
  double off = std::fabs(middle - mid);
  bool falls = !scan.fallingOnly | (after < before);
  // Each tolerant comparison holds only where the plain one does.  The
  // plain ones are computed for every triple and combined without
  // branches (on a noisy curve each holds about every other point,
  // unpredictably); the one branch is taken only at a spike, where the
  // tolerant comparisons decide.
  bool plain = (i - 1 >= scan.firstCandidate) & (lower < X) & (L < upper) & falls & (off > c);
  bool spike = plain && Smaller(lower, X) && Smaller(L, upper) && Greater(off, c);
  if (spike) {
    at(i - 1) = (at(i) + at(i - 2)) * 0.5;
    // The excess of the next triple with the new value, not clamped.
    X = std::fabs(at(i) - at(i - 1)) + std::fabs(at(i + 1) - at(i)) -
        std::fabs(at(i + 1) - at(i - 1));
    W = std::fabs(at(i) - at(i - 1));
    spikes.AppendTo(i - 1);
    if (debug & kSpikeElimBit) debugLines.AddFormatted(L"SpikeElim: spike at: %s", {double(i - 1)});
  }
  w = W;
  B = X;
  return spike;
}

// The scan over the values reached through `at` (one-based positions).
template <class At>
void Scan(At at, int n, const SpikeScan& scan, int debug, PositionList& spikes,
          DebugList& debugLines) {
  double w = scan.w;
  double B = scan.B;
  for (int i = scan.firstI; i <= n - 1; ++i) Step(at, i, w, B, scan, debug, spikes, debugLines);
}

// Two doubles side by side (one SSE2 register).
typedef double Lanes __attribute__((vector_size(2 * sizeof(double))));
typedef long long Mask __attribute__((vector_size(2 * sizeof(long long))));

inline Lanes Load(const double* from) {
  Lanes l;
  std::memcpy(&l, from, sizeof l);
  return l;
}

inline Lanes Abs(Lanes v) { return (Lanes)((Mask)v & (Mask{} + 0x7fffffffffffffffLL)); }

// Whether none of the steps i .. i + 7 has a candidate, taken where the
// running w and B of every step are those of an undisturbed scan.  A
// candidate's middle value lies off the mean of its neighbours by more than
// the threshold (one of the plain tests of Step, computed with the same IEEE
// operations); where no middle value does, no step is a candidate, whatever
// the other tests say.  Two steps side by side.  v: the values from
// position 1; needs i + 7 <= n - 1 and i - 1 >= firstCandidate.
inline bool NoCandidates(const double* v, int i, const SpikeScan& scan) {
  Mask any{};
  for (int pair = 0; pair < 4; ++pair) {
    const double* p = v + (i - 1 + 2 * pair);  // p[k]: position i + 2 pair + k
    Lanes before = Load(p - 2), middle = Load(p - 1), after = Load(p);
    Lanes mid = (before + after) * 0.5;
    Lanes c = Abs(mid) * scan.threshold.factor + scan.threshold.offset;
    any |= Abs(middle - mid) > c;
  }
  return (any[0] | any[1]) == 0;
}

// Scan over plain values (every position it reaches lies in 1 .. n).  Most
// stretches of a curve hold no candidate at all: eight steps at a time are
// tested and passed over when none has one.  That holds only
// while the running w and B are those of an undisturbed scan; the steps
// right at the start and right after a replacement are taken one by one.
void ScanPlain(double* v, int n, const SpikeScan& scan, int debug, PositionList& spikes,
               DebugList& debugLines) {
  auto at = [v](int k) -> double& { return v[k - 1]; };
  double w = scan.w;
  double B = scan.B;
  bool undisturbed = false;  // w and B are those of an undisturbed scan
  for (int i = scan.firstI; i <= n - 1;) {
    if (undisturbed && i >= 4 && i + 7 <= n - 1 && i - 1 >= scan.firstCandidate &&
        NoCandidates(v, i, scan)) {
      i += 8;
      continue;
    }
    if (undisturbed) {
      // The running values as the step before i left them.
      w = std::fabs(at(i - 1) - at(i - 2));
      B = PositivePart(std::fabs(at(i - 2) - at(i - 3)) + std::fabs(at(i - 1) - at(i - 2)) -
                       std::fabs(at(i - 1) - at(i - 3)));
    }
    undisturbed = !Step(at, i, w, B, scan, debug, spikes, debugLines);
    ++i;
  }
}

}  // namespace

void ScanSingleSpikes(Curve& y, const SpikeScan& scan, int debug, PositionList& spikes,
                      DebugList& debugLines) {
  int n = y.Count();
  if (scan.firstI >= 3) {
    // Every position the scan reaches lies in 1 .. n: plain access.
    ScanPlain(y.Values().data(), n, scan, debug, spikes, debugLines);
  } else {
    Scan([&y](int k) -> double& { return y[k]; }, n, scan, debug, spikes, debugLines);
  }
}

void SpikeElim(const Curve& x, int highThreshold, int debug, PositionList& spikes,
               DebugList& debugLines, Curve& result) {
  spikes = PositionList();
  Curve y = x;
  double w = std::fabs(y[2] - y[1]);
  double B = std::fabs(y[2] - y[1]) + std::fabs(y[3] - y[2]) - std::fabs(y[3] - y[1]);
  if (y.Count() >= 4) {
    SpikeThreshold threshold =
        highThreshold != 0 ? SpikeThreshold{0.18, kEps2} : SpikeThreshold{0.06, kEps2 * 0.3};
    ScanSingleSpikes(y, {3, w, B, threshold, false, 2}, debug, spikes, debugLines);
  }
  result = std::move(y);
}

}  // namespace ostrilo
