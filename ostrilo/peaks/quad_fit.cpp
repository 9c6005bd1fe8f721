/*
 * Fits a parabola to five consecutive curve points using fixed weight vectors, then reads either
 * its vertex or its value at a position. FitQuad clamps the centre so the window stays on the
 * curve, and both readers first require five points.
 */
#include "ostrilo/peaks/quad_fit.hpp"

#include <cmath>

#include "ostrilo/core/tolerant.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

const Curve& A0Weights() {
  static const Curve w{-0.08571428571428572, 0.34285714285714286, 0.4857142857142857,
                       0.34285714285714286, -0.08571428571428572};
  return w;
}
const Curve& A1Weights() {
  // Gives the slope per point: the window 1, 2, 3, 4, 5 yields -0.2 - 0.2 + 0 + 0.4 + 1.0 = 1.
  static const Curve w{-0.2, -0.1, 0.0, 0.1, 0.2};
  return w;
}
const Curve& A2Weights() {
  static const Curve w{0.14285714285714285, -0.07142857142857142, -0.14285714285714285,
                       -0.07142857142857142, 0.14285714285714285};
  return w;
}

double ParabolaAt(const QuadCoefficients& q, double t) { return q.a0 + q.a1 * t + q.a2 * t * t; }

}  // namespace

QuadCoefficients FitQuad(int n, const Curve& curve) {
  int count = curve.Count();
  QuadCoefficients q;
  // With 10 points, n = 1 gives centre 3 (points 1 .. 5) and n = 10 gives centre 8.
  q.centre = n < 3 ? 3 : (n > count - 2 ? count - 2 : n);
  Curve window = curve.Internal_Take(q.centre - 2, q.centre + 2);
  q.a0 = A0Weights().DotProduct(window);
  q.a1 = A1Weights().DotProduct(window);
  q.a2 = A2Weights().DotProduct(window);
  return q;
}

void FitQuadTop(int n, const Curve& curve, double& x, double& y, MessageList& messages) {
  if (curve.Count() < 5) {
    messages.Add(kMsgFitTopTooFewPoints);
    return;
  }
  QuadCoefficients q = FitQuad(n, curve);
  // Without curvature the vertex formula has no finite answer; the window's
  // centre stands for the top then.
  double t = q.a2 == 0.0 ? 0.0 : q.a1 * -0.5 / q.a2;
  if (Greater(std::fabs(t), 2.0)) t = 2.0 * Sign(t, -1);
  x = q.centre + t;
  y = ParabolaAt(q, t);
}

void FitQuadValue(int n, const Curve& curve, double& y, MessageList& messages, double x) {
  if (curve.Count() < 5) {
    messages.Add(kMsgFitValueTooFewPoints);
    return;
  }
  QuadCoefficients q = FitQuad(n, curve);
  // t is not limited here, so positions far from the centre extrapolate the parabola.
  y = ParabolaAt(q, x - q.centre);
}

}  // namespace ostrilo
