#include "ostrilo/methods/do_ac2.hpp"

#include <algorithm>
#include <cmath>

#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/core/int_conversion.hpp"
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

// An output's base start, peak and base end as positions on the curve.
struct Span {
  double start, peak, end;
  // As the pipeline builds them: inside a curve of `count` points, in order.
  bool InsideCurve(int count) const {
    return start >= 1 && end <= count && start < end && peak >= start && peak <= end;
  }
};

Span SpanOf(const Output& output, const Axis& axis) {
  return {axis.Position(output.baseStartVoltage), axis.Position(output.peakVoltage),
          axis.Position(output.baseEndVoltage)};
}

// The straight base through the curve values at its two ends.
struct Chord {
  double xs, ys, xe, ye;
  double operator()(double x) const { return ys + (x - xs) * (ye - ys) / (xe - xs); }
};

// The base of one output: a manual linear base stays as the pipeline built
// it; an automatic one starts from the pipeline's bounds (raised past the
// previous base's end, but never to its own end) and is refitted on the
// curve.  lowLimit becomes the end of this base.  False when the automatic
// base is shorter than one point.
bool PlaceBase(Output& output, const Curve& curve, const Span& pipeline,
               const SubstanceList& substances, const Axis& axis, int& lowLimit, bool trace,
               DebugList& debugLines) {
  int index = SubstanceIndex(substances, output.substanceName);
  if (index != 0 && substances[index].baseLineType == base_type::kLinearManual) {
    lowLimit = CeilToInt(pipeline.end);
    return true;
  }
  int start = Round(pipeline.start), end = Round(pipeline.end);
  if (start < lowLimit) start = std::max(Round(pipeline.start), std::min(lowLimit, end - 1));
  if (end - start < 1) return false;
  FitLinearBase(curve, lowLimit, pipeline.peak, start, end);
  lowLimit = end;
  output.baseStartVoltage = axis.Value(start);
  output.baseEndVoltage = axis.Value(end);
  if (trace)
    debugLines.AddFormatted(
        L"start, end (pts/U)= %s",
        {double(start), double(end), output.baseStartVoltage, output.baseEndVoltage});
  return true;
}

// The zero crossing of the signal over its base within five points of the
// peak, searched only on the curve; false when the signal keeps its sign
// there (or does not change between the two points around the crossing).
bool ZeroCrossing(const Curve& curve, const Chord& base, double peak, double& crossing) {
  auto signal = [&](int t) { return curve[t] - base(t); };
  int t = std::max(1, Round(peak) - 5), last = std::min(curve.Count() - 1, Round(peak) + 5);
  while (t < last && Sign(signal(t), -1) == Sign(signal(t + 1), -1)) ++t;
  if (t > last || Sign(signal(t), -1) == Sign(signal(t + 1), -1) || signal(t + 1) - signal(t) == 0)
    return false;
  crossing = t + std::fabs(signal(t) / (signal(t + 1) - signal(t)));
  return true;
}

// The sum of the positive lobe's area (base start to the crossing, on the
// curve) and the negative lobe's area (crossing to base end, on the
// mirrored curve over the mirrored base), in points.
double LobeAreas(const Chord& base, double crossing, const Curve& positive, const Curve& negative) {
  Result lobe;
  lobe.baseLine =
      BaseLine{base.xs,
               crossing,
               {TFunctionPoint{base.xs, base.ys}, TFunctionPoint{crossing, base(crossing)}}};
  double front = PeakArea(lobe, positive);
  lobe.baseLine =
      BaseLine{crossing,
               base.xe,
               {TFunctionPoint{crossing, -base(crossing)}, TFunctionPoint{base.xe, -base.ye}}};
  double rear = PeakArea(lobe, negative);
  return front + rear;
}

// The shape test: halfway between the base start and the peak the curve
// lies above the base, halfway between the peak and the base end below it.
bool HasBipolarShape(const Output& output, const Chord& base, const Axis& axis,
                     const Curve& positive) {
  double front = axis.Position((output.peakVoltage + output.baseStartVoltage) / 2);
  double rear = axis.Position((output.peakVoltage + output.baseEndVoltage) / 2);
  return Smaller(base(front), positive[Round(front)]) && Greater(base(rear), positive[Round(rear)]);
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

PositionList MeasureBipolarSignals(OutputList& outputs, const Curve& curve,
                                   const SubstanceList& substances, double ustart, double ustep,
                                   int debug, MessageList& messages, DebugList& debugLines) {
  bool own = (debug & kDebugDoAC2) != 0;
  Axis axis{ustart, ustep};
  // The lobes are integrated on the curve (positive lobe) and on its mirror
  // (negative lobe), both padded so that the area sums may reach past the end.
  Curve positive = curve, negative = curve;
  negative.MultiplyValue(-1.0);
  positive.PadRight(12, 0.0);
  negative.PadRight(12, 0.0);
  PositionList removal;
  int lowLimit = 2;
  for (int k = 1; k <= outputs.Count(); ++k) {
    Output& output = outputs[k];
    auto reject = [&] {
      if (own)
        debugLines.AddFormatted(L"Removed peak, ustart, uend = %s",
                                {output.baseStartVoltage, output.baseEndVoltage});
      messages.Add(kMsgShapeTestFailed, {output.substanceName});
      removal.AppendTo(k);
    };
    Span pipeline = SpanOf(output, axis);
    if (!pipeline.InsideCurve(curve.Count()) ||
        !PlaceBase(output, curve, pipeline, substances, axis, lowLimit, own, debugLines)) {
      removal.AppendTo(k);
      continue;
    }
    // The lobes' extremes lie within the pipeline's bounds.
    int top = FivePointMaximum(curve, Round(pipeline.start) + 2, Round(pipeline.peak));
    int bottom = FivePointMinimum(curve, Round(pipeline.peak), Round(pipeline.end) - 2);
    if (top == 0 || bottom == 0) {
      removal.AppendTo(k);
      continue;
    }
    Span span = SpanOf(output, axis);
    Chord base{span.start, CurveValueAt(curve, span.start), span.end,
               CurveValueAt(curve, span.end)};
    output.peakHeight = curve[top] - curve[bottom];
    output.diffFirstDeriv = (curve[top] - base(top)) - (curve[bottom] - base(bottom));

    double crossing = 0.0;
    if (!ZeroCrossing(curve, base, span.peak, crossing)) {
      reject();
      continue;
    }
    output.peakArea = LobeAreas(base, crossing, positive, negative) * ustep;
    output.peakY = base(span.peak);
    output.baseLinePoints = {TFunctionPoint{output.baseStartVoltage, base(span.start)},
                             TFunctionPoint{output.baseEndVoltage, base(span.end)}};
    if (!HasBipolarShape(output, base, axis, positive)) reject();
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
