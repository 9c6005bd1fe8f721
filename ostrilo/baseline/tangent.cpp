#include "ostrilo/baseline/tangent.hpp"

#include <cmath>
#include <cstring>

#include "ostrilo/baseline/curve_point.hpp"
#include "ostrilo/core/int_conversion.hpp"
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

// The two points of a tangent base line.
struct TangentPoints {
  double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
};

TangentPoints Chord(const Curve& y, int ia, int ie) {
  return {double(ia), PointAt(y, ia), double(ie), PointAt(y, ie)};
}

// Five passes that move a foot (whose mode asks for a tangent) one point
// inward while its neighbour lies below the chord.  A foot moves only while
// the feet stay two points apart, so that the chord slope never divides by
// zero.
void MoveFeetUnderChord(const Curve& y, int moda, int mode, bool dbg, int& ia, int& ie,
                        DebugList& lines) {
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
}

// A foot whose parabola curves downward cannot carry a tangent: its mode
// turns negative (the line passes through the foot).
int ModeForCurvature(const Parabola& foot, int mode, const wchar_t* format, bool dbg,
                     DebugList& lines) {
  if (!Smaller(foot.c2, 0, kExactDigits)) return mode;
  int changed = -std::abs(mode);
  if (dbg) lines.AddFormatted(format, {double(changed)});
  return changed;
}

// The common tangent of the front parabola pa and the rear parabola pe;
// false without one (no real solution, or without rear curvature or
// without the square and the linear term there is nothing to solve for).
bool CommonTangent(const Parabola& pa, const Parabola& pe, TangentPoints& tangent) {
  double squareTerm = (pe.c2 - pa.c2) * pa.c2;
  double linearTerm = pa.c2 * (pe.c1 - pa.c1);
  double constantTerm = pe.c2 * (pe.c0 - pa.c0) - 0.25 * (pa.c1 - pe.c1) * (pa.c1 - pe.c1);
  double disc = linearTerm * linearTerm - 4.0 * squareTerm * constantTerm;
  if (Smaller(disc, 0, kExactDigits) || pe.c2 == 0.0 || (squareTerm == 0.0 && linearTerm == 0.0))
    return false;
  tangent.x1 = Equal(squareTerm, 0, kExactDigits)
                   ? -constantTerm / linearTerm
                   : (-linearTerm - std::sqrt(disc)) * 0.5 / squareTerm;
  tangent.x2 = (pa.c2 * tangent.x1 + 0.5 * (pa.c1 - pe.c1)) / pe.c2;
  tangent.y1 = pa.At(tangent.x1);
  tangent.y2 = pe.At(tangent.x2);
  return true;
}

// The line from the rear foot ie that touches the front parabola pa; false
// when the parabola is flat or the line cannot touch it.
bool FrontTouch(const Curve& y, const Parabola& pa, int ie, TangentPoints& tangent) {
  double touch = TouchDiscriminant(pa, ie, PointAt(y, ie));
  if (Equal(pa.c2, 0, kExactDigits) || Smaller(touch, 0, kExactDigits)) return false;
  tangent.x1 = (ie * pa.c2 - std::sqrt(touch)) / pa.c2;
  tangent.y1 = pa.At(tangent.x1);
  tangent.x2 = ie;
  tangent.y2 = PointAt(y, ie);
  return true;
}

// The line from the front foot ia that touches the rear parabola pe.
bool RearTouch(const Curve& y, const Parabola& pe, int ia, TangentPoints& tangent) {
  double touch = TouchDiscriminant(pe, ia, PointAt(y, ia));
  if (Equal(pe.c2, 0, kExactDigits) || Smaller(touch, 0, kExactDigits)) return false;
  tangent.x2 = (pe.c2 * ia + std::sqrt(touch)) / pe.c2;
  tangent.y2 = pe.At(tangent.x2);
  tangent.x1 = ia;
  tangent.y1 = PointAt(y, ia);
  return true;
}

