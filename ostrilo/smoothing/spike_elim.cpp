#include "ostrilo/smoothing/spike_elim.hpp"

#include <cmath>

#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {
namespace {

const double kEps1 = 1.0 / 1e15;
const double kEps2 = 300.0 / 1e12;

}  // namespace

void ScanSingleSpikes(Curve& y, const SpikeScan& scan, int debug, PositionList& spikes,
                      DebugList& debugLines) {
  int n = y.Count();
  double w = scan.w;
  double B = scan.B;
  for (int i = scan.firstI; i <= n - 1; ++i) {
    double L = std::fabs(y[i] - y[i - 2]);
    double W = std::fabs(y[i] - y[i - 1]);
    double X = Max(0.0, w + W - L);
    bool candidate = i - 1 >= scan.firstCandidate && IsSmaller(B + kEps1, X, 15) &&
                     IsSmaller(L, (w + kEps1) * 1.5, 15);
    if (candidate) {
      double mid = (y[i - 2] + y[i]) * 0.5;
      double c = std::fabs(mid) * scan.threshold.factor + scan.threshold.offset;
      bool falls = !scan.fallingOnly || y[i] < y[i - 2];
      if (IsGreater(std::fabs(y[i - 1] - mid), c, 15) && falls) {
        y[i - 1] = (y[i] + y[i - 2]) * 0.5;
        // The excess of the next triple with the new value, not clamped.
        X = std::fabs(y[i] - y[i - 1]) + std::fabs(y[i + 1] - y[i]) -
            std::fabs(y[i + 1] - y[i - 1]);
        W = std::fabs(y[i] - y[i - 1]);
        spikes.AppendTo(i - 1);
        if (debug & 1) debugLines.AddFormatted(L"SpikeElim: spike at: %s", {double(i - 1)});
      }
    }
    w = W;
    B = X;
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
