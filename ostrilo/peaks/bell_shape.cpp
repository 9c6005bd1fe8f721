#include "ostrilo/peaks/bell_shape.hpp"

#include <cmath>

#include "ostrilo/core/messages.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/limit_check_support.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

using limit_check::At;
using limit_check::Position;

void AddWindowLine(DebugList& debugLines, const wchar_t* format, int k, int xpeak, int x1, int x2) {
  debugLines.AddFormatted(
      format, {1.0, double(xpeak), double(k), double(x1), double(x1) + xpeak - 1, double(x2)});
}

// The curve between x1 and x2 minus the straight line through its ends.
Curve Window(const Curve& y, int x1, int k) {
  Curve::Sequence c;
  c.reserve(static_cast<size_t>(k));
  if (y.IsPresent() && x1 >= 1 && k <= y.Count() - x1 + 1) {
    const double* from = y.Values().data() + (x1 - 1);
    c.assign(from, from + k);
  } else {
    for (int j = 1; j <= k; ++j) c.push_back(At(y, x1 + j - 1));  // throws where it leaves y
  }
  Curve::Sequence w;
  w.reserve(c.size());
  const double first = c.front(), last = c.back();
  for (int j = 1; j <= k; ++j) w.push_back(c[j - 1] - ((last - first) * (j - 1) / (k - 1) + first));
  return Curve(std::move(w));
}

}  // namespace

bool CheckBellShape(bool debug, const Curve& y, const PeakList& peaks, int m, int x1, int x2,
                    double& thr, int& xpeak, Curve& w, DebugList& debugLines) {
  const double peak = peaks[m].peakXCoarse;
  x1 = Position(x1);
  x2 = Position(x2);
  const int k = x2 - x1 + 1;
  if (k <= 1) {
    w = Curve();
    thr = 0.0;
    xpeak = Position(peak - x1 + 1);
    if (debug) {
      AddWindowLine(debugLines, L"peak {start,peak,end} before change window/orig = %s", k, xpeak,
                    x1, x2);
      AddWindowLine(debugLines, L"peak {start,peak,end} after change window/orig = %s", k, xpeak,
                    x1, x2);
    }
    return false;
  }
  w = Window(y, x1, k);
  int xp = Position(peak - x1 + 1);
  if (xp < 2) xp = 2;
  if (xp > k - 1) xp = k - 1;
  if (debug)
    AddWindowLine(debugLines, L"peak {start,peak,end} before change window/orig = %s", k, xp, x1,
                  x2);
  thr = Min(std::fabs(w[xp] - w[1]), std::fabs(w[xp] - w[k])) * 0.01;
  for (int it = 1; it < 50; ++it) {
    if (xp <= 1 || xp > k - 1) break;
    if (Greater(w[xp + 1], w[xp])) ++xp;
    if (Greater(w[xp - 1], w[xp])) --xp;
  }
  xpeak = xp;
  if (debug)
    AddWindowLine(debugLines, L"peak {start,peak,end} after change window/orig = %s", k, xp, x1,
                  x2);
  double mn = w[1];
  for (int i = 2; i <= k; ++i)
    if (Smaller(w[i], mn)) mn = w[i];
  return 2 <= xp && xp <= k - 2 && Smaller(std::fabs(mn), w[xp] * 0.5) &&
         SmallerOrEqual(w[1], w[xp - 1]) && SmallerOrEqual(w[xp - 1], w[xp]) &&
         GreaterOrEqual(w[xp], w[xp + 1]) && GreaterOrEqual(w[xp + 1], w[k]);
}

std::wstring WindowValueText(const Curve& w, int j) {
  if (j < 1 || j > w.Count()) return L"NA";
  return DoubleParameter(w[j]);
}

std::vector<std::wstring> NotBellShapedParameters(int x1, int x2, int xpeak, const Curve& w) {
  return {IntParameter(x1),          IntParameter(x1 + xpeak - 1),
          IntParameter(x2),          WindowValueText(w, xpeak - 1),
          WindowValueText(w, xpeak), WindowValueText(w, xpeak + 1)};
}

}  // namespace ostrilo
