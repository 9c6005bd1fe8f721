#include "ostrilo/baseline/base_line.hpp"

#include <cmath>

#include "ostrilo/baseline/curved_search.hpp"
#include "ostrilo/baseline/special_bases.hpp"
#include "ostrilo/baseline/tangent.hpp"
#include "ostrilo/core/base_line_value.hpp"
#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/core/int_conversion.hpp"
#include "ostrilo/core/record_helpers.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/limit_checks.hpp"
#include "ostrilo/peaks/quad_fit.hpp"
#include "ostrilo/peaks/substance_windows.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

bool Fused(int mode) { return mode == 2 || mode == -2; }

double FittedValue(const Curve& y, double x, MessageList& messages) {
  double v = 0.0;
  FitQuadValue(Round(x), y, v, messages, x);
  return v;
}

bool HasFusedIon(const Substance& window, const std::wstring& name) {
  for (const std::wstring& ion : window.fusedIons)
    if (SameName(ion, name)) return true;
  return false;
}

// The working state of BLine while it walks through the groups.
class GroupBuilder {
 public:
  GroupBuilder(const int& HWFIL, const Curve& y, const Curve& d, PeakList& work,
               const SubstanceList& windows, int debug, MessageList& messages,
               DebugList& debugLines, double ustep)
      : hw_(HWFIL),
        y_(y),
        d_(d),
        w_(work),
        windows_(windows),
        debug_(debug),
        dbg_((debug & kBLineBit) != 0),
        messages_(messages),
        lines_(debugLines),
        ustep_(ustep),
        n_(y.Count()) {}

  // Runs all groups; false after message 20001.
  bool Run() {
    int i = 1;
    while (i <= w_.Count()) {
      if (!Group(i)) return false;
    }
    return true;
  }

  const PositionList& Eliminated() const { return eliminated_; }

 private:
  const Substance& WindowOf(int peak) {
    int k = GetSubsProp(lines_, windows_, w_[peak].substanceName);
    // Every peak here was named after a window by the detection.
    if (k < 1) throw "BLine: a peak has no substance window";
    return windows_[k];
  }

  int LastOfFusedChain(int i) const {
    int last = i;
    while (last < w_.Count() && Fused(w_[last].limitModeRear)) ++last;
    return last;
  }

  int LastOfFusedIons(int i, int type) {
    int last = i;
    int j = i + 1;
    const Substance first = WindowOf(i);
    while (last < w_.Count()) {
      if (WindowOf(j).baseLineType != type || !HasFusedIon(first, w_[j].substanceName)) break;
      ++last;
      ++j;
    }
    return last;
  }

  // A manual position whose flag is set (and that is a number); otherwise
  // the automatic foot of that side.
  static double ManualOr(double manual, int set, double automatic) {
    return set != 0 && std::isfinite(manual) ? manual : automatic;
  }

  void StartValues(int type, int i, int last) {
    if (IsAutomaticType(type)) {
      x1_ = w_[i].limitXFrontCoarse;
      x2_ = w_[last].limitXRearCoarse;
      modeF_ = w_[i].limitModeFront;
      modeR_ = w_[last].limitModeRear;
      maxPeak_ = i;
    } else if (IsManualType(type)) {
      const Substance& wi = WindowOf(i);
      x1_ = ManualOr(wi.manualStart, wi.startSet, w_[i].limitXFrontCoarse);
      const Substance& wl = WindowOf(last);
      x2_ = ManualOr(wl.manualEnd, wl.endSet, w_[last].limitXRearCoarse);
      // Manual positions stay inside the usable range on both sides.
      x1_ = std::fmin(x1_, n_ - hw_ + 1);
      x2_ = std::fmax(x2_, hw_ + 2);
      maxPeak_ = i;
    } else if (IsFrontType(type)) {
      x1_ = w_[i].limitXFrontCoarse;
      x2_ = w_[i].limitXRearCoarse;
      modeF_ = w_[i].limitModeFront;
      modeR_ = w_[i].limitModeRear;
      maxPeak_ = i;
    } else if (IsRearType(type)) {
      x1_ = w_[last].limitXFrontCoarse;
      x2_ = w_[last].limitXRearCoarse;
      modeF_ = w_[last].limitModeFront;
      modeR_ = w_[last].limitModeRear;
      maxPeak_ = last;
    } else {
      maxPeak_ = i;
    }
  }

