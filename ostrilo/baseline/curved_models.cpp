#include "ostrilo/baseline/curved_models.hpp"

#include <cmath>

#include "ostrilo/core/tolerant.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

constexpr RefinementScheme kPolynomial{
    {2.0 / 3.0, 1.0 / 3.0, 0.0}, {1.0 / 6.0, 2.0 / 3.0, 1.0 / 6.0}, {0.0, 1.0 / 3.0, 2.0 / 3.0}, 5};

// The exponential triples are built from the middle weight 0.9 exactly as
// these expressions give them (not the nearest doubles of 1/20 or 1/60).
constexpr double kExpSide = (1.0 - 0.9) / 2.0;
constexpr double kExpCorner = (1.0 - 0.9) / 6.0;
constexpr double kExpMain = 1.0 - 0.3 - kExpCorner;
constexpr RefinementScheme kExponential{
    {kExpMain, 0.3, kExpCorner}, {kExpSide, 0.9, kExpSide}, {kExpCorner, 0.3, kExpMain}, 7};

void AddWeighted(Curve& out, const Curve& P, int q1, const Weights& w) {
  // q1: element number of the x of the window's first point.
  for (int c = 0; c < 2; ++c)
    out.AppendTo(w[0] * P[q1 + c] + w[1] * P[q1 + 2 + c] + w[2] * P[q1 + 4 + c]);
}

}  // namespace

const RefinementScheme* SchemeOf(int mode) {
  if (mode == 5) return &kPolynomial;
  if (mode == 3) return &kExponential;
  return nullptr;
}

Curve Subdivide(const Curve& P, const Weights& first, const Weights& middle, const Weights& last) {
  int points = P.Count() / 2;
  Curve out;
  if (points == 0) return out;
  out.Values().reserve(static_cast<size_t>(4 + 6 * ((points - 1) / 2)));
  out.AppendTo(P[1]);
  out.AppendTo(P[2]);
  for (int p = 1; p + 2 <= points; p += 2) {
    int q1 = 2 * p - 1;
    AddWeighted(out, P, q1, first);
    AddWeighted(out, P, q1, middle);
    AddWeighted(out, P, q1, last);
  }
  out.AppendTo(P[2 * points - 1]);
  out.AppendTo(P[2 * points]);
  return out;
}

bool CurvedBase0(double y2, double xm, double ym, int mode, int debug, Curve& out,
                 MessageList& messages, DebugList& lines) {
  if ((debug & kCurvedBase0Bit) != 0)
    lines.AddFormatted(L"CurvedBase0 In {y2,xm,ym,mode}: =%s", {y2, xm, ym, double(mode)});
  const RefinementScheme* scheme = SchemeOf(mode);
  if (scheme == nullptr) {
    messages.Add(kMsgCurvedBaseMode, {IntParameter(mode)});
    return false;
  }
  Curve curve{0.0, 0.0, xm, ym, 1.0, y2};
  for (int r = 0; r < scheme->refinements; ++r)
    curve = Subdivide(curve, scheme->first, scheme->middle, scheme->last);
  out = std::move(curve);
  return true;
}

void CurvedBase1(double x1, double x2, double y1, double y2, double s1, double s2, int mode,
                 int debug, Curve& out, MessageList& messages, DebugList& lines) {
  bool dbg = (debug & kCurvedBase1Bit) != 0;
  if (dbg)
    lines.AddFormatted(L"CurvedBase1 In {{x1,x2},{y1,y2},{s1,s2},mode}: %s",
                       {x1, x2, y1, y2, s1, s2, double(mode)});
  if (Equal(s1, s2)) {
    if (dbg) lines.Add(L"urvedBase1: Line not applicable. Slope1/2 identical.");
    return;
  }
  double dx = x2 - x1;
  double dy = y2 - y1;
  double t = (dy - s2 * dx) / (s1 - s2);
  double u = s1 * t;
  // The crossing must lie strictly between the points (one at the rear
  // point leaves no rear leg); one that is not a finite number lies nowhere.
  if (!std::isfinite(t) || !std::isfinite(u) || SmallerOrEqual(t, 0) || GreaterOrEqual(t, dx)) {
    // Reported as a trace only: the debug word never changes the messages.
    if (dbg)
      lines.AddFormatted(
          L"CurvedBase1: tangents do not cross between the points, "
          L"control points {0,0},{t,u},{dx,dy}: %s",
          {0.0, 0.0, t, u, dx, dy});
    return;
  }
  Curve relative;
  if (!CurvedBase0(dy, t / dx, u, mode, debug, relative, messages, lines)) return;
  for (int k = 1; k < relative.Count(); k += 2) {
    relative[k] = x1 + dx * relative[k];
    relative[k + 1] = y1 + relative[k + 1];
  }
  out = std::move(relative);
}

}  // namespace ostrilo
