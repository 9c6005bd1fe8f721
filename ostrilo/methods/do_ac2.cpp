#include "ostrilo/methods/do_ac2.hpp"

#include <algorithm>
#include <cmath>

#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/methods/do_va.hpp"
#include "ostrilo/methods/driver_steps.hpp"
#include "ostrilo/peaks/peak_values.hpp"
#include "ostrilo/smoothing/smooth.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {
namespace {

// The value at t of the chord through the curve at points a and b.
double ChordPointValue(const Curve& c, double t, int a, int b) {
  return c[a] + (t - a) * (c[b] - c[a]) / (b - a);
}

// Moves the ends an < ao of an automatic base: widening over flatter
// neighbours, fitting the chord as a common tangent, then cutting where the
// curve dips below (front) or rises above (rear) the chord.
void FitLinearBase(const Curve& c, int lowLimit, double xp, int& an, int& ao) {
  int n = c.Count();
  auto abs = [](double v) { return std::fabs(v); };
  for (int pass = 0; pass < 9 && ao - an > 4; ++pass) {
    if (an > lowLimit && Smaller(abs(c[an - 1] - c[an - 2]), abs(c[an] - c[an - 1]))) --an;
    if (ao < n && Smaller(abs(c[ao + 1] - c[ao]), abs(c[ao] - c[ao - 1]))) ++ao;
  }
  for (int pass = 0; pass < 9 && ao - an > 4; ++pass) {
    auto m = [&] { return (c[ao] - c[an]) / (ao - an); };
    double s = m();
    if (an > lowLimit && Smaller(abs(c[an - 1] - c[an - 2] - s), abs(c[an] - c[an - 1] - s))) --an;
    s = m();
    if (an < ao && Smaller(abs(c[an + 1] - c[an] - s), abs(c[an] - c[an - 1] - s))) ++an;
    s = m();
    if (ao > an && Smaller(abs(c[ao - 1] - c[ao - 2] - s), abs(c[ao] - c[ao - 1] - s))) --ao;
    s = m();
    if (ao < n && Smaller(abs(c[ao + 1] - c[ao] - s), abs(c[ao] - c[ao - 1] - s))) ++ao;
  }
  double lim1 = an + 0.4 * (xp - an);
  if (Smaller(an, lim1)) {
    for (int t = an + 1; t < ao; ++t) {
      if (Smaller(c[t], ChordPointValue(c, t, an, ao))) an = t;
      if (!Smaller(t, lim1)) break;
    }
  }
  double lim2 = xp + 0.4 * (ao - xp);
  if (Greater(ao, lim2)) {
    for (int t = ao - 1; t > an; --t) {
      if (Greater(c[t], ChordPointValue(c, t, an, ao))) ao = t;
      if (!Greater(t, lim2)) break;
    }
  }
}

// The first five-point maximum in [from, to) and the first five-point
// minimum in [from2, to2); 0 when there is none.
int FivePointMaximum(const Curve& c, int from, int to) {
  for (int m = std::max(from, 3); m < to && m + 2 <= c.Count(); ++m)
    if (SmallerOrEqual(c[m - 2], c[m - 1]) && SmallerOrEqual(c[m - 1], c[m]) &&
        GreaterOrEqual(c[m], c[m + 1]) && GreaterOrEqual(c[m + 1], c[m + 2]))
      return m;
  return 0;
}
int FivePointMinimum(const Curve& c, int from, int to) {
  for (int m = std::max(from, 3); m < to && m + 2 <= c.Count(); ++m)
    if (GreaterOrEqual(c[m - 2], c[m - 1]) && GreaterOrEqual(c[m - 1], c[m]) &&
        SmallerOrEqual(c[m], c[m + 1]) && SmallerOrEqual(c[m + 1], c[m + 2]))
      return m;
  return 0;
}

}  // namespace

Curve CumulativeIntegral(const Curve& v) {
  Curve r;
  if (v.Count() == 0) return r;
  r.AppendTo(0.0);
  for (int i = 2; i <= v.Count(); ++i) r.AppendTo(r[i - 1] + 0.5 * v[i] + 0.5 * v[i - 1]);
  return r;
}