// The ends kept within the filter's reach HWFIL .. count - HWFIL + 1.
void ClampToFilterRange(const Curve& y, int HWFIL, TangentPoints& tangent) {
  int count = y.Count();
  if (tangent.x1 < HWFIL) {
    tangent.x1 = HWFIL;
    tangent.y1 = PointAt(y, HWFIL);
  }
  if (tangent.x2 > count - HWFIL + 1) {
    tangent.x2 = count - HWFIL + 1;
    tangent.y2 = PointAt(y, count - HWFIL + 1);
  }
}

// The feet of the tangent search: whole point numbers, held as doubles.
struct Feet {
  const Curve& y;
  double front;
  double rear;
  int FrontPoint() const { return TruncToInt(front); }
  int RearPoint() const { return TruncToInt(rear); }
  double At(int j) const { return PointAt(y, j); }
  double Curvature(int j) const { return SecondDifference(y, j); }
  double ChordSlope() const { return (At(RearPoint()) - At(FrontPoint())) / (rear - front); }
};

// Each foot (whose mode allows it) walks towards the peak while the next
// point lies below the chord.
void WalkUnderChord(Feet& feet, int mod1, int mod2, int xpeak, double xf, double xr, bool dbg,
                    DebugList& lines) {
  if (mod1 > 0 || mod1 == -1) {
    while (feet.front < xpeak - 1 && Smaller(feet.At(feet.FrontPoint() + 1),
                                             feet.At(feet.FrontPoint()) + feet.ChordSlope())) {
      feet.front += 1;
      if (dbg)
        lines.AddFormatted(L"FindTan: lim1 changed (from, to) = %s",
                           {double(Round(xf)), feet.front});
    }
  }
  if (mod2 > 0 || mod2 == -1) {
    while (feet.rear > xpeak + 1 &&
           Smaller(feet.At(feet.RearPoint() - 1), feet.At(feet.RearPoint()) - feet.ChordSlope())) {
      feet.rear -= 1;
      if (dbg)
        lines.AddFormatted(L"FindTan: lim2 changed (from, to) = %s",
                           {double(Round(xr)), feet.rear});
    }
  }
}

void MoveOffConcaveStretch(Feet& feet, int mod1, int mod2, int xpeak, int HWFIL) {
  int n = feet.y.Count();
  // Feet on a concave stretch move towards the convex side.
  for (int pass = 0; pass < 3; ++pass) {
    if (mod1 > 0) {
      if (feet.front < xpeak - 2 && SmallerOrEqual(feet.Curvature(feet.FrontPoint()), 0) &&
          Smaller(feet.Curvature(feet.FrontPoint()), feet.Curvature(feet.FrontPoint() + 1)))
        feet.front += 1;
      if (feet.front > HWFIL + 2 && SmallerOrEqual(feet.Curvature(feet.FrontPoint()), 0) &&
          Smaller(feet.Curvature(feet.FrontPoint()), feet.Curvature(feet.FrontPoint() - 1)))
        feet.front -= 1;
    }
    if (mod2 > 0) {
      if (feet.rear > xpeak + 2 && SmallerOrEqual(feet.Curvature(feet.RearPoint()), 0) &&
          Smaller(feet.Curvature(feet.RearPoint()), feet.Curvature(feet.RearPoint() - 1)))
        feet.rear -= 1;
      if (feet.rear <= n - HWFIL - 1 && SmallerOrEqual(feet.Curvature(feet.RearPoint()), 0) &&
          Smaller(feet.Curvature(feet.RearPoint()), feet.Curvature(feet.RearPoint() + 1)))
        feet.rear += 1;
    }
  }
}

