#include "ostrilo/smoothing/smooth.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ostrilo/core/coefficient_tables.hpp"
#include "ostrilo/core/debug_bits.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {
namespace {

// Sum of weights[j] * curve[first + j] in extended precision, from the first
// weight to the last, stored as double.
double WindowDot(const Curve& weights, const Curve& curve, int first) {
  long double sum = 0.0L;
  int count = weights.Count();
  for (int j = 1; j <= count; ++j)
    sum += static_cast<long double>(weights[j]) * static_cast<long double>(curve[first + j - 1]);
  return static_cast<double>(sum);
}

// Savitzky-Golay set k of the evaluation object (2k + 1 weights).
const Curve& Set(const COstrilo& eval, int k) { return eval.smoothingSets[k]; }

bool UsesSets(int d, int n) { return d >= 2 && d <= kSmoothingSetCount && n >= 2 * d + 1; }

// The value of set n - q centred on q, over the last 2(n - q) + 1 points.
double TailValue(const COstrilo& eval, const Curve& curve, int q) {
  int n = curve.Count();
  return WindowDot(Set(eval, n - q), curve, 2 * q - n);
}

// Appends the values of `part` to `out`.
void Append(Curve::Sequence& out, const Curve& part) {
  const auto& v = part.Values();
  out.insert(out.end(), v.begin(), v.end());
}

}  // namespace

int Low16(int value) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<unsigned>(value) & 0xFFFFu));
}

FilteredCurve PairKernels(const FilterPair& pair) {
  // Even smoothing kernel: the s-half, then its mirror without the centre.
  Curve smoothing = pair.sHalf;
  for (int i = pair.sHalf.Count() - 1; i >= 1; --i) smoothing.AppendTo(pair.sHalf[i]);
  // Odd derivative kernel: the d-half, 0, then its mirror with signs changed.
  Curve derivative = pair.dHalf;
  derivative.AppendTo(0.0);
  for (int i = pair.dHalf.Count(); i >= 1; --i) derivative.AppendTo(-pair.dHalf[i]);
  return {std::move(smoothing), std::move(derivative)};
}

FilteredCurve ApplyFilterPair(const Curve& curve, const FilterPair& pair) {
  FilteredCurve kernels = PairKernels(pair);
  return {curve.ListCorrelate(kernels.smoothed), curve.ListCorrelate(kernels.derivative)};
}

const FilterPair& PairWithTaps(const COstrilo& eval, int taps) {
  for (const FilterPair& pair : eval.filterPairs)
    if (pair.taps == taps) return pair;
  throw "PairWithTaps() no filter pair of this length";
}

void PreSmooth(int d, const COstrilo& eval, const Curve& curve, Curve& result) {
  d = Low16(d);
  int n = curve.Count();
  if (!UsesSets(d, n)) {
    result = curve;
    return;
  }
  Curve out;
  out.AppendTo(curve[1]);
  out.AppendTo(curve[2]);
  for (int p = 3; p <= d; ++p) out.AppendTo(WindowDot(Set(eval, p - 1), curve, 1));
  out.Join(curve.ListCorrelate(Set(eval, d)));
  for (int q = n - d + 1; q <= n - 2; ++q) out.AppendTo(TailValue(eval, curve, q));
  out.AppendTo(curve[n - 1]);
  out.AppendTo(curve[n]);
  result = std::move(out);
}

void PreSmoothCPVS(int d, const COstrilo& eval, const Curve& curve, Curve& result) {
  d = Low16(d);
  int n = curve.Count();
  if (!UsesSets(d, n)) {
    result = curve;
    return;
  }
  // Centres 2d + 2 .. n - d get the full window of half width d.
  Curve out = curve.ListCorrelate(Set(eval, d));
  out.Drop(d + 1);
  // Centres 2d + 1 down to 3: windows of half width floor((p - 1) / 2).  The
  // window is taken through the container so that a curve shorter than
  // 3d + 1 points fails with its index error instead of reading beyond it.
  for (int p = 2 * d + 1; p >= 3; --p) {
    int g = (p - 1) / 2;
    out.PrependTo(WindowDot(Set(eval, g), curve.Internal_Take(p - g, p + g), 1));
  }
  for (int q = n - d + 1; q <= n - 2; ++q) out.AppendTo(TailValue(eval, curve, q));
  out.PrependTo(curve[2]);
  out.PrependTo(curve[1]);
  out.AppendTo(curve[n - 1]);
  out.AppendTo(curve[n]);
  result = std::move(out);
}

namespace {

// The step thresholds of Smooth: a potential step below stepBelow smooths
// with the mainTaps pair and treats endWidth points at each end with the
// endTaps pair.  The first band the step falls into chooses the main pair;
// every band it falls into adds an end treatment, then the 5-tap pair ends
// them all.
struct StepBand {
  double stepBelow;
  int mainTaps;
  int endWidth;
  int endTaps;
};
constexpr StepBand kStepBands[] = {
    {0.0035, 25, 19, 15},
    {0.0055, 15, 11, 11},
    {0.0075, 11, 9, 9},
    {0.0095, 9, 7, 7},
};
constexpr int kCoarseStepTaps = 7;    // the main pair of a step beyond every band
constexpr int kShortestTaps = 5;      // the last end treatment
constexpr int kMaxEndTreatments = 4;  // the smallest steps stop before the 5-tap pair
// The widest end treatment takes five points off HWFIL, each of the others one.
constexpr int kWidestEnd = 19;
constexpr int kWidestEndNarrowing = 5;

// The main pair's taps: that of the first band the step falls into.
int MainTaps(double ustep) {
  for (const StepBand& band : kStepBands)
    if (Smaller(ustep, band.stepBelow)) return band.mainTaps;
  return kCoarseStepTaps;
}

// The end treatments of Smooth: both ends of the curve, inwards to outwards,
// with ever shorter pairs.  Each pair's values lie outside those of the
// pairs before it: the fronts are laid out last to first, the backs first to
// last.  Every treatment lowers HWFIL and adds its values to `count`.
class EndTreatments {
 public:
  EndTreatments(COstrilo& eval, const Curve& curve, int debug, DebugList& debugLines, int& count)
      : eval_(eval), curve_(curve), debug_(debug), debugLines_(debugLines), count_(count) {}

