// The one way the engine turns a double into an int: NaN, an infinity or a
// value beyond the int range throws the engine text below (a const char*,
// which ends the evaluation as message 30000) instead of undefined
// behaviour.
#pragma once

#include <cmath>

#include "ostrilo_base/ostrilo_base.hpp"
#include "ostrilo_base/tolerant_compare.hpp"

namespace ostrilo {

inline constexpr const char* kNotAnInt =
    "Conversion to int: the value is not a number or lies beyond the int range";

// The integral value v (already rounded, floored, ...) as an int.
inline int CheckedInt(double v) {
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) throw kNotAnInt;  // also NaN
  return static_cast<int>(v);
}

// Truncation toward zero, nearest (halves away from zero, OstriloBase Round),
// floor and ceiling, each checked.
inline int TruncToInt(double x) { return CheckedInt(std::trunc(x)); }
inline int RoundToInt(double x) {
  CheckedInt(std::round(x));
  return ostrilo_base::RoundHalfAway(x);
}
inline int FloorToInt(double x) { return CheckedInt(std::floor(x)); }
inline int CeilToInt(double x) { return CheckedInt(std::ceil(x)); }

}  // namespace ostrilo