  void Range(int type, int i) {
    if (std::trunc(x1_) < hw_ + 2) x1_ = hw_ + 2;
    if (std::trunc(x2_) > n_ - hw_ + 1) x2_ = n_ - hw_ + 1;
    y1_ = FittedValue(y_, x1_, messages_);
    y2_ = FittedValue(y_, x2_, messages_);
    FitQuadTop(Round(w_[maxPeak_].peakXCoarse), y_, xmax_, ymax_, messages_);
    base_ = Curve();
    if (dbg_) lines_.AddFormatted(L"i,BaseType,x1,x2= %s", {double(i), double(type), x1_, x2_});
  }

  // Builds the group's base line by its type, between x1 and x2 (an empty
  // line when none can be built); false after message 20001 for a type that
  // has no construction.
  bool Construct(int type, int i) {
    const std::wstring& name = w_[i].substanceName;
    if (type == base_type::kLinearAutomatic) {
      double xs = 0, ys = 0, xe = 0, ye = 0;
      if (FindTan(y_, hw_, modeF_, modeR_, Round(xmax_), debug_, xs, ys, xe, ye, messages_, lines_,
                  x1_, x2_, ustep_, y1_, y2_))
        base_ = Curve{xs, ys, xe, ye};
    } else if (type == base_type::kLinearManual) {
      // A window that does not open has no chord.
      if (x1_ < x2_)
        base_ = Curve{x1_, ChordValue(x1_, x2_, x1_, y_, messages_), x2_,
                      ChordValue(x1_, x2_, x2_, y_, messages_)};
    } else if (type == base_type::kExponential || type == base_type::kPolynomial) {
      GetCurvedBase(type, base_, hw_, y_, d_, debug_, messages_, lines_, x1_, x2_, y1_, y2_);
    } else if (type == base_type::kExponentialManual || type == base_type::kPolynomialManual) {
      GetCurvedBaseMan(type, base_, hw_, y_, d_, windows_, name, debug_, messages_, lines_, x1_,
                       x2_, xmax_, ymax_);
    } else if (IsSpecialType(type)) {
      GetSpecBase(type, base_, hw_, y_, d_, windows_, name, debug_, messages_, lines_, x1_, x2_,
                  xmax_, ymax_);
    } else {
      messages_.Add(kMsgUnknownBaseLineType, {IntParameter(type)});
      return false;
    }
    return true;
  }

  bool Empty() const { return base_.Count() == 0; }

  double BaseAt(double x) const { return PointListValue(base_, x); }

  void Shrink(int i, int& last) {
    --last;
    modeR_ = Sign(w_[last].limitModeRear, -1);
    messages_.Add(kMsgGroupWithoutBase, {w_[i].substanceName, IntParameter(i), IntParameter(last)});
  }

  bool SpansEveryMaximum(int i, int last) const {
    double first = base_[1], end = base_[base_.Count() - 1];
    for (int j = i; j <= last; ++j)
      if (!SmallerOrEqual(first, w_[j].peakXCoarse) || !SmallerOrEqual(w_[j].peakXCoarse, end))
        return false;
    return true;
  }

  // The new outer end of a front or rear type's line over a group of several
  // peaks: the highest point above the base line near the given peak.
  int HighestAboveBase(int peak) const {
    int j = Round(w_[peak].peakXCoarse);
    auto h = [&](int k) { return y_[k] - BaseAt(k); };
    for (int round = 0; round < 4 && hw_ < j && j < n_ - hw_; ++round) {
      if (Smaller(h(j), h(j + 1))) ++j;
      if (Smaller(h(j), h(j - 1))) --j;
    }
    return j;
  }

