#include "ostrilo/peaks/bell_shape.hpp"

#include <cmath>
#include <cstring>

#include "ostrilo/core/messages.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/limit_check_support.hpp"
#include "ostrilo/peaks/peak_maximum.hpp"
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
// Every value is computed on its own (no running sums), so the loop over
// a window on the curve runs in vector lanes with the same operations.
Curve Window(const Curve& y, int x1, int k) {
  Curve::Sequence w(static_cast<size_t>(k));
  if (y.IsPresent() && x1 >= 1 && k <= y.Count() - x1 + 1) {
    const double* c = y.Values().data() + (x1 - 1);
    const double first = c[0], last = c[k - 1];
    double* out = w.data();
    int j = 1;
    // Two values side by side, each with the operations of the plain loop.
    for (; j + 1 <= k; j += 2) {
      const Lanes2 steps{double(j - 1), double(j)};
      Lanes2 values;
      std::memcpy(&values, c + (j - 1), sizeof values);
      const Lanes2 result = values - ((last - first) * steps / double(k - 1) + first);
      std::memcpy(out + (j - 1), &result, sizeof result);
    }
    for (; j <= k; ++j) out[j - 1] = c[j - 1] - ((last - first) * (j - 1) / (k - 1) + first);
    return Curve(std::move(w));
  }
  Curve::Sequence c;
  c.reserve(static_cast<size_t>(k));
  for (int j = 1; j <= k; ++j) c.push_back(At(y, x1 + j - 1));  // throws where it leaves y
  const double first = c.front(), last = c.back();
  for (int j = 1; j <= k; ++j)
    w[static_cast<size_t>(j - 1)] = c[j - 1] - ((last - first) * (j - 1) / (k - 1) + first);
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
  // The running minimum from w[1], replaced only by a tolerantly smaller
  // value: the value at MinPosition.
  const double mn = w[MinPosition(w)];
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
