#include "ostrilo/smoothing/preprocess.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ostrilo/core/hand_over.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/smoothing/smooth.hpp"
#include "ostrilo/smoothing/spike_elim.hpp"
#include "ostrilo/smoothing/spike_elim_cpvs.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {
namespace {

// The boundary positions floor(y2[i] / ustep) that lie on the curve
// (1 .. n), then n; a first boundary at position 10 or less is dropped.
// Boundaries that are not finite positions on the curve are ignored: they
// would otherwise index before the start or beyond the end.  A boundary
// below the last one kept is skipped and counted in `skipped`, so that the
// pieces follow each other along the curve: boundaries out of order would
// make long pieces that overlap, and each piece's range would be despiked
// and its spikes listed again.  Ascending boundaries (equal ones included)
// are all kept.
std::vector<int> BoundaryPositions(const Curve& y2, double ustep, int n, int& skipped) {
  std::vector<int> positions;
  for (double value : y2.Values()) {
    double q = std::floor(value / ustep);
    if (std::isfinite(q) && q >= 1 && q <= n) positions.push_back(static_cast<int>(q));
  }
  positions.push_back(n);
  if (positions.front() <= 10) positions.erase(positions.begin());
  std::vector<int> ordered;
  ordered.reserve(positions.size());
  for (int p : positions) {
    if (ordered.empty() || p >= ordered.back())
      ordered.push_back(p);
    else
      ++skipped;
  }
  return ordered;
}

struct Pieces {
  std::vector<int> starts{1};
  std::vector<int> ends;
};

// Splits the curve: after each boundary the top of the first rise above mid
// level in the first half of the interval starts a piece, and the foot of
// that rise ends the piece before.  Short intervals (2 points or less) make
// the boundary both a piece end and the next start.
Pieces SplitAtBoundaries(const Curve& data, const std::vector<int>& p) {
  Pieces pieces;
  for (size_t k = 0; k + 1 < p.size(); ++k) {
    int from = p[k];
    int length = p[k + 1] - p[k];
    if (length <= 2) {
      pieces.starts.push_back(from);
      pieces.ends.push_back(from);
      continue;
    }
    Curve seg = data.Internal_Take(from, from + length / 2);
    double level = (seg.Max() + seg.Min()) * 0.5;
    int last = from + seg.Count() - 1;
    int j = from;
    while (j < last && !(data[j] > level && data[j + 1] - data[j] <= 0)) ++j;
    int previousStart = pieces.starts.back();
    int m = j - 1;
    while (m > previousStart && !(data[m + 1] - data[m] <= 0)) --m;
    pieces.starts.push_back(j);
    pieces.ends.push_back(m);
  }
  pieces.ends.push_back(data.Count());
  return pieces;
}

// Despikes and pre-smooths the piece start .. end of the input into pData.
void TreatPiece(const COstrilo& eval, int debug, int preSmooth, const Curve& curve, int start,
                int end, Curve& pData, PositionList& spikes, DebugList& debugLines) {
  if (debug > 0)
    debugLines.AddFormatted(L"piecewise SpikeElim between positions: (start,end) = (%s,%s)",
                            {double(start), double(end)});
  PositionList found = PositionList::Absent();
  Curve corrected = Curve::Absent();
  SpikeElimCPVS(found, debugLines, curve.Internal_Take(start, end), debug, corrected);
  for (int s : found.Values()) {
    int g = s + start - 1;
    spikes.AppendTo(g);
    pData[g] = corrected[s];
    if (debug > 0)
      debugLines.AddFormatted(
          L"Spike in pData at: %s, (in the actual stripping/plating range at: %s)",
          {double(g), double(s)});
  }
  // Half width: at most half the piece without its first point.  Computed
  // in int: the piece length is not cut to 16 bits.
  int half = end - start - 1 >= 0 ? (end - start - 1) / 2 : -1;
  int h = std::min(Low16(preSmooth), half);
  if (h < 2) return;
  Curve sub = pData.Internal_Take(start + 1, end);
  sub.PadRight(h, pData[end]);
  Curve smoothed = Curve::Absent();
  PreSmoothCPVS(h, eval, sub, smoothed);
  smoothed.Drop(-h);
  pData.Assign(start + 1, smoothed);
}

}  // namespace

void Preprocess(COstrilo& eval, int debug, int spikeSwitch, int preSmooth, int passes,
                const Curve& curve, Curve& result, Curve& derivative, PositionList& spikes,
                MessageList& messages, DebugList& debugLines, double ustep) {
  // The working curve starts as the input itself; it is copied only where a
  // step needs it as a curve of its own (no step has run before it).
  Curve working = Curve::Absent();
  auto current = [&]() -> const Curve& { return working.IsPresent() ? working : curve; };
  Curve step = Curve::Absent();
  if (spikeSwitch != 0) {
    if (debug > 0) debugLines.Add(L"Next: SpikeElim");
    SpikeElim(current(), 1, debug, spikes, debugLines, step);
    if (debug > 0 && spikes.IsPresent()) {
      debugLines.Add(L"Spikes:");
      for (int s : spikes.Values()) debugLines.AddFormatted(L"Spike at: %s", {double(s)});
    }
  }
  int d = Low16(preSmooth);
  if (d > 0) {
    if (debug > 0) debugLines.Add(L"Next: PreSmooth");
    if (step.IsPresent()) SwapInFreeOut(working, step, curve);
    PreSmooth(d, eval, current(), step);
  }
  for (int k = Low16(passes); k > 0; --k) {
    if (debug > 0) debugLines.Add(L"Next: Smooth");
    SwapInFreeOut(working, step, curve);
    Smooth(eval, working, debug, step, derivative, messages, debugLines, ustep);
  }
  AssignInFreeOut(result, step, current());
}

void PreprocessCPVS(COstrilo& eval, int debug, int preSmooth, const Curve& curve, const Curve& y2,
                    Curve& result, PositionList& spikes, MessageList& messages,
                    DebugList& debugLines, double ustep) {
  Curve pData = curve;
  spikes = PositionList::Absent();
  if (Low16(preSmooth) > 0) {
    if (debug > 0) debugLines.Add(L"Next: PreSmooth");
    int skipped = 0;
    std::vector<int> positions = BoundaryPositions(y2, ustep, pData.Count(), skipped);
    if (debug > 0 && skipped > 0)
      debugLines.AddFormatted(L"Sweep boundaries out of order skipped: %s", {double(skipped)});
    Pieces pieces = SplitAtBoundaries(pData, positions);
    for (size_t i = 0; i < pieces.starts.size(); ++i) {
      if (!spikes.IsPresent()) spikes = PositionList();
      int start = pieces.starts[i], end = pieces.ends[i];
      // A rise that starts at a repeated boundary (or at the curve's first
      // point) leaves no piece before it.
      if (end < start) continue;
      TreatPiece(eval, debug, preSmooth, curve, start, end, pData, spikes, debugLines);
    }
  }
  double range = pData.Max() - pData.Min();
  result = std::move(pData);
  if (Smaller(range, 1.0 / 1e7)) messages.Add(kMsgFlatCurve);
}

}  // namespace ostrilo
