// Point reads of the base-line constructions.  A curve's own index also
// counts negative numbers from its end; the constructions walk their feet
// by whole points, so a foot that runs off the front must fail as a range
// error instead of silently reading the other end of the curve.
#pragma once

#include "ostrilo/baseline/layer.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/int_conversion.hpp"

namespace ostrilo {

// c[j] for 1 <= j <= Count(); the container's range text otherwise.
inline double PointAt(const Curve& c, int j) {
  if (j < 1 || j > c.Count()) throw array_text::kNotOneBased;
  return c[j];
}

// c at the point that the position x names (x truncated, checked).
inline double PointAt(const Curve& c, double x) { return PointAt(c, TruncToInt(x)); }

}  // namespace ostrilo
