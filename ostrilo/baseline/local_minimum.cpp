#include "ostrilo/baseline/local_minimum.hpp"

#include "ostrilo/core/tolerant.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

bool IsLocalMinimum(const Curve& y, int j) {
  return Greater(y[j - 1], y[j]) && Smaller(y[j], y[j + 1]);
}

bool IsLocalMaximum(const Curve& y, int j) {
  return Smaller(y[j - 1], y[j]) && Greater(y[j], y[j + 1]);
}

}  // namespace

double FindLocalMinimum(const int& HWFIL, const Curve& y, bool widen, double xa, double xb) {
  int b = Round(Min(xa, xb));
  int e = Round(Max(xa, xb));
  // The first range is searched from the foot xa towards xb, so that the
  // minimum nearest to the foot wins: upwards from xa when it is the lower
  // end, downwards from xa when it is the upper end; the foot's own point
  // is searched, the point of xb (the peak) is not.  Searching a rear range
  // upwards from the peak would stop at the first dip after the maximum:
  // for a group of fused peaks the valley between them instead of the foot
  // of the last one.
  if (Round(xb) == e) {
    for (int j = b; j < e; ++j)
      if (IsLocalMinimum(y, j)) return j;
  } else {
    for (int j = e; j > b; --j)
      if (IsLocalMinimum(y, j)) return j;
  }
  if (!widen) return xa;
  int d = e - b;
  if (Round(xb) == e) {
    b = Round(b - 1.5 * d);
    e = e - 2;
  } else {
    e = Round(e + 1.5 * d);
    b = b + 2;
  }
  int n = y.Count();
  if (b < HWFIL) b = HWFIL;
  if (e > n - HWFIL) e = n - HWFIL;
  for (int j = b; j < e; ++j) {
    if (IsLocalMinimum(y, j)) return j;
    if (IsLocalMaximum(y, j)) return xa;
  }
  return xa;
}

}  // namespace ostrilo
