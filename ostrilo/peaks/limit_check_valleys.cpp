#include "ostrilo/peaks/limit_check_valleys.hpp"

#include <optional>

#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/limit_check_support.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

using limit_check::At;
using limit_check::IsLocalMaximum;
using limit_check::IsLocalMinimum;
using limit_check::Position;

// The new front foot when a valley lies between the peak and the foot.
std::optional<double> FrontBeyondValley(const Curve& y, int peak, double front) {
  int x = limit_check::Walk<false>(y, peak, front, -1);
  int v = limit_check::Walk<true>(y, x - 2, front, -1);
  while (v > front && GreaterOrEqual(At(y, v - 1), At(y, v)) &&
         Greater(At(y, v + 1) + At(y, v - 1) - 2 * At(y, v), 0))
    --v;
  if (v > front) return v + 2;
  return std::nullopt;
}

std::optional<double> RearBeyondValley(const Curve& y, int peak, double rear) {
  int x = limit_check::Walk<true>(y, peak, rear, +1);
  int v = limit_check::Walk<false>(y, x + 2, rear, +1);
  while (v < rear && SmallerOrEqual(At(y, v), At(y, v + 1)) &&
         Greater(At(y, v + 1) + At(y, v - 1) - 2 * At(y, v), 0))
    ++v;
  if (v < rear) return v - 2;
  return std::nullopt;
}

// The slope of y keeps its sign (exact comparison) from f to r, with f + 1
// <= r.
bool IsShoulder(const Curve& y, int f, int r) {
  if (y.IsPresent() && f >= 1 && f + 1 < r && r <= y.Count()) {
    // Every read lies on the curve (v[k - 1]: y[k]); each difference is
    // taken once for the slopes on both sides of its point.
    const double* v = y.Values().data();
    int before = Sign(v[f] - v[f - 1], -1);
    for (int k = f + 1; k < r; ++k) {
      const int after = Sign(v[k] - v[k - 1], -1);
      if (before != after) return false;
      before = after;
    }
    return true;
  }
  for (int k = f + 1;; ++k) {
    if (k >= r) return k == r;
    if (Sign(At(y, k) - At(y, k - 1), -1) != Sign(At(y, k + 1) - At(y, k), -1)) return false;
  }
}

// Front foot of a shoulder: the first local minimum of d left of the
// inflexion point and right of f, then back towards the inflexion point
// while the differences of d grow.  None when the walk stops at f.
std::optional<double> ShoulderFront(const Curve& d, int inflexion, int f) {
  int e = inflexion - 1;
  while (e > f && !IsLocalMinimum(d, e)) --e;
  if (e == f) return std::nullopt;
  int i = e + 1;
  while (i < inflexion && Smaller(At(d, i) - At(d, i - 1), At(d, i + 1) - At(d, i))) ++i;
  return i;
}

std::optional<double> ShoulderRear(const Curve& d, int inflexion, int r) {
  int e = inflexion + 1;
  while (e < r && !IsLocalMaximum(d, e)) ++e;
  if (e == r) return std::nullopt;
  int j = e - 1;
  while (j > inflexion && Smaller(At(d, j + 1) - At(d, j), At(d, j) - At(d, j - 1))) --j;
  return j;
}

void AddFootLine(DebugList& debugLines, const std::wstring& name, const wchar_t* side, double from,
                 double to) {
  WideString line(name);
  line += side;
  line += from;
  line += L", ";
  line += to;
  line += L"}";
  debugLines.Add(line.Str());
}

}  // namespace

void CheckLimitPoints1(const Curve& d, const Curve& y, const PeakList& peaks, bool debug,
                       PeakList& out, DebugList& debugLines) {
  PeakList work(peaks);
  PositionList removed;
  int count = work.Count();
  for (int m = 1; m <= count; ++m) {
    const Result& p = peaks[m];
    Result& r = work[m];
    const double front = p.limitXFrontCoarse;
    const double rear = p.limitXRearCoarse;
    const int peak = Position(p.peakXCoarse);

    if (std::optional<double> v = FrontBeyondValley(y, peak, front)) {
      r.limitXFrontCoarse = *v;
      if (debug) debugLines.AddFormatted(L"CheckLimitPoints: front limit changed to: %s", {*v});
    }
    if (std::optional<double> v = RearBeyondValley(y, peak, rear)) {
      r.limitXRearCoarse = *v;
      if (debug) debugLines.AddFormatted(L"CheckLimitPoints: rear limit changed to: %s", {*v});
    }

    const int f = Position(front), b = Position(rear);
    if (IsShoulder(y, f, b)) {
      if (debug) debugLines.AddFormatted(L"Shoulder seen at: %s", {double(b)});
      if (std::optional<double> foot = ShoulderFront(d, Position(p.inflexionXFrontCoarse), f)) {
        r.limitXFrontCoarse = *foot;
        if (debug)
          AddFootLine(debugLines, r.substanceName, L" foot left changed from/to: {", front, *foot);
      }
      if (std::optional<double> foot = ShoulderRear(d, Position(p.inflexionXRearCoarse), b)) {
        r.limitXRearCoarse = *foot;
        if (debug)
          AddFootLine(debugLines, r.substanceName, L" foot right changed from/to: {", rear, *foot);
      }
    }

    if (Smaller(r.limitXRearCoarse - r.limitXFrontCoarse, 5)) {
      removed.AppendTo(m);
      if (debug) debugLines.Add(L"Peak too narrow, eliminated: " + r.substanceName);
    }
  }
  out = WithoutPositions(work, removed);
}

}  // namespace ostrilo
