#include "ostrilo/baseline/tangent.hpp"

#include <cmath>

#include "ostrilo/baseline/curve_point.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

// p(x) = c0 + c1 x + c2 x^2 through the points j - 1, j, j + 1.
struct Parabola {
  double c0 = 0.0, c1 = 0.0, c2 = 0.0;
  double At(double x) const { return 0.0 + c0 * 1.0 + c1 * x + c2 * (x * x); }
};

Parabola ParabolaAt(const Curve& y, int j) {
  Parabola p;
  double ym = PointAt(y, j - 1), y0 = PointAt(y, j), yp = PointAt(y, j + 1);
  p.c2 = 0.5 * (ym + yp) - y0;
  p.c1 = (y0 - ym) - (2.0 * j - 1.0) * p.c2;
  p.c0 = y0 - (j * p.c2 + p.c1) * j;
  return p;
}

// c * (p(x) - v), written out as the product terms.
double TouchDiscriminant(const Parabola& p, double x, double v) {
  return p.c2 * p.c1 * x + p.c2 * p.c0 + p.c2 * p.c2 * x * x - p.c2 * v;
}

bool AllFinite(double a, double b, double c, double d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

double SecondDifference(const Curve& y, int j) {
  return PointAt(y, j + 1) - 2.0 * PointAt(y, j) + PointAt(y, j - 1);
}

}  // namespace

void FitTan(const Curve& y, const int& HWFIL, int ia, int ie, int moda, int mode, int debug,
            double& x1, double& y1, double& x2, double& y2, MessageList& messages,
            DebugList& lines) {
  bool dbg = (debug & kFitTanBit) != 0;
  int n = y.Count();
  if (dbg) lines.AddFormatted(L"FitTan In:{ia,ie,moda,mode}=%s", {double(ia), double(ie), double(moda), double(mode)});
  double rx1 = 0.0, ry1 = 0.0, rx2 = 0.0, ry2 = 0.0;
  auto chord = [&] {
    rx1 = ia;
    ry1 = PointAt(y, ia);
    rx2 = ie;
    ry2 = PointAt(y, ie);
  };
  // A foot moves only while the feet stay two points apart, so that the
  // chord slope never divides by zero.
  for (int pass = 0; pass < 5; ++pass) {
    if (moda > 0 && ie - ia >= 2) {
      double step = (PointAt(y, ie) - PointAt(y, ia)) / (ie - ia);
      if (Smaller(PointAt(y, ia + 1), PointAt(y, ia) + step)) ++ia;
    }
    if (mode > 0 && ie - ia >= 2) {
      double step = (PointAt(y, ie) - PointAt(y, ia)) / (ie - ia);
      if (Smaller(PointAt(y, ie - 1), PointAt(y, ie) - step)) --ie;
    }
    if (dbg) lines.AddFormatted(L"FitTan: changed {ia,ie}=%s", {double(ia), double(ie)});
  }
  Parabola pa = ParabolaAt(y, ia);
  Parabola pe = ParabolaAt(y, ie);
  if (dbg)
    lines.AddFormatted(L"Poly {c0,c1,c2} a/e=%s", {pa.c0, pa.c1, pa.c2, pe.c0, pe.c1, pe.c2});
  int mod1 = moda, mod2 = mode;
  if (Smaller(pa.c2, 0, kExactDigits)) {
    mod1 = -std::abs(moda);
    if (dbg) lines.AddFormatted(L"mod1 changed to: %s", {double(mod1)});
  }
  if (Smaller(pe.c2, 0, kExactDigits)) {
    mod2 = -std::abs(mode);
    if (dbg) lines.AddFormatted(L"mod2 changed to: %s", {double(mod2)});
  }
  auto noSolution = [&] {
    chord();
    if (dbg) lines.Add(L"Diskriminante < 0");
  };
  if (mod1 == 0 || mod2 == 0) {
    messages.Add(kMsgFitTanMode);
  } else if (ia >= ie) {
    // Feet that open no range have no tangent: the chord (a single point
    // when they meet).
    chord();
  } else if (mod1 > 0 && mod2 > 0) {
    double A = (pe.c2 - pa.c2) * pa.c2;
    double B = pa.c2 * (pe.c1 - pa.c1);
    double C = pe.c2 * (pe.c0 - pa.c0) - 0.25 * (pa.c1 - pe.c1) * (pa.c1 - pe.c1);
    double disc = B * B - 4.0 * A * C;
    // Without rear curvature (or without A and B) there is no common
    // tangent to solve for.
    if (Smaller(disc, 0, kExactDigits) || pe.c2 == 0.0 || (A == 0.0 && B == 0.0)) {
      noSolution();
    } else {
      rx1 = Equal(A, 0, kExactDigits) ? -C / B : (-B - std::sqrt(disc)) * 0.5 / A;
      rx2 = (pa.c2 * rx1 + 0.5 * (pa.c1 - pe.c1)) / pe.c2;
      ry1 = pa.At(rx1);
      ry2 = pe.At(rx2);
    }
  } else if (mod1 > 0 && mod2 < 0) {
    double D = TouchDiscriminant(pa, ie, PointAt(y, ie));
    if (Equal(pa.c2, 0, kExactDigits) || Smaller(D, 0, kExactDigits)) {
      noSolution();
    } else {
      rx1 = (ie * pa.c2 - std::sqrt(D)) / pa.c2;
      ry1 = pa.At(rx1);
      rx2 = ie;
      ry2 = PointAt(y, ie);
      if (dbg) lines.AddFormatted(L"front x,y=%s", {rx1, ry1});
    }
  } else if (mod1 < 0 && mod2 > 0) {
    double D = TouchDiscriminant(pe, ia, PointAt(y, ia));
    if (Equal(pe.c2, 0, kExactDigits) || Smaller(D, 0, kExactDigits)) {
      noSolution();
    } else {
      rx2 = (pe.c2 * ia + std::sqrt(D)) / pe.c2;
      ry2 = pe.At(rx2);
      rx1 = ia;
      ry1 = PointAt(y, ia);
      if (dbg) lines.AddFormatted(L"rear x,y=%s", {rx2, ry2});
    }
  } else {
    chord();
  }
  // Curve values that are not finite, or a solution that overflows, give
  // no usable tangent point: the chord (whose positions are whole points).
  if (!AllFinite(rx1, ry1, rx2, ry2)) chord();
  if (rx1 < HWFIL) {
    rx1 = HWFIL;
    ry1 = PointAt(y, HWFIL);
  }
  if (rx2 > n - HWFIL + 1) {
    rx2 = n - HWFIL + 1;
    ry2 = PointAt(y, n - HWFIL + 1);
  }
  if (dbg) lines.AddFormatted(L"FitTan OUT: {x1,y1},{x2,y2}=%s", {rx1, ry1, rx2, ry2});
  x1 = rx1;
  y1 = ry1;
  x2 = rx2;
  y2 = ry2;
}