  // The outer end moves along the line: a one-sided linear base keeps its
  // slope (a horizontal one its level) up to the new end.
  void SeveralOnOneLine(int type, int i, int last) {
    int c = base_.Count();
    if (IsFrontType(type)) {
      int j = HighestAboveBase(last);
      double level = BaseAt(j);
      base_[c - 1] = j;
      base_[c] = level;
    }
    if (IsRearType(type)) {
      int j = HighestAboveBase(i);
      double level = BaseAt(j);
      base_[1] = j;
      base_[2] = level;
    }
    if (IsFixedGroupType(type)) {
      for (int j = i; j < last; ++j) {
        Result& a = w_[j];
        Result& b = w_[j + 1];
        if (!Equal(a.limitXRearCoarse, b.limitXFrontCoarse)) {
          double mid = (a.limitXRearCoarse + b.limitXFrontCoarse) * 0.5;
          a.limitXRearCoarse = mid;
          b.limitXFrontCoarse = mid;
        }
      }
    }
  }

  void Store(int type, int i, int last) {
    w_[last].limitModeRear = modeR_;
    if (last < w_.Count() && Fused(w_[last + 1].limitModeFront))
      w_[last + 1].limitModeFront = Sign(w_[last + 1].limitModeFront, -1);
    int c = base_.Count();
    if (i == last) {
      Result& p = w_[i];
      p.baseLineType = type;
      p.maxPeakX = xmax_;
      p.maxPeakY = ymax_;
      BaseLineFromList(p.baseLine, base_);
    } else {
      for (int j = i; j <= last; ++j) {
        Result& p = w_[j];
        p.baseLineType = type;
        BaseLineFromList(p.baseLine, base_);
        p.baseLine.startX = p.limitXFrontCoarse;
        p.baseLine.endX = p.limitXRearCoarse;
        p.baseLine.points.front() = TFunctionPoint{p.baseLine.startX, BaseAt(p.baseLine.startX)};
        p.baseLine.points.back() = TFunctionPoint{p.baseLine.endX, BaseAt(p.baseLine.endX)};
        FitQuadTop(Round(p.peakXCoarse), y_, p.maxPeakX, p.maxPeakY, messages_);
      }
      BaseLine& front = w_[i].baseLine;
      front.startX = base_[1];
      front.points.front() = TFunctionPoint{base_[1], base_[2]};
      BaseLine& rear = w_[last].baseLine;
      rear.endX = base_[c - 1];
      rear.points.back() = TFunctionPoint{base_[c - 1], base_[c]};
    }
    if (dbg_) {
      if (c > 0) {
        lines_.Add(L"Baseline (points): ");
        for (int k = 1; k < c; k += 2)
          lines_.AddFormatted(L"Point (x/y) = %s", {base_[k], base_[k + 1]});
      } else {
        lines_.Add(L"Baseline = NULL");
      }
    }
  }

  void Eliminate(int i) {
    if (dbg_)
      lines_.AddFormatted(L"BLine, no baseline possible, peak eliminated: {x1,x2}= %s", {x1_, x2_});
    if (Fused(w_[i].limitModeFront) && i >= 2) w_[i - 1].limitModeRear = 1;
    if (Fused(w_[i].limitModeRear) && i < w_.Count()) w_[i + 1].limitModeFront = 1;
    eliminated_.AppendTo(i);
  }

  // One group starting at peak i: its start values, its range, then its line
  // by type.  Unless the type keeps its group fixed, a group of several peaks
  // drops its last peak while no line is found or the line misses one of its
  // maxima, and a single peak without a line of another type falls back to
  // the automatic linear line (over its fused chain).  The line is stored for
  // every peak of the group; a group left without one has its first peak
  // eliminated.  Advances i.  False after message 20001.
  bool Group(int& i) {
    int type = WindowOf(i).baseLineType;
    int last = IsAutomaticType(type) ? LastOfFusedChain(i) : LastOfFusedIons(i, type);
    for (;;) {
      StartValues(type, i, last);
      Range(type, i);
      if (!Construct(type, i)) return false;
      if (IsFixedGroupType(type)) {
        if (Empty()) break;
      } else if (Empty()) {
        if (i != last) {
          Shrink(i, last);
          continue;
        }
        if (type == base_type::kLinearAutomatic) break;
        type = base_type::kLinearAutomatic;
        last = LastOfFusedChain(i);
        modeR_ = w_[last].limitModeRear;
        messages_.Add(kMsgCurvedBaseFallback, {w_[i].substanceName});
        continue;
      } else if (i != last && !SpansEveryMaximum(i, last)) {
        Shrink(i, last);
        continue;
      }
      if (i != last) SeveralOnOneLine(type, i, last);
      Store(type, i, last);
      i = last + 1;
      return true;
    }
    Eliminate(i);
    ++i;
    return true;
  }