void MatchChordSlope(Feet& feet, int mod1, int mod2, int xpeak, int HWFIL) {
  int n = feet.y.Count();
  // The local slopes at the feet approach the chord slope.
  for (int pass = 0; pass < 3; ++pass) {
    if (mod1 > 0) {
      if (feet.FrontPoint() < xpeak - 1 &&
          SmallerOrEqual(feet.At(feet.FrontPoint() + 1) - feet.At(feet.FrontPoint()),
                         feet.ChordSlope()) &&
          Greater(feet.Curvature(feet.FrontPoint()), 0))
        feet.front += 1;
      if (feet.FrontPoint() > HWFIL + 1 &&
          Greater(feet.At(feet.FrontPoint()) - feet.At(feet.FrontPoint() - 1), feet.ChordSlope()) &&
          Greater(feet.Curvature(feet.FrontPoint()), 0))
        feet.front -= 1;
    }
    if (mod2 > 0) {
      if (feet.RearPoint() > xpeak + 1 &&
          GreaterOrEqual(feet.At(feet.RearPoint()) - feet.At(feet.RearPoint() - 1),
                         feet.ChordSlope()) &&
          Greater(feet.Curvature(feet.RearPoint()), 0))
        feet.rear -= 1;
      if (feet.rear <= n - HWFIL - 1 &&
          Smaller(feet.At(feet.RearPoint() + 1) - feet.At(feet.RearPoint()), feet.ChordSlope()) &&
          Greater(feet.Curvature(feet.RearPoint()), 0))
        feet.rear += 1;
    }
  }
}

void FollowTangentPoints(Feet& feet, int HWFIL, int m1, int m2, double xfo, double xro, int debug,
                         bool dbg, double& x1, double& y1, double& x2, double& y2,
                         MessageList& messages, DebugList& lines) {
  // The feet follow the tangent points.  They never pass each other, so
  // they stay inside the curve however far a tangent point lies.
  for (int pass = 0; pass < 20; ++pass) {
    double d1 = feet.front - x1, de = feet.rear - x2;
    if (!(Greater(d1, 1.5) || Smaller(d1, -1.5) || Greater(de, 1.5) || Smaller(de, -1.5))) break;
    if (m1 > 0) {
      if (Greater(feet.front - x1, 1.5) && feet.front > xfo) feet.front -= 1;
      if (Smaller(feet.front - x1, -1.5) && feet.front + 1 < feet.rear) feet.front += 1;
    }
    if (m2 > 0) {
      if (Greater(feet.rear - x2, 1.5) && feet.rear - 1 > feet.front) feet.rear -= 1;
      if (Smaller(feet.rear - x2, -1.5) && feet.rear < xro) feet.rear += 1;
    }
    FitTan(feet.y, HWFIL, feet.FrontPoint(), feet.RearPoint(), m1, m2, debug, x1, y1, x2, y2,
           messages, lines);
    if (dbg) lines.AddFormatted(L"FindTan: feet improved: {x1,x2}= %s", {feet.front, feet.rear});
  }
}

// How far the feet may lie outwards: 0.05 V beyond the first feet, within
// the filter range HWFIL .. n - HWFIL.
struct OuterBounds {
  double front;
  double rear;
};

OuterBounds OuterFeetBounds(double xf, double xr, double ustep, int HWFIL, int n) {
  double widening = 0.05 / ustep;
  if (std::isnan(widening)) widening = 0.0;  // a step that is not a number widens nothing
  OuterBounds outer{xf - widening, xr + widening};
  if (Smaller(outer.front, HWFIL)) outer.front = HWFIL;
  if (Greater(outer.rear, n - HWFIL)) outer.rear = n - HWFIL;
  return outer;
}

// What replaces a tangent point that the search lost: the outer bound on
// the outer side of its foot, the first foot (as the caller found it) on
// the inner side.
struct Guesses {
  OuterBounds outer;
  TFunctionPoint front;
  TFunctionPoint rear;
};

