#include "ostrilo/smoothing/spike_elim.hpp"

#include "ostrilo/core/quick_compare.hpp"

#include <cmath>

#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {
namespace {

const double kEps1 = 1.0 / 1e15;
const double kEps2 = 300.0 / 1e12;

}  // namespace

namespace {

// The scan over the values reached through `at` (one-based positions).
template <class At>
void Scan(At at, int n, const SpikeScan& scan, int debug, PositionList& spikes,
          DebugList& debugLines) {
  double w = scan.w;
  double B = scan.B;
  for (int i = scan.firstI; i <= n - 1; ++i) {
    double L = std::fabs(at(i) - at(i - 2));
    double W = std::fabs(at(i) - at(i - 1));
    double X = QuickMax(0.0, w + W - L);
    // The plain orderings first, evaluated together without a branch (on a
    // noisy curve each holds about every other point, unpredictably); the
    // tolerant comparisons decide the few triples that pass both.
    double lower = B + kEps1, upper = (w + kEps1) * 1.5;
    bool ordered = (i - 1 >= scan.firstCandidate) & (lower < X) & (L < upper);
    bool candidate = ordered && IsSmaller(lower, X, 15) && IsSmaller(L, upper, 15);
    if (candidate) {
      double mid = (at(i - 2) + at(i)) * 0.5;
      double c = std::fabs(mid) * scan.threshold.factor + scan.threshold.offset;
      bool falls = !scan.fallingOnly || at(i) < at(i - 2);
      if (falls && QuickIsGreater(std::fabs(at(i - 1) - mid), c, 15)) {
        at(i - 1) = (at(i) + at(i - 2)) * 0.5;
        // The excess of the next triple with the new value, not clamped.
        X = std::fabs(at(i) - at(i - 1)) + std::fabs(at(i + 1) - at(i)) -
            std::fabs(at(i + 1) - at(i - 1));
        W = std::fabs(at(i) - at(i - 1));
        spikes.AppendTo(i - 1);
        if (debug & 1) debugLines.AddFormatted(L"SpikeElim: spike at: %s", {double(i - 1)});
      }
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