double FlatStretchOffset(const Curve& s, const Curve& d) {
  int n = d.Count();
  Curve::Sequence a(d.Values());
  for (double& v : a) v = std::fabs(v);
  int imax = 0;
  for (int i = 1; i < n; ++i)
    if (Greater(a[i], a[imax])) imax = i;
  if (n == 0) return 0.0;
  double thr = a[imax] / 25;
  int ra = 0, rb = 0;
  for (int i = 1; i <= n;) {
    if (!SmallerOrEqual(a[i - 1], thr)) {
      ++i;
      continue;
    }
    int e = i;
    while (e + 1 <= n && SmallerOrEqual(a[e], thr)) ++e;
    if (Greater(e - i, rb - ra)) ra = i, rb = e;
    i = e + 2;
  }
  if (!Greater(rb - ra, n / 15)) return 0.0;
  double sum = 0.0;
  for (int i = ra; i <= rb; ++i) sum += s[i];
  return sum / (rb - ra + 1);
}

PositionList MeasureBipolarSignals(OutputList& O, const Curve& c, const SubstanceList& substances,
                                   double ustart, double ustep, int debug, MessageList& messages,
                                   DebugList& debugLines) {
  bool own = (debug & kDebugDoAC2) != 0;
  int n = c.Count();
  Axis axis{ustart, ustep};
  Curve cp = c, cn = c;
  cn.MultiplyValue(-1.0);
  cp.PadRight(12, 0.0);
  cn.PadRight(12, 0.0);
  PositionList removal;
  int lowLimit = 2;
  for (int k = 1; k <= O.Count(); ++k) {
    Output& o = O[k];
    auto reject = [&] {
      if (own)
        debugLines.AddFormatted(L"Removed peak, ustart, uend = %s",
                                {o.baseStartVoltage, o.baseEndVoltage});
      messages.Add(kMsgShapeTestFailed, {o.substanceName});
      removal.AppendTo(k);
    };
    double xs = axis.Position(o.baseStartVoltage), xp = axis.Position(o.peakVoltage),
           xe = axis.Position(o.baseEndVoltage);
    // Positions of a base inside the curve, as the pipeline builds them.
    if (!(xs >= 1 && xe <= n && xs < xe && xp >= xs && xp <= xe)) {
      removal.AppendTo(k);
      continue;
    }
    int i = SubstanceIndex(substances, o.substanceName);
    if (i != 0 && substances[i].baseLineType == base_type::kLinearManual) {
      lowLimit = static_cast<int>(std::ceil(xe));
    } else {
      int an = Round(xs), ao = Round(xe);
      // The previous base's end raises the start, but never to its own end.
      if (an < lowLimit) an = std::max(Round(xs), std::min(lowLimit, ao - 1));
      if (ao - an < 1) {
        removal.AppendTo(k);
        continue;
      }
      FitLinearBase(c, lowLimit, xp, an, ao);
      lowLimit = ao;
      o.baseStartVoltage = axis.Value(an);
      o.baseEndVoltage = axis.Value(ao);
      if (own)
        debugLines.AddFormatted(L"start, end (pts/U)= %s",
                                {double(an), double(ao), o.baseStartVoltage, o.baseEndVoltage});
    }
    int imx = FivePointMaximum(c, Round(xs) + 2, Round(xp));
    int imn = FivePointMinimum(c, Round(xp), Round(xe) - 2);
    if (imx == 0 || imn == 0) {
      removal.AppendTo(k);
      continue;
    }
    xs = axis.Position(o.baseStartVoltage);
    xp = axis.Position(o.peakVoltage);
    xe = axis.Position(o.baseEndVoltage);
    double ys = CurveValueAt(c, xs), ye = CurveValueAt(c, xe);
    auto base = [&](double x) { return ys + (x - xs) * (ye - ys) / (xe - xs); };
    o.peakHeight = c[imx] - c[imn];
    o.diffFirstDeriv = (c[imx] - base(imx)) - (c[imn] - base(imn));

    // The zero crossing of the signal over its base within five points of
    // the peak, searched only on the curve.
    auto r = [&](int t) { return c[t] - base(t); };
    int t = std::max(1, Round(xp) - 5), last = std::min(n - 1, Round(xp) + 5);
    while (t < last && Sign(r(t), -1) == Sign(r(t + 1), -1)) ++t;
    if (t > last || Sign(r(t), -1) == Sign(r(t + 1), -1) || r(t + 1) - r(t) == 0) {
      reject();
      continue;
    }
    double x0 = t + std::fabs(r(t) / (r(t + 1) - r(t)));

    Result lobe;
    lobe.baseLine = BaseLine{xs, x0, {TFunctionPoint{xs, ys}, TFunctionPoint{x0, base(x0)}}};
    double area1 = PeakArea(lobe, cp);
    lobe.baseLine = BaseLine{x0, xe, {TFunctionPoint{x0, -base(x0)}, TFunctionPoint{xe, -ye}}};
    double area2 = PeakArea(lobe, cn);
    o.peakArea = (area1 + area2) * ustep;
    o.peakY = base(xp);
    o.baseLinePoints = {TFunctionPoint{o.baseStartVoltage, base(xs)},
                        TFunctionPoint{o.baseEndVoltage, base(xe)}};

    double q1 = axis.Position((o.peakVoltage + o.baseStartVoltage) / 2);
    double q2 = axis.Position((o.peakVoltage + o.baseEndVoltage) / 2);
    if (!(Smaller(base(q1), cp[Round(q1)]) && Greater(base(q2), cp[Round(q2)]))) reject();
  }
  return removal;
}