// A tangent point more than two points away from its foot was not found:
// the guess takes its place.
void ReplaceLostTangentPoints(const Feet& feet, const Guesses& guesses, bool dbg, double& x1,
                              double& y1, double& x2, double& y2, DebugList& lines) {
  if (Greater(std::fabs(feet.front - x1), 2.0) || Greater(std::fabs(feet.rear - x2), 2.0)) {
    if (dbg)
      lines.AddFormatted(L"FindTan: could not find tangent. Guess used. {x1,x2},bas= %s",
                         {guesses.front.x, guesses.rear.x, x1, y1, x2, y2});
  }
  if (Greater(feet.front - x1, 2.0)) {
    x1 = RoundToInt(guesses.outer.front);
    y1 = feet.At(RoundToInt(guesses.outer.front));
  }
  if (Smaller(feet.front - x1, -2.0)) {
    x1 = guesses.front.x;
    y1 = guesses.front.y;
  }
  if (Greater(feet.rear - x2, 2.0)) {
    x2 = guesses.rear.x;
    y2 = guesses.rear.y;
  }
  if (Smaller(feet.rear - x2, -2.0)) {
    x2 = RoundToInt(guesses.outer.rear);
    y2 = feet.At(RoundToInt(guesses.outer.rear));
  }
}

// A tangent point (of a foot that carries a tangent) stays at least two
// points off the peak, on the curve.
void KeepOffPeak(const Curve& y, int xpeak, int m1, int m2, double& x1, double& y1, double& x2,
                 double& y2) {
  if (m1 > 0 && x1 > xpeak - 2) {
    x1 = Max(1, xpeak - 2);
    y1 = PointAt(y, x1);
  }
  if (m2 > 0 && x2 < xpeak + 2) {
    x2 = Min(y.Count(), xpeak + 2);
    y2 = PointAt(y, x2);
  }
}

// The line through (x1, y1) and (x2, y2) at the points j, computed as
// (j - x1) * (y2 - y1) / (x2 - x1) + y1 for each point on its own.
struct TanLine {
  double x1, y1, x2, y2;
  double At(int j) const { return (j - x1) * (y2 - y1) / (x2 - x1) + y1; }
  Lanes2 At(const Lanes2& j) const { return (j - x1) * (y2 - y1) / (x2 - x1) + y1; }
};

// The first of the points from, from + step, ... (step +1 or -1) before
// `stop` at which the curve lies on or below the line (OrEqual:
// SmallerOrEqual, else Smaller), or `stop` when there is none.  Runs of
// four points on the curve are tested side by side with the same
// operations; the points of a run that would leave the curve or pass `stop`
// are read one by one, so a walk fails where it reaches a point off the
// curve.
template <bool OrEqual>
int FirstUnderLine(const Curve& y, int from, int stop, int step, const TanLine& c) {
  constexpr int kRun = 4;
  auto beyond = [&](long long j) { return step > 0 ? j >= stop : j <= stop; };
  if (beyond(from)) return stop;
  const long long n = y.Count();
  const double* v = y.Values().data();  // v[j - 1]: y[j]
  auto under = [&](const Lanes2& at, const double* values) {
    Lanes2 points;
    std::memcpy(&points, values, sizeof points);
    const Lanes2 line = c.At(at);
    return LaneBits(OrEqual ? SmallerOrEqual(points, line) : Smaller(points, line));
  };
  int j = from;
  while (!beyond(j)) {
    const long long end = static_cast<long long>(j) + (kRun - 1) * step;
    const long long low = step > 0 ? j : end, high = step > 0 ? end : j;
    if (!beyond(end) && low >= 1 && high <= n) {
      // Lanes in ascending position: the first hit in walking order is the
      // lowest bit going up and the highest going down.
      const double base = static_cast<double>(low);
      const unsigned lower = under(Lanes2{base, base + 1}, v + (low - 1));
      const unsigned upper = under(Lanes2{base + 2, base + 3}, v + (low + 1));
      const unsigned hits = lower | (upper << 2);
      if (hits != 0) {
        const int lane = step > 0 ? __builtin_ctz(hits) : 31 - __builtin_clz(hits);
        return static_cast<int>(low) + lane;
      }
      j = static_cast<int>(end) + step;
      continue;
    }
    const double value = PointAt(y, j);
    if (OrEqual ? SmallerOrEqual(value, c.At(j)) : Smaller(value, c.At(j))) return j;
    j += step;
  }
  return stop;
}

}  // namespace

