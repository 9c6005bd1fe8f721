#include "ostrilo/baseline/curved_search.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "ostrilo/baseline/curve_point.hpp"
#include "ostrilo/baseline/curved_models.hpp"
#include "ostrilo/core/base_line_value.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

constexpr double kNoCrossing = std::numeric_limits<double>::infinity();

// |v - target|, or "infinitely far" when v is not a finite number: a
// tangent without a crossing is never nearer than one with a crossing.
double Distance(double v, double target) {
  double dist = std::fabs(v - target);
  return std::isfinite(dist) ? dist : kNoCrossing;
}

// One search: the feet x1 and x2 (whole points held as doubles) and the
// curves they are read from.
class CurvedSearch {
 public:
  CurvedSearch(int mode, const int& HWFIL, const Curve& y, const Curve& d, int debug,
               MessageList& messages, DebugList& lines)
      : mode_(mode),
        hw_(HWFIL),
        y_(y),
        d_(d),
        n_(y.Count()),
        debug_(debug),
        dbg_((debug & kGetCurvedBaseBit) != 0),
        messages_(messages),
        lines_(lines) {}

  void Run(Curve& base, double x1, double x2, double y1, double y2) {
    x1_ = RoundToInt(x1);
    x2_ = RoundToInt(x2);
    Trace(L"GetCurvedBase In: x1,x2,y1,y2,s1,s2,mode: %s",
          {x1_, x2_, y1, y2, S1(), S2(), double(mode_)});
    if (mode_ == 5) {
      if (!PolynomialSlopes()) return;
    } else if (mode_ == 3) {
      ExponentialSlopes(Greater(y1, y2));
      if (!ExponentialCrossing()) return;
      ExponentialTarget();
    }
    BuildAndCutTest(base);
  }

 private:
  int I1() const { return CheckedInt(x1_); }
  int I2() const { return CheckedInt(x2_); }
  double Y(int j) const { return PointAt(y_, j); }
  double D(int j) const { return PointAt(d_, j); }
  double S1() const { return D(I1()); }
  double S2() const { return D(I2()); }
  double Sec() const { return (Y(I2()) - Y(I1())) / (x2_ - x1_); }
  // Reaching a tangent's height v: not finite for a flat tangent, which
  // Distance counts as infinitely far.
  double ReachX(int j, double v) const { return j + (v - Y(j)) / D(j); }

  void Trace(const wchar_t* format, std::initializer_list<double> values) {
    if (dbg_) lines_.AddFormatted(format, values);
  }

  // Polynomial: falling at the front foot, rising at the rear foot.  The
  // correction passes keep the feet inside HWFIL .. n - HWFIL + 1 and
  // apart, like the walks before them.
  bool PolynomialSlopes() {
    if (Greater(S1(), 0) || Smaller(S2(), 0)) {
      if (Greater(S1(), 0)) {
        for (int s = 0; s < 5 && hw_ < I1() && Greater(S1(), 0) && Smaller(D(I1() - 1), S1());
             ++s) {
          x1_ -= 1;
          Trace(L"x1, s1: %s", {x1_, S1()});
        }
      }
      if (Smaller(S2(), 0)) {
        for (int s = 0; s < 5 && I2() <= n_ - hw_ && Smaller(S2(), 0) && Greater(D(I2() + 1), S2());
             ++s) {
          x2_ += 1;
          Trace(L"x2, s2: %s", {x2_, S2()});
        }
      }
    }
    if (Greater(S1(), 0)) {
      Trace(L"wrong slope: x1, s1: %s", {x1_, S1()});
      for (int pass = 0; pass < 4 && !SmallerOrEqual(S1(), 0); ++pass) {
        if (hw_ < I1() && Smaller(D(I1() - 1), D(I1()))) x1_ -= 1;
        if (I1() + 1 < I2() && Smaller(D(I1() + 1), D(I1()))) x1_ += 1;
      }
      Trace(L"Corrected slope: x1, s1: %s", {x1_, S1()});
    }
    if (Smaller(S2(), 0)) {
      Trace(L"wrong slope: x2, s2: %s", {x2_, S2()});
      for (int pass = 0; pass < 4 && !GreaterOrEqual(S2(), 0); ++pass) {
        if (I2() - 1 > I1() && Greater(D(I2() - 1), D(I2()))) x2_ -= 1;
        if (I2() <= n_ - hw_ && Greater(D(I2() + 1), D(I2()))) x2_ += 1;
      }
      Trace(L"Corrected slope: x2, s2: %s", {x2_, S2()});
    }
    if (Greater(S1(), 0) || Smaller(S2(), 0)) {
      // A trace, not a message: the debug word must not change the result.
      Trace(L"GetCurvedBase: slopes not correctable, no baseline: x1, s1, x2, s2: %s",
            {x1_, S1(), x2_, S2()});
      return false;
    }
    return true;
  }