void DoAC2(const DriverCall& call) {
  if (!OnlyLinearBaseTypes(call.substances, kMsgDoAC2BaseType, call.messages)) return;
  bool own = (call.debug & kDebugDoAC2) != 0;
  SubstanceList working = call.substances;
  for (Substance& s : working.Values()) {
    s.forceSingleBaseLine = 1;
    s.Ithr = 0.0;
  }
  Curve w = DespikedAndPreSmoothed(call.eval, call.curve, 1, call.preSmooth, call.debug, own,
                                   call.spikes, call.debugLines);
  Curve s1 = Curve::Absent(), d1 = Curve::Absent();
  Smooth(call.eval, w, call.debug, s1, d1, call.messages, call.debugLines, call.ustep);
  // Too few points for the smoothing filter: message 20017 is the answer.
  if (!d1.IsPresent()) return;
  double offset = FlatStretchOffset(s1, d1);
  if (own) call.debugLines.AddFormatted(L"offset= %s", {offset});
  Curve z = w;
  for (double& v : z.Values()) v -= offset;
  Curve integral = CumulativeIntegral(z);

  PeakList P = PeakList::Absent();
  OutputList O = OutputList::Absent();
  Curve pipelineSmoothed = Curve::Absent();
  PositionList pipelineSpikes = PositionList::Absent();
  DoVA(PipelineCall(call, integral, working, call.ustart, call.ustep,
                    {P, O, pipelineSmoothed, pipelineSpikes}));
  Curve derivative = Curve::Absent();
  Smooth(call.eval, w, call.debug, call.smoothed, derivative, call.messages, call.debugLines,
         call.ustep);
  if (!P.IsPresent() || !O.IsPresent() || !call.smoothed.IsPresent()) return;

  PositionList removal = MeasureBipolarSignals(O, call.smoothed, working, call.ustart, call.ustep,
                                               call.debug, call.messages, call.debugLines);
  P = WithoutPositions(P, removal);
  O = WithoutPositions(O, removal);
  removal = BelowMinimumHeight(O, call.substances, kMsgPeakToPeakTooLow, call.messages);
  call.peaks = WithoutPositions(P, removal);
  call.outputs = WithoutPositions(O, removal);
}

}  // namespace ostrilo