void FitTan(const Curve& y, const int& HWFIL, int ia, int ie, int moda, int mode, int debug,
            double& x1, double& y1, double& x2, double& y2, MessageList& messages,
            DebugList& lines) {
  bool dbg = (debug & kFitTanBit) != 0;
  if (dbg)
    lines.AddFormatted(L"FitTan In:{ia,ie,moda,mode}=%s",
                       {double(ia), double(ie), double(moda), double(mode)});
  MoveFeetUnderChord(y, moda, mode, dbg, ia, ie, lines);
  Parabola pa = ParabolaAt(y, ia);
  Parabola pe = ParabolaAt(y, ie);
  if (dbg)
    lines.AddFormatted(L"Poly {c0,c1,c2} a/e=%s", {pa.c0, pa.c1, pa.c2, pe.c0, pe.c1, pe.c2});
  int mod1 = ModeForCurvature(pa, moda, L"mod1 changed to: %s", dbg, lines);
  int mod2 = ModeForCurvature(pe, mode, L"mod2 changed to: %s", dbg, lines);
  TangentPoints tangent;
  auto noSolution = [&] {
    tangent = Chord(y, ia, ie);
    if (dbg) lines.Add(L"Diskriminante < 0");
  };
  if (mod1 == 0 || mod2 == 0) {
    messages.Add(kMsgFitTanMode);
  } else if (ia >= ie) {
    // Feet that open no range have no tangent: the chord (a single point
    // when they meet).
    tangent = Chord(y, ia, ie);
  } else if (mod1 > 0 && mod2 > 0) {
    if (!CommonTangent(pa, pe, tangent)) noSolution();
  } else if (mod1 > 0 && mod2 < 0) {
    if (!FrontTouch(y, pa, ie, tangent)) {
      noSolution();
    } else if (dbg) {
      lines.AddFormatted(L"front x,y=%s", {tangent.x1, tangent.y1});
    }
  } else if (mod1 < 0 && mod2 > 0) {
    if (!RearTouch(y, pe, ia, tangent)) {
      noSolution();
    } else if (dbg) {
      lines.AddFormatted(L"rear x,y=%s", {tangent.x2, tangent.y2});
    }
  } else {
    tangent = Chord(y, ia, ie);
  }
  // Curve values that are not finite, or a solution that overflows, give
  // no usable tangent point: the chord (whose positions are whole points).
  if (!AllFinite(tangent.x1, tangent.y1, tangent.x2, tangent.y2)) tangent = Chord(y, ia, ie);
  ClampToFilterRange(y, HWFIL, tangent);
  if (dbg)
    lines.AddFormatted(L"FitTan OUT: {x1,y1},{x2,y2}=%s",
                       {tangent.x1, tangent.y1, tangent.x2, tangent.y2});
  x1 = tangent.x1;
  y1 = tangent.y1;
  x2 = tangent.x2;
  y2 = tangent.y2;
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
  // Whether a scan ended because it found nothing to move: then every point
  // it passed lies above the line it used.
  bool frontSettled = false, rearSettled = false, rearMoved = false;
  for (int scan = 0; scan < 20; ++scan) {
    bool moved = false;
    const int j = FirstUnderLine<true>(y, CeilToInt(x1) + 1, m, +1, TanLine{x1, y1, x2, y2});
    if (j < m) {
      x1 = j;
      y1 = PointAt(y, j);
      moved = true;
    }
    if (!moved) {
      frontSettled = true;
      break;
    }
  }
  for (int scan = 0; scan < 20; ++scan) {
    bool moved = false;
    const int j = FirstUnderLine<true>(y, FloorToInt(x2) - 1, m, -1, TanLine{x1, y1, x2, y2});
    if (j > m) {
      x2 = j;
      y2 = PointAt(y, j);
      moved = true;
    }
    if (!moved) {
      rearSettled = true;
      break;
    }
    rearMoved = true;
  }
  // The cut test: no point strictly below the final line.  A point that a
  // settled scan passed with the final line is not below it (not below or
  // equal, so not below): the rear's last scan used the final line for every
  // point after m, the front's last one for every point before m when the
  // rear end stayed.  Only the others are compared again.
  int last = FloorToInt(x2) - 1;
  int from = CeilToInt(x1) + 1, to = last - 1;
  if (rearSettled && m < to) to = m;
  if (rearSettled && !rearMoved && frontSettled && from < m) from = m;
  if (from <= to && FirstUnderLine<false>(y, from, to + 1, +1, TanLine{x1, y1, x2, y2}) <= to) {
    if (dbg) lines.AddFormatted(L"CheckTan: base line cut, peak eliminated. {x1,x2}=%s", {x1, x2});
    ox1 = oy1 = ox2 = oy2 = 0.0;
    return false;
  }
  if (dbg) lines.AddFormatted(L"CheckTan OUT: %s", {x1, y1, x2, y2});
  ox1 = x1;
  oy1 = y1;
  ox2 = x2;
  oy2 = y2;
  return true;
}