bool CheckTan(const Curve& y, double x1, double x2, double y1, double y2, int debug, double& ox1,
              double& oy1, double& ox2, double& oy2, DebugList& lines) {
  bool dbg = (debug & kCheckTanBit) != 0;
  ox1 = x1;
  oy1 = y1;
  ox2 = x2;
  oy2 = y2;
  if (dbg) lines.AddFormatted(L"CheckTan IN: %s", {x1, y1, x2, y2});
  int m = RoundToInt((x1 + x2) / 2);
  auto line = [&](int j) { return (j - x1) * (y2 - y1) / (x2 - x1) + y1; };
  for (int scan = 0; scan < 20; ++scan) {
    bool moved = false;
    for (int j = CeilToInt(x1) + 1; j < m; ++j) {
      if (SmallerOrEqual(PointAt(y, j), line(j))) {
        x1 = j;
        y1 = PointAt(y, j);
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  for (int scan = 0; scan < 20; ++scan) {
    bool moved = false;
    for (int j = FloorToInt(x2) - 1; j > m; --j) {
      if (SmallerOrEqual(PointAt(y, j), line(j))) {
        x2 = j;
        y2 = PointAt(y, j);
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  int last = FloorToInt(x2) - 1;
  for (int j = CeilToInt(x1) + 1; j < last; ++j) {
    if (Smaller(PointAt(y, j), line(j))) {
      if (dbg) lines.AddFormatted(L"CheckTan: base line cut, peak eliminated. {x1,x2}=%s", {x1, x2});
      ox1 = oy1 = ox2 = oy2 = 0.0;
      return false;
    }
  }
  if (dbg) lines.AddFormatted(L"CheckTan OUT: %s", {x1, y1, x2, y2});
  ox1 = x1;
  oy1 = y1;
  ox2 = x2;
  oy2 = y2;
  return true;
}

bool FindTan(const Curve& y, const int& HWFIL, int mod1, int mod2, int xpeak, int debug,
             double& xs, double& ys, double& xe, double& ye, MessageList& messages,
             DebugList& lines, double xf, double xr, double ustep, double yf, double yr) {
  bool dbg = (debug & kFindTanBit) != 0;
  int n = y.Count();
  double lim1 = RoundToInt(xf), lim2 = RoundToInt(xr);
  // i and k: the feet as point numbers.
  auto i = [&] { return static_cast<int>(lim1); };
  auto k = [&] { return static_cast<int>(lim2); };
  auto Y = [&](int j) { return PointAt(y, j); };
  auto d2 = [&](int j) { return SecondDifference(y, j); };
  auto slope = [&] { return (Y(k()) - Y(i())) / (lim2 - lim1); };
  if (dbg)
    lines.AddFormatted(L"FindTan In: {xf,xr,xpeak,mod1,mod2}=%s",
                       {xf, xr, double(xpeak), double(mod1), double(mod2)});

  if (mod1 > 0 || mod1 == -1) {
    while (lim1 < xpeak - 1 && Smaller(Y(i() + 1), Y(i()) + slope())) {
      lim1 += 1;
      if (dbg) lines.AddFormatted(L"FindTan: lim1 changed (from, to) = %s", {double(Round(xf)), lim1});
    }
  }
  if (mod2 > 0 || mod2 == -1) {
    while (lim2 > xpeak + 1 && Smaller(Y(k() - 1), Y(k()) - slope())) {
      lim2 -= 1;
      if (dbg) lines.AddFormatted(L"FindTan: lim2 changed (from, to) = %s", {double(Round(xr)), lim2});
    }
  }

  // Feet on a concave stretch move towards the convex side.
  for (int pass = 0; pass < 3; ++pass) {
    if (mod1 > 0) {
      if (lim1 < xpeak - 2 && SmallerOrEqual(d2(i()), 0) && Smaller(d2(i()), d2(i() + 1)))
        lim1 += 1;
      if (lim1 > HWFIL + 2 && SmallerOrEqual(d2(i()), 0) && Smaller(d2(i()), d2(i() - 1)))
        lim1 -= 1;
    }
    if (mod2 > 0) {
      if (lim2 > xpeak + 2 && SmallerOrEqual(d2(k()), 0) && Smaller(d2(k()), d2(k() - 1)))
        lim2 -= 1;
      if (lim2 <= n - HWFIL - 1 && SmallerOrEqual(d2(k()), 0) &&
          Smaller(d2(k()), d2(k() + 1)))
        lim2 += 1;
    }
  }

  // The local slopes at the feet approach the chord slope.
  for (int pass = 0; pass < 3; ++pass) {
    if (mod1 > 0) {
      if (i() < xpeak - 1 && SmallerOrEqual(Y(i() + 1) - Y(i()), slope()) &&
          Greater(d2(i()), 0))
        lim1 += 1;
      if (i() > HWFIL + 1 && Greater(Y(i()) - Y(i() - 1), slope()) && Greater(d2(i()), 0))
        lim1 -= 1;
    }
    if (mod2 > 0) {
      if (k() > xpeak + 1 && GreaterOrEqual(Y(k()) - Y(k() - 1), slope()) &&
          Greater(d2(k()), 0))
        lim2 -= 1;
      if (lim2 <= n - HWFIL - 1 && Smaller(Y(k() + 1) - Y(k()), slope()) &&
          Greater(d2(k()), 0))
        lim2 += 1;
    }
  }
  if (dbg) lines.AddFormatted(L"Feet adjusted 1: %s", {lim1, lim2});

  double w = 0.05 / ustep;
  if (std::isnan(w)) w = 0.0;  // a step that is not a number widens nothing
  double xfo = xf - w, xro = xr + w;
  if (Smaller(xfo, HWFIL)) xfo = HWFIL;
  if (Greater(xro, n - HWFIL)) xro = n - HWFIL;
  int m1 = mod1, m2 = mod2;
  if (mod1 > 0 && xfo > lim1) {
    lim1 = RoundToInt(xfo);
    m1 = -std::abs(mod1);
    if (dbg) lines.AddFormatted(L"FindTan: f foot changed: %s", {lim1});
  }
  if (mod2 > 0 && xro < lim2) {
    lim2 = RoundToInt(xro);
    m2 = -std::abs(mod2);
    if (dbg) lines.AddFormatted(L"FindTan: r foot changed: %s", {lim2});
  }

  double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
  if (dbg)
    lines.AddFormatted(L"next FitTan. {i1,i2},{mod1,mod2}= %s", {lim1, lim2, double(m1), double(m2)});
  FitTan(y, HWFIL, i(), k(), m1, m2, debug, x1, y1, x2, y2, messages, lines);

  // The feet follow the tangent points.  They never pass each other, so
  // they stay inside the curve however far a tangent point lies.
  for (int pass = 0; pass < 20; ++pass) {
    double d1 = lim1 - x1, de = lim2 - x2;
    if (!(Greater(d1, 1.5) || Smaller(d1, -1.5) || Greater(de, 1.5) ||
          Smaller(de, -1.5)))
      break;
    if (m1 > 0) {
      if (Greater(lim1 - x1, 1.5) && lim1 > xfo) lim1 -= 1;
      if (Smaller(lim1 - x1, -1.5) && lim1 + 1 < lim2) lim1 += 1;
    }
    if (m2 > 0) {
      if (Greater(lim2 - x2, 1.5) && lim2 - 1 > lim1) lim2 -= 1;
      if (Smaller(lim2 - x2, -1.5) && lim2 < xro) lim2 += 1;
    }
    FitTan(y, HWFIL, i(), k(), m1, m2, debug, x1, y1, x2, y2, messages, lines);
    if (dbg) lines.AddFormatted(L"FindTan: feet improved: {x1,x2}= %s", {lim1, lim2});
  }

  if (Greater(std::fabs(lim1 - x1), 2.0) || Greater(std::fabs(lim2 - x2), 2.0)) {
    if (dbg)
      lines.AddFormatted(L"FindTan: could not find tangent. Guess used. {x1,x2},bas= %s",
                         {xf, xr, x1, y1, x2, y2});
  }
  if (Greater(lim1 - x1, 2.0)) {
    x1 = RoundToInt(xfo);
    y1 = Y(RoundToInt(xfo));
  }
  if (Smaller(lim1 - x1, -2.0)) {
    x1 = xf;
    y1 = yf;
  }
  if (Greater(lim2 - x2, 2.0)) {
    x2 = xr;
    y2 = yr;
  }
  if (Smaller(lim2 - x2, -2.0)) {
    x2 = RoundToInt(xro);
    y2 = Y(RoundToInt(xro));
  }
  if (dbg) lines.AddFormatted(L"after FitTan. {{i1,cur1},{i2,cur2}}=%s", {x1, y1, x2, y2});

  if (m1 > 0 && x1 > xpeak - 2) {
    x1 = Max(1, xpeak - 2);
    y1 = PointAt(y, x1);
  }
  if (m2 > 0 && x2 < xpeak + 2) {
    x2 = Min(n, xpeak + 2);
    y2 = PointAt(y, x2);
  }

  if (dbg)
    lines.AddFormatted(L"FindTan, next: CheckTan {x,y} a/e {{i1,cur1},{i2,cur2}}=%s", {x1, y1, x2, y2});
  double cx1 = 0.0, cy1 = 0.0, cx2 = 0.0, cy2 = 0.0;
  if (!CheckTan(y, x1, x2, y1, y2, debug, cx1, cy1, cx2, cy2, lines)) {
    if (dbg) lines.AddFormatted(L"FindTan: base line cut, peak eliminated. {x1,x2}=%s", {x1, x2});
    xs = ys = xe = ye = 0.0;
    return false;
  }
  xs = cx1;
  ys = cy1;
  xe = cx2;
  ye = cy2;
  if (dbg) lines.AddFormatted(L"FindTan OUT: {{x1,cur1},{x2,cur2}}=%s", {xs, ys, xe, ye});
  return true;
}

}  // namespace ostrilo
