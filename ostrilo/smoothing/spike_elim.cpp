#include "ostrilo/smoothing/spike_elim.hpp"

#include <cmath>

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

// The scan over the values reached through `at` (one-based positions).
template <class At>
void Scan(At at, int n, const SpikeScan& scan, int debug, PositionList& spikes,
          DebugList& debugLines) {
  double w = scan.w;
  double B = scan.B;
  for (int i = scan.firstI; i <= n - 1; ++i) {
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
    if (plain && Smaller(lower, X) &&
        Smaller(L, upper) && Greater(off, c)) {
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
  }
}

}  // namespace

void ScanSingleSpikes(Curve& y, const SpikeScan& scan, int debug, PositionList& spikes,
                      DebugList& debugLines) {
  int n = y.Count();
  if (scan.firstI >= 3) {
    // Every position the scan reaches lies in 1 .. n: plain access.
    double* v = y.Values().data();
    Scan([v](int k) -> double& { return v[k - 1]; }, n, scan, debug, spikes, debugLines);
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
    SpikeThreshold threshold = highThreshold != 0 ? SpikeThreshold{0.18, kEps2}
                                                  : SpikeThreshold{0.06, kEps2 * 0.3};
    ScanSingleSpikes(y, {3, w, B, threshold, false, 2}, debug, spikes, debugLines);
  }
  result = std::move(y);
}

}  // namespace ostrilo
