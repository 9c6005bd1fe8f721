/*
 * Builds the special base lines of a peak from the curve y and its derivative d. GetSpecBase reads
 * the substance window of the name (manual positions, slopes, Umid and Tol), keeps the positions
 * inside the filter range and hands them to GetFroRea. GetFroRea calls FindFroReaPoints, which
 * walks the feet and finds the peak (P, Q), then writes one four-number base per type. GetSpecBase
 * empties that base again when the peak lies outside it. GetCurvedBaseMan serves the manual curved
 * types: it fits levels and slopes at both positions and passes them to CurvedBase1.
 */
#include "ostrilo/baseline/special_bases.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrilo/baseline/curve_point.hpp"
#include "ostrilo/baseline/curved_models.hpp"
#include "ostrilo/baseline/local_minimum.hpp"
#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/quad_fit.hpp"
#include "ostrilo/peaks/substance_windows.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

double Fitted(const Curve& c, int centre, double x, MessageList& messages) {
  double v = 0.0;
  // FitQuadValue writes its result into v, which starts at 0; this wrapper only turns that output
  // parameter into a return value.
  FitQuadValue(centre, c, v, messages, x);
  return v;
}

// The first position of the largest value over first .. last (a later
// point wins only when greater to 15 digits).
int HighestPoint(const Curve& y, int first, int last) {
  // On ties the earlier point stays. For example, values 3, 5, 5 from first onwards give first +
  // 1.
  int best = first;
  for (int k = first + 1; k <= last; ++k)
    if (Greater(PointAt(y, k), PointAt(y, best))) best = k;
  return best;
}

// A manual value counts as set only when its flag is set and it is a
// number.
bool Set(int flag, double value) { return flag != 0 && std::isfinite(value); }

}  // namespace

void FindFroReaPoints(const int& HWFIL, const Curve& y, const Curve& d, int type, bool dbg,
                      double& xr1, double& xr2, double& P, double& Q, MessageList& messages,
                      DebugList& lines, double X1, double X2, double Umid, double Tol) {
  int n = y.Count();
  int m = n - HWFIL;
  auto Y = [&](double x) { return PointAt(y, x); };
  // Each automatic point walks down its slope: xr1 moves right while the next point is lower, and
  // xr2 moves left likewise. They stop at the first rise or at the filter limits.
  if (IsAutoSpecialType(type)) {
    while (std::trunc(xr1) < m && Greater(Y(xr1), Y(xr1 + 1))) xr1 += 1;
    while (std::trunc(xr2) > HWFIL && Greater(Y(xr2), Y(xr2 - 1))) xr2 -= 1;
  }
  if (dbg) lines.AddFormatted(L"Point right/left= %s", {xr1, xr2});
  // Points that meet or cross leave no maximum between them. The peak then becomes the shoulder
  // point where |d| is least.
  if (SmallerOrEqual(xr2, xr1)) {
    if (dbg) lines.Add(L"No max available, search inflexion point.");
    xr1 = RoundToInt(X1);
    xr2 = RoundToInt(X2);
    // Horizontal and linear front types start the slope search from the rear position, and all
    // other types start from the front position.
    int k = TruncToInt(
        type == base_type::kHorizontalFrontAuto || type == base_type::kLinearFrontAuto ? xr2 : xr1);
    auto slope = [&](int j) { return std::fabs(PointAt(d, j)); };
    if (k < m)
      while (k < m && Greater(slope(k), slope(k + 1))) ++k;
    if (k > HWFIL)
      while (k > HWFIL && Greater(slope(k), slope(k - 1))) --k;
    // A horizontal line needs the shoulder above the foot level. Setting k = 0 makes the test
    // below report that no foot was found.
    if (type == base_type::kHorizontalFrontAuto && GreaterOrEqual(Y(xr1), PointAt(y, k))) k = 0;
    if (type == base_type::kHorizontalRearAuto && SmallerOrEqual(PointAt(y, k), Y(xr2))) k = 0;
    if (k > m || k <= HWFIL) {
      // Zero points are the no-foot signal read by GetFroRea. P and Q keep the values the caller
      // passed.
      xr1 = xr2 = 0.0;
    } else {
      P = k;
      Q = PointAt(y, k);
    }
  } else {
    int top = HighestPoint(y, CeilToInt(xr1), FloorToInt(xr2));
    // Without a window Tol is infinite, so the finite test skips this search.
    if (!(SmallerOrEqual(Umid - Tol, top) && SmallerOrEqual(top, Umid + Tol)) &&
        std::isfinite(Umid - Tol) && std::isfinite(Umid + Tol)) {
      // The substance's window may reach past the curve: search the part
      // of it that lies on the curve.
      int first = std::max(1, Round(Umid - Tol - 1)), last = std::min(n, Round(Umid + Tol + 1));
      if (first <= last) {
        int W = HighestPoint(y, first, last);
        // W is kept only strictly inside the rounded window. For example, Umid = 50 and Tol = 3
        // search 46 .. 54 but accept 48 .. 52.
        if (Round(Umid - Tol) < W && W < Round(Umid + Tol)) top = W;
      }
    }
    // FitQuadTop sets the peak (P, Q) from the chosen top point.
    FitQuadTop(top, y, P, Q, messages);
  }
  if (dbg) lines.AddFormatted(L"left,right,xpeak,ypeak= %s", {xr1, xr2, P, Q});
}

