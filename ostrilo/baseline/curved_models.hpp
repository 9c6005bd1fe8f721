// Curved base lines from two points and the slopes there: the two tangent
// lines cross at one point, and the triangle front point, crossing point,
// rear point is refined by repeated corner cutting into the points of the
// curve.  Base vectors hold points as pairs x, y.
#pragma once

#include <array>

#include "ostrilo/baseline/layer.hpp"
#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/messages.hpp"

namespace ostrilo {

using Weights = std::array<double, 3>;

// The corner cutting of a base-line model: three weight triples (each sums
// to 1) and the number of refinements.
struct RefinementScheme {
  Weights first, middle, last;
  int refinements;
};

// The scheme of mode 5 (Polynomial) or 3 (Exponential); null for any other.
const RefinementScheme* SchemeOf(int mode);

// One refinement: the first point, then for every window of three points
// (starting at points 1, 3, 5, ...) the three weighted points of the first,
// middle and last triple, then the last point.  N points give
// 2 + 3 * floor((N - 1) / 2) points.
Curve Subdivide(const Curve& P, const Weights& first, const Weights& middle, const Weights& last);

// The curve over the polygon (0, 0), (xm, ym), (1, y2) in the frame of the
// front point: 5 refinements for mode 5 (Polynomial), 7 for mode 3
// (Exponential).  Another mode adds message 20008 and answers false with
// `out` untouched.
bool CurvedBase0(double y2, double xm, double ym, int mode, int debug, Curve& out,
                 MessageList& messages, DebugList& debugLines);

// The curve from (x1, y1) with slope s1 to (x2, y2) with slope s2 (slopes
// per point), in curve coordinates, written to `out`.  Equal slopes, a
// crossing of the tangents not strictly between the points or a refused
// mode leave `out` untouched.
void CurvedBase1(double x1, double x2, double y1, double y2, double s1, double s2, int mode,
                 int debug, Curve& out, MessageList& messages, DebugList& debugLines);

}  // namespace ostrilo