  // One band's treatment for every band the step falls into, then the
  // 5-tap pair; at most four, so the smallest steps stop before the 5-tap
  // pair.
  void Apply(double ustep) {
    int treated = 0;
    for (const StepBand& band : kStepBands)
      if (Smaller(ustep, band.stepBelow) && ++treated <= kMaxEndTreatments)
        Treat(band.endWidth, band.endTaps);
    if (++treated <= kMaxEndTreatments) Treat(kShortestTaps, kShortestTaps);
  }

  // The smoothed values and the slopes of the front treatments, outermost
  // first, onto the two sequences.
  void AppendFronts(Curve::Sequence& smoothed, Curve::Sequence& slope) const {
    for (auto front = fronts_.rbegin(); front != fronts_.rend(); ++front) {
      Append(smoothed, front->smoothed);
      Append(slope, front->derivative);
    }
  }
  // Those of the back treatments, innermost first.
  void AppendBacks(Curve::Sequence& smoothed, Curve::Sequence& slope) const {
    for (const FilteredCurve& back : backs_) {
      Append(smoothed, back.smoothed);
      Append(slope, back.derivative);
    }
  }

 private:
  // The first and the last `width` points with the pair of `taps` taps.
  void Treat(int width, int taps) {
    int n = curve_.Count();
    const FilterPair& pair = PairWithTaps(eval_, taps);
    fronts_.push_back(ApplyFilterPair(curve_.Internal_Take(1, width), pair));
    backs_.push_back(ApplyFilterPair(curve_.Internal_Take(n - width + 1, n), pair));
    count_ += fronts_.back().smoothed.Count() + backs_.back().smoothed.Count();
    eval_.HWFIL -= (width == kWidestEnd) ? kWidestEndNarrowing : 1;
    if (debug_ & kSmoothBit)
      debugLines_.AddFormatted(L"Smooth: Len(ds0),HWFIL=%s",
                               {static_cast<double>(count_), static_cast<double>(eval_.HWFIL)});
  }

  COstrilo& eval_;
  const Curve& curve_;
  int debug_;
  DebugList& debugLines_;
  int& count_;
  std::vector<FilteredCurve> fronts_, backs_;
};

}  // namespace

void Smooth(COstrilo& eval, const Curve& curve, int debug, Curve& result, Curve& derivative,
            MessageList& messages, DebugList& debugLines, double ustep) {
  int n = curve.Count();
  if (debug & kSmoothBit)
    debugLines.AddFormatted(L"Smooth In: Len(dat),ustep=%s", {static_cast<double>(n), ustep});

  const FilterPair& main = PairWithTaps(eval, MainTaps(ustep));
  eval.HWFIL = main.dHalf.Count();
  if (n < 2 * eval.HWFIL + 1) {
    messages.Add(kMsgTooFewPointsForFilter);
    return;
  }

  // The centre values are correlated straight into the result below; only
  // their number is needed before.
  FilteredCurve mainKernels = PairKernels(main);
  int count = std::max(0, n - mainKernels.smoothed.Count() + 1);
  if (debug & kSmoothBit)
    debugLines.AddFormatted(L"Smooth: Len(ds0),HWFIL=%s",
                            {static_cast<double>(count), static_cast<double>(eval.HWFIL)});
  EndTreatments ends(eval, curve, debug, debugLines, count);
  ends.Apply(ustep);

  // The outermost `kept` points keep the measured values and the first and
  // last filtered slope.
  int kept = eval.HWFIL;
  Curve head = curve.Internal_Take(1, kept);
  Curve tail = curve.Internal_Take(n - kept + 1, n);
  Curve::Sequence smoothed, slope;
  smoothed.reserve(static_cast<size_t>(count) + 2 * static_cast<size_t>(kept));
  slope.reserve(smoothed.capacity());
  Append(smoothed, head);
  slope.resize(static_cast<size_t>(kept));  // filled once the first slope is known
  ends.AppendFronts(smoothed, slope);
  curve.AppendCorrelation(mainKernels.smoothed, smoothed);
  curve.AppendCorrelation(mainKernels.derivative, slope);
  ends.AppendBacks(smoothed, slope);
  Append(smoothed, tail);
  std::fill(slope.begin(), slope.begin() + kept, slope[static_cast<size_t>(kept)]);
  slope.insert(slope.end(), static_cast<size_t>(kept), slope.back());

  result = Curve(std::move(smoothed));
  derivative = Curve(std::move(slope));
  eval.HWFIL = kept + 1;
  if (debug & kSmoothBit)
    debugLines.AddFormatted(L"Smooth Out: Len(ds0),HWFIL=%s",
                            {static_cast<double>(result.Count()), static_cast<double>(eval.HWFIL)});
}

}  // namespace ostrilo
