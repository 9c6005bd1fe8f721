// Five-point least-squares parabolas: the vertex of the parabola through the
// five points around a centre (fine inflexion points, fine maxima) and its
// value at a fractional position (curve values between points).
#pragma once

#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/peaks/layer.hpp"

namespace ostrilo {

// Coefficients of p(t) = a0 + a1 t + a2 t^2 fitted to c[n-2] .. c[n+2]
// (t = -2 .. 2); the centre is first clamped to 3 .. count - 2.
struct QuadCoefficients {
  int centre = 0;
  double a0 = 0.0;
  double a1 = 0.0;
  double a2 = 0.0;
};

// The fit around n; the curve must hold at least 5 points.
QuadCoefficients FitQuad(int n, const Curve& curve);

// Writes the vertex (x, y) of the parabola around n; the vertex is kept
// within two points of the (clamped) centre.  A window without curvature
// (a2 = 0) has its top at the centre.  Fewer than 5 points: message 20004,
// x and y unchanged.
void FitQuadTop(int n, const Curve& curve, double& x, double& y, MessageList& messages);

// Writes the parabola's value at the fractional position x.  Fewer than 5
// points: message 20005, y unchanged.
void FitQuadValue(int n, const Curve& curve, double& y, MessageList& messages, double x);

}  // namespace ostrilo