void GetFroRea(const int& HWFIL, const Curve& y, const Curve& d, int type, bool slopeSet,
               bool manualMissing, int debug, double& xmax, double& ymax, Curve& base,
               MessageList& messages, DebugList& lines, double X1, double X2, double s1,
               double Umid, double Tol) {
  bool dbg = (debug & kFroReaBit) != 0;
  double xr1 = RoundToInt(X1), xr2 = RoundToInt(X2);
  double P = 0.0, Q = 0.0, yb = 0.0, s = 0.0;
  FindFroReaPoints(HWFIL, y, d, type, dbg, xr1, xr2, P, Q, messages, lines, X1, X2, Umid, Tol);
  // No foot found (the points are 0): the line ends at -1 or starts at 1,
  // so that the maximum lies outside it, for the manual types as well.
  bool front = IsFrontType(type);
  // Front types test xr1 and rear types test xr2.
  bool noFoot = Equal(front ? xr1 : xr2, 0);
  auto frontLevel = [&] { return Fitted(y, RoundToInt(xr1), xr1, messages); };
  auto rearLevel = [&] { return Fitted(y, RoundToInt(xr2), xr2, messages); };
  switch (type) {
    case 7:
    case 9:
      if (noFoot) {
        P = -1;
      } else {
        // Only the automatic horizontal front looks for a valley between the foot and the peak. It
        // widens the search when a manual position is missing.
        if (type == base_type::kHorizontalFrontAuto)
          xr1 = FindLocalMinimum(HWFIL, y, manualMissing, xr1, P);
        yb = frontLevel();
      }
      // The base is (x1, y1, x2, y2). Without a foot it is (0, 0, -1, 0), which ends before the
      // start, so the range test in GetSpecBase rejects it.
      base = Curve{xr1, yb, P, yb};
      break;
    case 8:
    case 10:
      if (noFoot) {
        P = 1;
      } else {
        if (type == base_type::kHorizontalRearAuto)
          xr2 = FindLocalMinimum(HWFIL, y, manualMissing, xr2, P);
        yb = rearLevel();
      }
      base = Curve{P, yb, xr2, yb};
      break;
    case 11:
    case 13:
      if (noFoot) {
        P = -1;
      } else {
        yb = frontLevel();
        s = slopeSet ? s1 : Fitted(d, CeilToInt(xr1), xr1, messages);
      }
      // For example, xr1 = 10, yb = 2, P = 20 and s = 0.1 give an end level of 3.
      base = Curve{xr1, yb, P, yb + (P - xr1) * s};
      break;
    case 12:
    case 14:
      if (noFoot) {
        P = 1;
      } else {
        yb = rearLevel();
        s = slopeSet ? s1 : Fitted(d, FloorToInt(xr2), xr2, messages);
      }
      base = Curve{P, yb + (P - xr2) * s, xr2, yb};
      break;
    default:
      break;
  }
  if (dbg) lines.AddFormatted(L"GetFroRea Out:{umax,y}= %s", {P, Q});
  xmax = P;
  ymax = Q;
}

