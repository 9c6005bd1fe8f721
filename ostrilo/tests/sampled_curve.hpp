// A curve sampled from a function at the points 1 .. n.
#pragma once

#include <functional>

#include "ostrilo/core/engine_records.hpp"

namespace ostrilo::testing {

inline Curve Sampled(int n, const std::function<double(double)>& f) {
  Curve c;
  for (int i = 1; i <= n; ++i) c.AppendTo(f(i));
  return c;
}

}  // namespace ostrilo::testing