bool FindTan(const Curve& y, const int& HWFIL, int mod1, int mod2, int xpeak, int debug, double& xs,
             double& ys, double& xe, double& ye, MessageList& messages, DebugList& lines, double xf,
             double xr, double ustep, double yf, double yr) {
  bool dbg = (debug & kFindTanBit) != 0;
  Feet feet{y, double(RoundToInt(xf)), double(RoundToInt(xr))};
  if (dbg)
    lines.AddFormatted(L"FindTan In: {xf,xr,xpeak,mod1,mod2}=%s",
                       {xf, xr, double(xpeak), double(mod1), double(mod2)});

  WalkUnderChord(feet, mod1, mod2, xpeak, xf, xr, dbg, lines);
  MoveOffConcaveStretch(feet, mod1, mod2, xpeak, HWFIL);
  MatchChordSlope(feet, mod1, mod2, xpeak, HWFIL);
  if (dbg) lines.AddFormatted(L"Feet adjusted 1: %s", {feet.front, feet.rear});

  OuterBounds outer = OuterFeetBounds(xf, xr, ustep, HWFIL, y.Count());
  int m1 = mod1, m2 = mod2;
  if (mod1 > 0 && outer.front > feet.front) {
    feet.front = RoundToInt(outer.front);
    m1 = -std::abs(mod1);
    if (dbg) lines.AddFormatted(L"FindTan: f foot changed: %s", {feet.front});
  }
  if (mod2 > 0 && outer.rear < feet.rear) {
    feet.rear = RoundToInt(outer.rear);
    m2 = -std::abs(mod2);
    if (dbg) lines.AddFormatted(L"FindTan: r foot changed: %s", {feet.rear});
  }

  double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
  if (dbg)
    lines.AddFormatted(L"next FitTan. {i1,i2},{mod1,mod2}= %s",
                       {feet.front, feet.rear, double(m1), double(m2)});
  FitTan(y, HWFIL, feet.FrontPoint(), feet.RearPoint(), m1, m2, debug, x1, y1, x2, y2, messages,
         lines);
  FollowTangentPoints(feet, HWFIL, m1, m2, outer.front, outer.rear, debug, dbg, x1, y1, x2, y2,
                      messages, lines);
  Guesses guesses{outer, TFunctionPoint{xf, yf}, TFunctionPoint{xr, yr}};
  ReplaceLostTangentPoints(feet, guesses, dbg, x1, y1, x2, y2, lines);
  if (dbg) lines.AddFormatted(L"after FitTan. {{i1,cur1},{i2,cur2}}=%s", {x1, y1, x2, y2});
  KeepOffPeak(y, xpeak, m1, m2, x1, y1, x2, y2);

  if (dbg)
    lines.AddFormatted(L"FindTan, next: CheckTan {x,y} a/e {{i1,cur1},{i2,cur2}}=%s",
                       {x1, y1, x2, y2});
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
