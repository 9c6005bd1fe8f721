#include "ostrilo/core/base_line_value.hpp"

#include "ostrilo/core/tolerant.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

int FindPointX(const Curve& base, double x) {
  if (!base.IsPresent()) return -1;
  int count = base.Count();
  for (int k = 1; k < count; k += 2)
    if (Equal(base[k], x)) return k;
  return -1;
}

double PointListValue(const Curve& base, double x) {
  int found = FindPointX(base, x);
  if (found > 0) return base[found + 1];
  int points = base.Count() / 2;
  // k: the last point before the first one beyond x (at least point 1).
  int k = 1;
  while (k < points && !(base[2 * (k + 1) - 1] > x)) ++k;
  if (k == points) {
    if (points < 2) return base[2];  // one point (or the first read throws)
    k = points - 1;                  // extend the last segment
  }
  double xk = base[2 * k - 1], yk = base[2 * k];
  double xn = base[2 * k + 1], yn = base[2 * k + 2];
  if (xk == xn) return x > xn ? yn : yk;  // the end point on the side of x
  double g = (yk - yn) / (xk - xn);
  return yk + g * (x - xk);
}

Curve BaseVectorOf(const BaseLine& line) {
  Curve base;
  base.Values().reserve(line.points.size() * 2);
  for (const TFunctionPoint& p : line.points) {
    base.AppendTo(p.x);
    base.AppendTo(p.y);
  }
  return base;
}

double BaseLineValue(const BaseLine& line, double x) { return PointListValue(BaseVectorOf(line), x); }

}  // namespace ostrilo