void GetCurvedBaseMan(int type, Curve& base, const int& HWFIL, const Curve& y, const Curve& d,
                      const SubstanceList& windows, const std::wstring& name, int debug,
                      MessageList& messages, DebugList& lines, double x1, double x2, double& xmax,
                      double& ymax) {
  bool dbg = (debug & kGetCurvedBaseManBit) != 0;
  if (dbg) lines.AddFormatted(L"GetCurvedBaseMan In: {x1,x2,mode}= %s", {x1, x2, double(type)});
  // A result of -1 means no window of that name exists, so the fitted slopes are used.
  int k = GetSubsProp(lines, windows, name);
  const Substance* window = k != -1 ? &windows[k] : nullptr;
  int n = y.Count();
  // The fit centre stays within HWFIL + 2 .. n - HWFIL - 1, but the fit is still evaluated at x.
  // For example, n = 100, HWFIL = 5 and x = 98 fit around 94.
  auto centre = [&](double x) {
    int i = RoundToInt(x);
    if (i < HWFIL + 2) i = HWFIL + 2;
    if (i >= n - HWFIL) i = n - HWFIL - 1;
    return i;
  };
  int i1 = centre(x1), i2 = centre(x2);
  double s1 = window && Set(window->slope1Set, window->manualSlope1) ? window->manualSlope1
                                                                     : Fitted(d, i1, x1, messages);
  double s2 = window && Set(window->slope2Set, window->manualSlope2) ? window->manualSlope2
                                                                     : Fitted(d, i2, x2, messages);
  // The manual curved types are passed on to CurvedBase1 as the matching automatic modes.
  int mode = type == base_type::kExponentialManual  ? base_type::kExponential
             : type == base_type::kPolynomialManual ? base_type::kPolynomial
                                                    : type;
  double y1 = Fitted(y, i1, x1, messages), y2 = Fitted(y, i2, x2, messages);
  if (dbg)
    lines.AddFormatted(L"GetCurvedBaseMan next CurvedBase1: {x1,x2,y1,y2,s1,s2,mode}= %s",
                       {x1, x2, y1, y2, s1, s2, double(mode)});
  CurvedBase1(x1, x2, y1, y2, s1, s2, mode, debug, base, messages, lines);
  // The middle of the positions, kept on the curve.
  int middle = std::clamp(RoundToInt((x1 + x2) * 0.5), 1, n);
  xmax = middle;
  ymax = PointAt(y, middle);
  if (dbg) lines.AddFormatted(L"GetCurvedBaseMan Out: {peak}= %s", {xmax, ymax});
}

void GetSpecBase(int type, Curve& base, const int& HWFIL, const Curve& y, const Curve& d,
                 const SubstanceList& windows, const std::wstring& name, int debug,
                 MessageList& messages, DebugList& lines, double x1, double x2, double& xmax,
                 double& ymax) {
  bool dbg = (debug & kGetSpecBaseBit) != 0;
  if (dbg) lines.AddFormatted(L"GetSpecBase In: {x1,x2,BaseType}= %s", {x1, x2, double(type)});
  double X1 = x1, X2 = x2, s1 = 0.0, s2 = 0.0;
  bool slopeSet = false, manualMissing = false;
  // Without a window of the name the whole curve counts as its window.
  double Umid = 0.0, Tol = std::numeric_limits<double>::infinity();
  int k = GetSubsProp(lines, windows, name);
  if (k != -1) {
    const Substance& w = windows[k];
    Umid = w.Umid;
    Tol = w.Tol;
    X1 = w.manualStart;
    X2 = w.manualEnd;
    if (Set(w.slope1Set, w.manualSlope1)) {
      s1 = w.manualSlope1;
      slopeSet = true;
    }
    if (Set(w.slope2Set, w.manualSlope2)) s2 = w.manualSlope2;
    // One-sided manual types take only their own manual side. The other position stays automatic.
    if (type == base_type::kHorizontalFrontManual || type == base_type::kLinearFrontManual) X2 = x2;
    if (type == base_type::kHorizontalRearManual || type == base_type::kLinearRearManual) X1 = x1;
    // An unset manual position falls back to the automatic one. The missing flag then lets
    // FindLocalMinimum widen its search.
    if (!Set(w.startSet, w.manualStart)) {
      X1 = x1;
      manualMissing = true;
    }
    if (!Set(w.endSet, w.manualEnd)) {
      X2 = x2;
      manualMissing = true;
    }
  }
  // Both positions stay inside HWFIL .. n - HWFIL, also manual ones that
  // lie beyond the other end of the curve.
  int n = y.Count();
  // The tests use truncated values. For example, n = 100, HWFIL = 5 and X2 = 97.6 give 97 > 95, so
  // X2 becomes 95.
  if (std::trunc(X1) < HWFIL) X1 = HWFIL;
  if (std::trunc(X1) > n - HWFIL) X1 = n - HWFIL;
  if (std::trunc(X2) > n - HWFIL) X2 = n - HWFIL;
  if (std::trunc(X2) < HWFIL) X2 = HWFIL;
  if (dbg) lines.AddFormatted(L"{x1,x2,slope1,slope2}= %s", {X1, X2, s1, s2});
  // An unknown type returns with base, xmax and ymax untouched.
  if (!IsSpecialType(type)) {
    messages.Add(kMsgSpecialBaseType, {IntParameter(type)});
    return;
  }
  GetFroRea(HWFIL, y, d, type, slopeSet, manualMissing, debug, xmax, ymax, base, messages, lines,
            X1, X2, s1, Umid, Tol);
  if (dbg) lines.AddFormatted(L"GetSpecBase Out:: umax, y= %s", {xmax, ymax});
  // The base entries 1 and Count - 1 are x1 and x2 of the four-number base, so the peak must
  // satisfy x1 <= xmax <= x2.
  if (!(SmallerOrEqual(base[1], xmax) && SmallerOrEqual(xmax, base[base.Count() - 1]))) {
    messages.Add(kMsgPeakOutsideSpecialBase);
    xmax = ymax = 0.0;
    base = Curve();
  }
}

}  // namespace ostrilo