  const int& hw_;
  const Curve& y_;
  const Curve& d_;
  PeakList& w_;
  const SubstanceList& windows_;
  int debug_;
  bool dbg_;
  MessageList& messages_;
  DebugList& lines_;
  double ustep_;
  int n_;

  double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0, xmax_ = 0.0, ymax_ = 0.0;
  int modeF_ = 0, modeR_ = 0, maxPeak_ = 1;
  Curve base_;
  PositionList eliminated_;
};

// Level at px of the line from (xa, ya) to (xb, yb); `flat` everywhere when
// the two ends coincide.
double Level(double xa, double ya, double xb, double yb, double px, double flat) {
  if (xb == xa) return flat;
  return ya + (px - xa) * (yb - ya) / (xb - xa);
}

// Once every group has its line: neighbouring automatic lines that overlap
// meet at the lowest point of the curve between them.
void SplitOverlaps(const Curve& y, PeakList& L, bool dbg, DebugList& lines) {
  for (int j = 1; j < L.Count(); ++j) {
    Result& pj = L[j];
    Result& pn = L[j + 1];
    if (pj.baseLineType != base_type::kLinearAutomatic ||
        pn.baseLineType != base_type::kLinearAutomatic ||
        !Greater(pj.baseLine.endX, pn.baseLine.startX))
      continue;
    int f = j;
    while (f > 1 && Fused(L[f].limitModeFront) && Fused(L[f - 1].limitModeRear)) --f;
    int g = j + 1;
    while (g < L.Count() && Fused(L[g + 1].limitModeFront) && Fused(L[g].limitModeRear)) ++g;
    double xa = L[f].baseLine.startX, xe = L[g].baseLine.endX;
    double x2 = pj.baseLine.endX, x3 = pn.baseLine.startX;
    double ya = BaseLineValue(pj.baseLine, xa), y2 = BaseLineValue(pj.baseLine, x2);
    double y3 = BaseLineValue(pn.baseLine, x3), ye = BaseLineValue(pn.baseLine, xe);
    double x;
    if (Greater(x2 - x3, 1.0)) {
      int lowest = CeilToInt(x3);
      for (int k = lowest; k <= x2; ++k)
        if (Smaller(y[k], y[lowest])) lowest = k;
      x = lowest;
    } else {
      x = (x3 + x2) * 0.5;
    }
    // One line may lie wholly inside the other's span, and the curve may
    // keep falling (or rising) past its outer end; a split point beyond that
    // end would leave a line that ends before it starts.  The split point
    // stays on the outer ends: at most the inner line shrinks to one point.
    if (x < xa) x = xa;
    if (x > xe) x = xe;
    pj.baseLine.endX = x;
    pn.baseLine.startX = x;
    int m = FloorToInt(x);
    double ys = y[m] + (x - m) * (y[m + 1] - y[m]);
    for (int k = f; k <= j; ++k) {
      BaseLine& b = L[k].baseLine;
      if (!b.points.empty()) b.points.back().x = b.endX;
      for (TFunctionPoint& p : b.points) p.y = Level(xa, ya, x, ys, p.x, ys);
    }
    for (int k = j + 1; k <= g; ++k) {
      BaseLine& b = L[k].baseLine;
      if (!b.points.empty()) b.points.front().x = b.startX;
      for (TFunctionPoint& p : b.points) p.y = Level(x, ys, xe, ye, p.x, ys);
    }
    if (dbg)
      lines.AddFormatted(L"BLine: base changed: {i,{x2,y2},{x3,y3}}->{x,y}: %s",
                         {double(j), x2, y2, x3, y3, x, ys});
  }
}

}  // namespace