  // Exponential: the feet move, five steps at most for each aim, until the
  // tangents slope the way the base goes, the front slope lies not above the
  // secant's and the rear one not below it, and the front slope is not above
  // the rear one.
  void ExponentialSlopes(bool falling) {
    if (falling) {
      FallingSigns();
      Trace(L"slope < 0: x1, x2, s1, s2: %s", {x1_, x2_, S1(), S2()});
      FallingAroundSecant();
      Trace(L"slope1<sec < slope2: x1, x2, s1, sec, s2: %s", {x1_, x2_, S1(), Sec(), S2()});
      FallingOrder();
      Trace(L"slope1<slope2: x1, x2, s1, s2: %s", {x1_, x2_, S1(), S2()});
    } else {
      RisingSigns();
      Trace(L"slope > 0: x1, x2, s1, s2: %s", {x1_, x2_, S1(), S2()});
      RisingAroundSecant();
      Trace(L"slop1 < sec < slope2: x1, x2, s1, sec, s2}:  %s", {x1_, x2_, S1(), Sec(), S2()});
      RisingOrder();
      Trace(L"slope1 < slope2: x1, x2, s1, s2: %s", {x1_, x2_, S1(), S2()});
    }
    Trace(L"After slope adjustment: x1, x2, s1, s2: %s", {x1_, x2_, S1(), S2()});
  }

  bool FrontInside() const { return hw_ < I1() && I1() <= n_ - hw_; }
  bool RearInside() const { return hw_ < I2() && I2() <= n_ - hw_; }

  // Falling base: a rising foot steps towards the smaller neighbouring slope.
  void FallingSigns() {
    if (Greater(S1(), 0)) {
      for (int s = 0; s < 5 && Greater(S1(), 0) && FrontInside(); ++s) {
        double old = S1();
        if (Smaller(D(I1() - 1), old)) x1_ -= 1;
        if (Smaller(D(I1() + 1), old)) x1_ += 1;
      }
    }
    if (Greater(S2(), 0)) {
      for (int s = 0; s < 5 && Greater(S2(), 0) && RearInside(); ++s) {
        double old = S2();
        if (Smaller(D(I2() - 1), old)) x2_ -= 1;
        if (Smaller(D(I2() + 1), old)) x2_ += 1;
      }
    }
  }

  // Falling base: the front foot moves out while its slope lies above the
  // secant's, the rear foot while its slope lies below.
  void FallingAroundSecant() {
    if (Greater(S1(), Sec())) {
      for (int s = 0; s < 5 && SmallerOrEqual(S1(), 0) && FrontInside() &&
                      Smaller(D(I1() - 1), S1()) && Greater(S1(), Sec());
           ++s)
        x1_ -= 1;
    }
    if (Smaller(S2(), Sec())) {
      for (int s = 0; s < 5 && SmallerOrEqual(S2(), 0) && RearInside() &&
                      Greater(D(I2() + 1), S2()) && Smaller(S2(), Sec());
           ++s)
        x2_ += 1;
    }
  }

  // Falling base: while the front slope lies above the rear one, the foot
  // whose outer neighbour narrows the gap more moves out.
  void FallingOrder() {
    if (Greater(S1(), S2())) {
      for (int s = 0; s < 5 && Greater(S1(), S2()) && hw_ < I1() && I1() < I2() && I2() <= n_ - hw_;
           ++s) {
        if (Smaller(D(I1() - 1) - S2(), S1() - D(I2() + 1)))
          x1_ -= 1;
        else
          x2_ += 1;
      }
    }
  }

