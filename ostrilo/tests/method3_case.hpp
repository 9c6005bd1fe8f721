// The method-3 calls with sweep boundaries that the interface test and the
// benchmark of many boundaries share: a curve over -0.5 to 0.5 V,
// pre-smoothing 10 and, for DoEval, one substance (zinc in the window
// -0.4 to 0 V, base-line type 15).  Needs nothing of the test framework.
#pragma once

#include <vector>

#include "ostrilo/interface/ostrilo.hpp"

namespace ostrilo::testing::method3_case {

inline constexpr int kMethod = 3;
inline constexpr double kStart = -0.5, kEnd = 0.5;  // V
inline constexpr int kPreSmooth = 10;

// The axis step of a curve of n points.
inline double Step(int n) { return (kEnd - kStart) / (n - 1); }

// The sweep boundaries' array, null when there are none.
inline const double* Boundaries(const std::vector<double>& y2) {
  return y2.empty() ? nullptr : y2.data();
}

// DoEval of the case on `y` with the sweep boundaries `y2` (axis distances
// from the start).
inline DoEvalResult* EvalZinc(const std::vector<double>& y, const std::vector<double>& y2,
                              int debug) {
  wchar_t name[] = L"Zn";
  TSubstance zn{};
  zn.name = name;
  zn.Umid = -0.2;  // the window's start and end
  zn.Tol = 0.2;
  zn.baseLineType = 15;
  return DoEval(kMethod, y.data(), static_cast<int>(y.size()), kStart, kEnd, &zn, 1, Boundaries(y2),
                static_cast<int>(y2.size()), kPreSmooth, 0, debug);
}

// DoSmooth of the case on `y` with the sweep boundaries `y2`.
inline DoSmoothResult* Smooth(const std::vector<double>& y, const std::vector<double>& y2,
                              int debug) {
  const int n = static_cast<int>(y.size());
  return DoSmooth(kMethod, y.data(), n, Step(n), Boundaries(y2), static_cast<int>(y2.size()),
                  kPreSmooth, debug);
}

}  // namespace ostrilo::testing::method3_case