PeakList GuessLimitPoints(const int& HWFIL, const PeakList& peaks, int n, bool debug,
                          DebugList& debugLines, double ustep) {
  PeakList out;
  double K = (1.068 - 8.5 * ustep) * 3.9 * 0.8;
  for (const Result& p : peaks.Values()) {
    Result c = p;
    double px = p.peakXCoarse;
    double dF = px - p.inflexionXFrontFine;
    double dR = p.inflexionXRearFine - px;
    double A = (Max(dF, dR) / Min(dF, dR) - 1) * 0.7;
    double jpf = px - (A + dF) * K;
    double jpr = px + (A + dR) * K;
    if (debug) debugLines.AddFormatted(L"guessed {jpf,jpr}= %s", {jpf, jpr});
    if (Greater(jpf, px - 1)) jpf = px - 1;
    if (Smaller(jpr, px + 1)) jpr = px + 1;
    if (Greater(jpr, n - HWFIL - 0.49)) jpr = n - HWFIL - 0.5;
    if (Greater(jpf, jpr - 2)) jpf = jpr - 2;
    if (Smaller(jpf, HWFIL + 0.49)) jpf = HWFIL + 0.5;
    if (Smaller(jpr, px + 2)) jpr = px + 2;
    c.limitXFrontCoarse = jpf;
    c.limitXRearCoarse = jpr;
    c.limitModeFront = 1;
    c.limitModeRear = 1;
    out.AppendTo(std::move(c));
  }
  return out;
}

double ChordValue(double x1, double x2, double x, const Curve& y, MessageList& messages) {
  double c1 = FittedValue(y, x1, messages);
  if (x2 == x1) return c1;
  double c2 = FittedValue(y, x2, messages);
  return c1 + (c2 - c1) * (x - x1) / (x2 - x1);
}

void BLine(const int& HWFIL, const Curve& y, const Curve& d, const PeakList& peaks,
           const SubstanceList& windows, int debug, PeakList& out, MessageList& messages,
           DebugList& debugLines, double ustep) {
  bool dbg = (debug & kBLineBit) != 0;
  if (dbg) {
    debugLines.Add(L"BLine In: ");
    DumpPeakList(debugLines, peaks);
  }
  int n = y.Count();
  PeakList guessed = GuessLimitPoints(HWFIL, peaks, n, dbg, debugLines, ustep);
  if (dbg) {
    debugLines.Add(L"BLine Mid1: ");
    DumpPeakList(debugLines, guessed);
  }
  PeakList work = PeakList::Absent();
  CheckLimitPoints(HWFIL, y, d, guessed, windows, debug, work, messages, debugLines);
  if (dbg) {
    debugLines.Add(L"BLine Mid2: ");
    DumpPeakList(debugLines, work);
  }
  for (Result& p : work.Values()) {
    auto centre = [&](double x) {
      int k = Round(x);
      if (k < HWFIL + 2) k = HWFIL + 2;
      if (k > n - HWFIL + 1) k = n - HWFIL + 1;
      return k;
    };
    FitQuadValue(centre(p.limitXFrontCoarse), y, p.limitYFrontCoarse, messages,
                 p.limitXFrontCoarse);
    FitQuadValue(centre(p.limitXRearCoarse), y, p.limitYRearCoarse, messages, p.limitXRearCoarse);
  }
  GroupBuilder groups(HWFIL, y, d, work, windows, debug, messages, debugLines, ustep);
  if (!groups.Run()) return;
  out = WithoutPositions(work, groups.Eliminated());
  if (dbg) {
    debugLines.Add(L"BLine Mid3: ");
    DumpPeakList(debugLines, out);
  }
  SplitOverlaps(y, out, dbg, debugLines);
  if (dbg) {
    debugLines.Add(L"BLine Out: ");
    DumpPeakList(debugLines, out);
  }
}

}  // namespace ostrilo