  // Rising base: a falling foot steps towards the larger neighbouring slope
  // (the feet staying apart).
  void RisingSigns() {
    if (Smaller(S2(), 0)) {
      for (int s = 0; s < 5 && SmallerOrEqual(S2(), 0) && I2() < n_ - hw_; ++s) {
        double old = S2();
        if (I2() - 1 > I1() && Greater(D(I2() - 1), D(I2()))) x2_ -= 1;
        if (Greater(D(I2() + 1), old)) x2_ += 1;
      }
    }
    if (Smaller(S1(), 0)) {
      for (int s = 0; s < 5 && Smaller(S1(), 0) && hw_ < I1(); ++s) {
        double old = S1();
        if (Greater(D(I1() - 1), D(I1()))) x1_ -= 1;
        if (I1() + 1 < I2() && Greater(D(I1() + 1), old)) x1_ += 1;
      }
    }
  }

  // Rising base: the front foot moves out over rising neighbours while its
  // slope lies above the secant's, the rear foot while its slope lies below.
  void RisingAroundSecant() {
    if (Greater(S1(), Sec())) {
      for (int s = 0; s < 5 && hw_ < I1() && GreaterOrEqual(D(I1() - 1), 0) &&
                      Smaller(D(I1() - 1), S1()) && Greater(S1(), Sec());
           ++s)
        x1_ -= 1;
    }
    if (Smaller(S2(), Sec())) {
      for (int s = 0; s < 5 && I2() <= n_ - hw_ && Greater(D(I2() + 1), 0) &&
                      Greater(D(I2() + 1), S2()) && Smaller(S2(), Sec());
           ++s)
        x2_ += 1;
    }
  }

  // Rising base: while the front slope lies above the rear one (and the
  // rear one rises), each foot moves out when its outer neighbour narrows
  // the gap.
  void RisingOrder() {
    if (Greater(S1(), S2())) {
      for (int s = 0; s < 5 && Greater(S1(), S2()) && Greater(S2(), 0); ++s) {
        if (hw_ < I1() && Smaller(D(I1() - 1) - S2(), S1() - S2())) x1_ -= 1;
        if (I2() <= n_ - hw_ && Smaller(S1() - D(I2() + 1), S1() - S2())) x2_ += 1;
      }
    }
  }

  bool Inside(double xm) const { return Smaller(x1_, xm) && Smaller(xm, x2_); }

  bool ExponentialCrossing() {
    if (Equal(S1(), S2())) {
      Trace(L"GetCurvedBase: slope must be different. Using LINEAR; mode: %s", {3.0});
      return false;
    }
    double xm = (Y(I2()) - Y(I1()) + S1() * x1_ - S2() * x2_) / (S1() - S2());
    Trace(L"Tangents crossing x1, xm, x2: %s", {x1_, xm, x2_});
    if (!Inside(xm)) {
      for (int pass = 0; pass < 15; ++pass) {
        std::vector<std::pair<int, int>> pairs{{0, 0}};
        bool falling = Greater(Y(I1()), Y(I2()));
        auto suits = [&](double slope) { return falling ? slope < 0 : slope > 0; };
        if (hw_ < I1() && suits(S1())) {
          pairs.emplace_back(-1, 0);
          pairs.emplace_back(1, 0);
        }
        if (I2() <= n_ - hw_ && suits(S2())) {
          pairs.emplace_back(0, -1);
          pairs.emplace_back(0, 1);
        }
        ShiftFeet(y_, d_, pairs, x1_, x2_);
        Trace(L"x1,x2 changed:  x1, xm, x2: %s", {x1_, TangentCrossing(y_, d_, x1_, x2_), x2_});
      }
      if (Greater(Y(I1()), Y(I2()))) {
        if (Greater(S1(), 0)) x1_ -= 1;
        if (Greater(S2(), 0)) x2_ -= 1;
      } else {
        if (Smaller(S1(), 0)) x1_ += 1;
        if (Smaller(S2(), 0)) x2_ += 1;
      }
    }
    xm = TangentCrossing(y_, d_, x1_, x2_);
    Trace(L"xm inside {x1,x2}:  x1, xm, x2: %s", {x1_, xm, x2_});
    if (!std::isfinite(xm) || !Inside(xm)) {
      Trace(L"GetCurvedBase: wrong xm, using LINEAR: x1, xm, x2, mode: %s", {x1_, xm, x2_, 3.0});
      return false;
    }
    return true;
  }

