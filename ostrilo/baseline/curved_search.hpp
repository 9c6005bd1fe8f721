// The automatic curved base line of a peak (Exponential or Polynomial): the
// feet move until the slopes there suit the type, CurvedBase1 builds the
// curve between them, and the feet move again while the curve cuts the
// measured curve by more than 2 % of the peak's height.
#pragma once

#include <utility>
#include <vector>

#include "ostrilo/baseline/layer.hpp"
#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/messages.hpp"

namespace ostrilo {

// The x where the tangents at the points a and b cross (a and b name their
// points truncated); not finite when the slopes there are equal.
double TangentCrossing(const Curve& y, const Curve& d, double a, double b);
// The tangent at point a, y[a] + (x - a) d[a], at x.
double TangentValue(const Curve& y, const Curve& d, double a, double x);

// Adds to x1 and x2 the first candidate pair (front shift, rear shift)
// whose tangent crossing lies nearest the middle of the feet; a pair whose
// crossing is not finite never counts as nearer.
void ShiftFeet(const Curve& y, const Curve& d, const std::vector<std::pair<int, int>>& pairs,
               double& x1, double& x2);

// Writes the accepted curve (pairs x, y) of mode 3 or 5 between the feet
// x1 and x2 to `base`; y1 and y2 decide only whether an exponential base
// falls or rises.  A refusal leaves `base` as the caller passed it; five
// corrections without a cut-free curve leave it empty.
void GetCurvedBase(int mode, Curve& base, const int& HWFIL, const Curve& y, const Curve& d,
                   int debug, MessageList& messages, DebugList& debugLines, double x1, double x2,
                   double y1, double y2);

}  // namespace ostrilo
