#include "ostrilo/peaks/limit_check_neighbours.hpp"

#include <cmath>

#include "ostrilo/core/record_helpers.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/limit_check_support.hpp"
#include "ostrilo/peaks/substance_windows.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

using limit_check::At;
using limit_check::IsLocalMinimum;
using limit_check::Position;

// The window of the peak's substance; null when the name is not found.
const Substance* WindowOf(DebugList& debugLines, const SubstanceList& windows, const Result& p) {
  int k = GetSubsProp(debugLines, windows, p.substanceName);
  return k == -1 ? nullptr : &windows[k];
}

int Midpoint(int a, int b) { return Position((double(a) + double(b)) * 0.5); }

// The split point of A and B: the first local maximum of |d| from A's
// maximum on when the overlap reaches past a maximum, else the first local
// minimum of y strictly between the maxima; the midpoint of the maxima when
// there is none.
int SplitPoint(const Curve& y, const Curve& d, const Result& a, const Result& b, bool debug,
               DebugList& debugLines) {
  const int pa = Position(a.peakXCoarse), pb = Position(b.peakXCoarse);
  const int fB = Position(b.limitXFrontCoarse), rA = Position(a.limitXRearCoarse);
  if (fB < pa || rA > pb) {
    int x = Midpoint(pa, pb);
    for (int k = pa; k <= pb; ++k) {
      double here = std::fabs(At(d, k));
      if (Smaller(std::fabs(At(d, k - 1)), here) && Greater(here, std::fabs(At(d, k + 1)))) {
        x = k;
        break;
      }
    }
    if (debug) debugLines.AddFormatted(L"x-inflexion= %s", {double(x)});
    return x;
  }
  if (debug && fB < rA)
    debugLines.AddFormatted(L"Search lowest point, offset=: %s", {double(fB - 1)});
  int x = pb <= pa ? pa + 1 : Midpoint(pa, pb);
  for (int k = pa + 1; k < pb; ++k) {
    if (IsLocalMinimum(y, k)) {
      x = k;
      break;
    }
  }
  if (debug) debugLines.AddFormatted(L"x (lowest y)=%s", {double(x)});
  return x;
}

// Whether the curve dips below the chord from A's front foot to B's rear
// foot anywhere after A's maximum up to B's maximum.
bool CutsChord(const Curve& y, const Result& a, const Result& b) {
  const int lo = Position(a.limitXFrontCoarse), hi = Position(b.limitXRearCoarse);
  const double ya = At(y, lo), yb = At(y, hi);
  bool cut = false;
  for (int p = Position(a.peakXCoarse) + 1; p <= Position(b.peakXCoarse); ++p) {
    double chord = ya + (yb - ya) * (p - lo) / (hi - lo);
    if (Smaller(At(y, p), chord)) cut = true;
  }
  return cut;
}

// The height test of a split pair: the curve value at the split point
// itself against 5 % of the smaller of two heights measured from the
// chord's slope alone (without its start level), as stored evaluations
// were computed.
bool PassesHeightTest(const Curve& y, const Result& a, const Result& b, int x) {
  const double x1 = a.limitXFrontCoarse, x2 = b.limitXRearCoarse;
  const double y1 = At(y, Position(x1)), y2 = At(y, Position(x2));
  const double hA = a.peakYCoarse - (a.peakXCoarse - x1) * (y2 - y1) / (x2 - x1);
  const double hB = b.peakYCoarse - (b.peakXCoarse - x1) * (y2 - y1) / (x2 - x1);
  return Greater(At(y, x), Min(hA, hB) * 0.05);
}

// The fused-base decision for a split pair: same automatic type (1, 3 or
// 5) on both windows, no single-base flag, and B a fused ion of A or a
// curve that neither cuts the chord nor fails the height test.
bool IsFused(const Substance& wA, const Substance& wB, bool fusedIon, bool cut, bool high) {
  const int type = wA.baseLineType;
  if (type != 1 && type != 3 && type != 5) return false;
  if (wB.baseLineType != type) return false;
  if (wA.forceSingleBaseLine != 0 || wB.forceSingleBaseLine != 0) return false;
  return fusedIon || (!cut && high);
}

// Removes peak c (adds it to `removed`) when its maximum is not strictly
// between its feet; the facing modes of its neighbours become free.
void RemovalTest(PeakList& work, int c, bool debug, PositionList& removed, DebugList& debugLines) {
  Result& a = work[c];
  if (Smaller(a.limitXFrontCoarse, a.peakXCoarse) && Smaller(a.peakXCoarse, a.limitXRearCoarse))
    return;
  if (debug)
    debugLines.AddFormatted(L"CheckLimitPoints: Peak deleted: %s",
                            {a.limitXFrontCoarse, a.limitXRearCoarse});
  if (c > 1 && !ContainsInt(removed, c - 1)) work[c - 1].limitModeRear = 1;
  if (c < work.Count()) work[c + 1].limitModeFront = 1;
  removed.AppendTo(c);
}

}  // namespace

void CheckLimitPoints2(const Curve& y, const Curve& d, const PeakList& peaks,
                       const SubstanceList& windows, bool debug, PeakList& out,
                       DebugList& debugLines) {
  PeakList work(peaks);
  PositionList removed;
  const int count = work.Count();
  for (int c = 1; c < count; ++c) {
    Result& a = work[c];
    Result& b = work[c + 1];
    auto fusedIon = [&] {
      return IsFusedIon(debugLines, windows, a.substanceName, b.substanceName);
    };
    bool split = Greater(a.limitXRearCoarse - b.limitXFrontCoarse, 1) || fusedIon();
    if (split) {
      if (debug) debugLines.AddFormatted(L"Overlap= %s", {a.limitXRearCoarse, b.limitXFrontCoarse});
      const int x = SplitPoint(y, d, a, b, debug, debugLines);
      a.limitXRearCoarse = x;
      b.limitXFrontCoarse = x;
      const bool high = PassesHeightTest(y, a, b, x);
      const bool cut = CutsChord(y, a, b);
      if (debug && cut) debugLines.Add(L"CheckLimitPoints: basline cut, not fused");
      const Substance* wA = WindowOf(debugLines, windows, a);
      const Substance* wB = WindowOf(debugLines, windows, b);
      // A peak without a window is never fused.
      const bool fused = wA != nullptr && wB != nullptr && IsFused(*wA, *wB, fusedIon(), cut, high);
      a.limitModeRear = fused ? -2 : -1;
      b.limitModeFront = fused ? -2 : -1;
      if (debug && fused)
        debugLines.AddFormatted(L"Fused base found, peakno %s", {double(c), double(c + 1)});
    }
    RemovalTest(work, c, debug, removed, debugLines);
  }
  if (count > 1) RemovalTest(work, count, debug, removed, debugLines);
  out = WithoutPositions(work, removed);
}

}  // namespace ostrilo