  void TraceMove(const wchar_t* format, double foot) {
    if (!dbg_) return;
    double xm = TangentCrossing(y_, d_, x1_, x2_);
    double xp = (xm - x1_) / (x2_ - x1_);
    double yp = (TangentValue(y_, d_, x1_, xm) - Y(I1())) / (Y(I2()) - Y(I1()));
    lines_.AddFormatted(format, {foot, xp, yp});
  }

  // The crossing of the tangents moves towards a target inside the feet:
  // 80 % along and a quarter up for a rising base, 20 % along and a
  // quarter above the rear for a falling one.
  void ExponentialTarget() {
    const wchar_t* kX1 = L"x1 changed: x1, x%%, y%%: %s";
    const wchar_t* kX2 = L"x2 changed: x2, x%%, y%%: %s";
    if (Smaller(Y(I1()), Y(I2()))) {
      double xs = x1_ + 0.8 * (x2_ - x1_);
      double ys = Y(I1()) + 0.25 * (Y(I2()) - Y(I1()));
      Trace(L"Relative soll: xm%%, ym%%, x1, x2: %s", {0.8, 0.25, x1_, x2_});
      for (int s = 0; s < 5 && I1() > hw_ && Greater(D(I1() - 1), 0) &&
                      Smaller(Distance(TangentValue(y_, d_, I1() - 1, xs), ys),
                              Distance(TangentValue(y_, d_, I1(), xs), ys));
           ++s) {
        x1_ -= 1;
        TraceMove(kX1, x1_);
      }
      for (int s = 0; s < 5 && I2() <= n_ - hw_ && Greater(D(I2() + 1), 0) &&
                      Smaller(Distance(ReachX(I2() + 1, ys), xs), Distance(ReachX(I2(), ys), xs));
           ++s) {
        x2_ += 1;
        TraceMove(kX2, x2_);
      }
    } else {
      double xs = x1_ + 0.2 * (x2_ - x1_);
      double ys = Y(I2()) + 0.25 * (Y(I1()) - Y(I2()));
      Trace(L"Relative soll: xm%%, ym%%, x1, x2: %s", {0.2, 0.25, x1_, x2_});
      for (int s = 0; s < 5 && I2() <= n_ - hw_ && Smaller(D(I2() + 1), 0) &&
                      Smaller(Distance(TangentValue(y_, d_, I2() + 1, xs), ys),
                              Distance(TangentValue(y_, d_, I2(), xs), ys));
           ++s) {
        x2_ += 1;
        TraceMove(kX2, x2_);
      }
      for (int s = 0; s < 5 && I1() > hw_ && Smaller(D(I1() - 1), 0) &&
                      Smaller(Distance(ReachX(I1() - 1, ys), xs), Distance(ReachX(I1(), ys), xs));
           ++s) {
        x1_ -= 1;
        TraceMove(kX1, x1_);
      }
    }
  }

  bool Build(Curve& curve) {
    y1b_ = Y(I1());
    y2b_ = Y(I2());
    curve = Curve();
    CurvedBase1(x1_, x2_, y1b_, y2b_, S1(), S2(), mode_, debug_, curve, messages_, lines_);
    return curve.Count() > 0;
  }

  // True when the curve stays under the measured curve, or above it by no
  // more than 2 % of the height between the front foot and the middle.
  bool CutFree(const Curve& curve) const {
    int first = CeilToInt(x1_), last = FloorToInt(x2_);
    if (first > last) return true;
    double thr = Threshold();
    PointListCursor cursor(curve);
    for (int j = first; j <= last; ++j)
      if (Greater(cursor.ValueAt(j) - Y(j), thr)) return false;
    return true;
  }

  double Threshold() const {
    return 0.02 * std::fabs(Y(RoundToInt(x1_)) - Y(RoundToInt((x1_ + x2_) / 2)));
  }

  void Correct(const Curve& curve) {
    x1_ = RoundToInt(x1_);
    x2_ = RoundToInt(x2_);
    if (mode_ == 5) {
      if (I1() > hw_) x1_ -= 1;
      if (I2() <= n_ - hw_) x2_ += 1;
      return;
    }
    double thr = Threshold();
    double mid = (x1_ + x2_) / 2;
    int j = RoundToInt(mid);
    if (Greater(y1b_, y2b_)) {
      PointListCursor cursor(curve);
      while (j < I2() && Smaller(cursor.ValueAt(j) - Y(j), thr)) ++j;
      x2_ = RoundToInt((j + x2_) / 2);
      if (I2() <= n_ - hw_ && SmallerOrEqual(D(I2() + 1), 0) && Smaller(D(I2()), D(I2() + 1)))
        x2_ += 1;
      else
        x1_ += 1;
    } else {
      // The walk goes down from j; the base values it may read are taken
      // going up with a cursor first (each of them PointListValue's), so
      // that no value searches the whole list again.
      const int low = I1() + 1;
      std::vector<double> base;
      if (j >= low) {
        base.resize(static_cast<size_t>(j - low + 1));
        PointListCursor cursor(curve);
        for (int k = low; k <= j; ++k) base[static_cast<size_t>(k - low)] = cursor.ValueAt(k);
      }
      while (j > I1() && Smaller(base[static_cast<size_t>(j - low)] - Y(j), thr)) --j;
      x1_ = RoundToInt((j + x1_) / 2);
      if (I1() > hw_ && GreaterOrEqual(D(I1() - 1), 0) && Greater(D(I1()), D(I1() - 1)))
        x1_ -= 1;
      else
        x2_ -= 1;
    }
  }

  void BuildAndCutTest(Curve& base) {
    Trace(L"Next: CurvedBase1, x1,x2,y1,y2,s1,s2 = %s", {x1_, x2_, Y(I1()), Y(I2()), S1(), S2()});
    Curve curve;
    if (!Build(curve)) {
      Trace(L"Getcurvedbase: tangent cut outside, using linear: mode  %s", {double(mode_)});
      return;
    }
    for (int corrections = 0;; ++corrections) {
      if (corrections == 5) {
        if (dbg_) lines_.Add(L"GetCurvedBase: baseline cut, using LINEAR");
        curve = Curve();
        break;
      }
      if (CutFree(curve)) break;
      Correct(curve);
      if (!Build(curve)) return;
      Trace(L"GetCurvedBase: cut, base changed: x1, x2: %s", {x1_, x2_});
    }
    if (dbg_) lines_.Add(L"GetCurvedBase: Out.");
    base = std::move(curve);
  }

  int mode_;
  const int& hw_;
  const Curve& y_;
  const Curve& d_;
  int n_;
  int debug_;
  bool dbg_;
  MessageList& messages_;
  DebugList& lines_;
  double x1_ = 0.0, x2_ = 0.0;
  double y1b_ = 0.0, y2b_ = 0.0;  // the curve values of the last build
};

}  // namespace

double TangentCrossing(const Curve& y, const Curve& d, double a, double b) {
  double da = PointAt(d, a), db = PointAt(d, b);
  return (da * a - db * b + PointAt(y, b) - PointAt(y, a)) / (da - db);
}

double TangentValue(const Curve& y, const Curve& d, double a, double x) {
  return PointAt(y, a) + (x - a) * PointAt(d, a);
}

void ShiftFeet(const Curve& y, const Curve& d, const std::vector<std::pair<int, int>>& pairs,
               double& x1, double& x2) {
  double mid = (x1 + x2) / 2;
  double best = kNoCrossing;
  std::pair<int, int> chosen{0, 0};
  bool found = false;
  for (const auto& [a, b] : pairs) {
    double dist = Distance(TangentCrossing(y, d, x1 + a, x2 + b), mid);
    if (!found || Smaller(dist, best)) {
      best = dist;
      chosen = {a, b};
      found = true;
    }
  }
  x1 += chosen.first;
  x2 += chosen.second;
}

void GetCurvedBase(int mode, Curve& base, const int& HWFIL, const Curve& y, const Curve& d,
                   int debug, MessageList& messages, DebugList& debugLines, double x1, double x2,
                   double y1, double y2) {
  CurvedSearch(mode, HWFIL, y, d, debug, messages, debugLines).Run(base, x1, x2, y1, y2);
}

}  // namespace ostrilo
