#include "ostrilo/peaks/limit_check_bell.hpp"

#include <algorithm>
#include <cstring>

#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/bell_shape.hpp"
#include "ostrilo/peaks/limit_check_support.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace {

using limit_check::At;
using limit_check::IsLocalMinimum;
using limit_check::Position;

// The first j from `from` towards `to` (exclusive; `step` +1 or -1) at
// which w has a local minimum.  Only positions with both neighbours inside
// the window are visited, so an empty or short window finds nothing.
int FirstWindowMinimum(const Curve& w, int from, int to, int step) {
  const int lo = 2, hi = w.Count() - 1;
  if (step > 0) {
    for (int j = std::max(from, lo); j < to && j <= hi; ++j)
      if (IsLocalMinimum(w, j)) return j;
  } else {
    for (int j = std::min(from, hi); j > to && j >= lo; --j)
      if (IsLocalMinimum(w, j)) return j;
  }
  return 0;
}

// Min, max of the window and xpeak for the line of a failed test; "NA" in
// place of the extremes of an empty window.
void AddNotBellLine(DebugList& debugLines, const Curve& w, int xpeak) {
  if (w.Count() > 0) {
    const double* values = w.Values().data();
    debugLines.AddFormatted(L"Not bell shaped Min[dat],Max[dat],xpeak = %s",
                            {MinVal(values, w.Count()), MaxVal(values, w.Count()), double(xpeak)});
    return;
  }
  WideString line(L"Not bell shaped Min[dat],Max[dat],xpeak = NA, NA, ");
  line += double(xpeak);
  debugLines.Add(line.Str());
}

class BellPass {
 public:
  BellPass(const Curve& y, const Curve& d, int hwfil, PeakList& work, bool debug,
           DebugList& debugLines)
      : y_(y), d_(d), hw_(hwfil), work_(work), debug_(debug), lines_(debugLines) {}

  // Checks peak m; answers false when it stays not bell shaped.
  bool Check(int m) {
    m_ = m;
    Result& p = work_[m];
    x1_ = Position(p.limitXFrontCoarse);
    x2_ = Position(p.limitXRearCoarse);
    if (Test()) {
      Tighten(p);
      return true;
    }
    const int x1old = x1_, x2old = x2_;
    if (debug_) AddNotBellLine(lines_, w_, xpeak_);
    ValleysOfCurve(p);
    if (x1_ == x1old && x2_ == x2old) {
      const double* values = w_.Values().data();
      if (LessEqual(values, w_.Count()) != 0 || GreaterEqual(values, w_.Count()) != 0)
        DerivativeFeet(p);
      else
        OuterWindowMinima();
      if (debug_)
        lines_.AddFormatted(L"feet changed to: %s, check peak again", {double(x1_), double(x2_)});
    }
    if (!Test()) {
      if (debug_)
        lines_.AddFormatted(
            L"not bell shaped, search minimas in dat-base and check again. Before=%s",
            {double(x1_), double(x2_)});
      InnerWindowMinima();
      if (!Test()) return false;
    }
    p.limitXFrontCoarse = x1_;
    p.limitXRearCoarse = x2_;
    Tighten(p);
    return true;
  }

  std::vector<std::wstring> MessageParameters() const {
    return NotBellShapedParameters(x1_, x2_, xpeak_, w_);
  }

 private:
  bool Test() { return CheckBellShape(debug_, y_, work_, m_, x1_, x2_, thr_, xpeak_, w_, lines_); }

  // The first valley of the curve right of x1 before the maximum, and the
  // first one right of the maximum before x2.
  void ValleysOfCurve(const Result& p) {
    const int peak = Position(p.peakXCoarse);
    for (int j = x1_ + 1; j < peak; ++j)
      if (IsLocalMinimum(y_, j)) {
        x1_ = j;
        break;
      }
    for (int j = peak + 1; j < x2_; ++j)
      if (IsLocalMinimum(y_, j)) {
        x2_ = j;
        break;
      }
  }

  // Outwards from the fine inflexion points while the differences of d keep
  // falling, never closer than HWFIL to the curve's ends.
  void DerivativeFeet(const Result& p) {
    if (debug_) lines_.Add(L"no min found try max. 2. deriv.");
    int j = Position(p.inflexionXFrontFine);
    double t = At(d_, j + 1) - At(d_, j);
    while (j > hw_ && Greater(t, At(d_, j) - At(d_, j - 1))) {
      t = At(d_, j) - At(d_, j - 1);
      --j;
    }
    x1_ = j;
    j = Position(p.inflexionXRearFine);
    t = At(d_, j) - At(d_, j - 1);
    const int last = d_.Count() - hw_;
    while (j < last && Greater(t, At(d_, j + 1) - At(d_, j))) {
      t = At(d_, j + 1) - At(d_, j);
      ++j;
    }
    x2_ = j;
  }

  // Up to three tries with the window minima nearest to the window's ends.
  void OuterWindowMinima() {
    if (debug_) lines_.Add(L"try to locate minima in baseline-curve");
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int x1 = x1_;
      if (int j = FirstWindowMinimum(w_, w_.Count() - 2, xpeak_ + 1, -1)) x2_ = x1 + j - 1;
      if (int j = FirstWindowMinimum(w_, 3, xpeak_, +1)) x1_ = x1 + j - 1;
      if (Test()) break;
    }
  }

  // Up to three tries with the window minima nearest to the maximum on the
  // right and nearest to the window's start on the left.
  void InnerWindowMinima() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int x1 = x1_;
      if (int j = FirstWindowMinimum(w_, xpeak_ + 1, w_.Count() - 1, +1)) x2_ = x1 + j - 1;
      if (int j = FirstWindowMinimum(w_, 2, xpeak_, +1)) x1_ = x1 + j - 1;
      if (debug_) lines_.AddFormatted(L"New feet %s", {double(x1_), double(x2_)});
      if (Test()) break;
    }
  }

  // The feet move in to where the window rises again by more than thr
  // outside xpeak +- 3.
  // After a passed test 2 <= xpeak <= k - 2, so every read lies in the
  // window (v[j - 1]: w[j]).
  void Tighten(Result& p) {
    const int k = w_.Count();
    const double* v = w_.Values().data();
    int j = xpeak_ - 3;
    // Four positions at a time while none of them rises by more than thr.
    for (; j - 3 > 1; j -= 4) {
      Lanes2 outer0, outer1, inner0, inner1;
      std::memcpy(&outer0, v + (j - 5), sizeof outer0);  // w[j - 4], w[j - 3]
      std::memcpy(&outer1, v + (j - 3), sizeof outer1);  // w[j - 2], w[j - 1]
      std::memcpy(&inner0, v + (j - 4), sizeof inner0);  // w[j - 3], w[j - 2]
      std::memcpy(&inner1, v + (j - 2), sizeof inner1);  // w[j - 1], w[j]
      if (LaneBits(Greater(outer0, inner0 + thr_) | Greater(outer1, inner1 + thr_)) != 0) break;
    }
    for (; j > 1; --j)
      if (Greater(v[j - 2], v[j - 1] + thr_)) {
        p.limitXFrontCoarse = x1_ + j - 1;
        break;
      }
    if (debug_ && Position(p.limitXFrontCoarse) != x1_)
      lines_.AddFormatted(L"CheckLimitPoints: Left limit changed to. %s", {double(j)});
    j = xpeak_ + 3;
    for (; j + 3 < k; j += 4) {
      Lanes2 outer0, outer1, inner0, inner1;
      std::memcpy(&outer0, v + j, sizeof outer0);        // w[j + 1], w[j + 2]
      std::memcpy(&outer1, v + (j + 2), sizeof outer1);  // w[j + 3], w[j + 4]
      std::memcpy(&inner0, v + (j - 1), sizeof inner0);  // w[j], w[j + 1]
      std::memcpy(&inner1, v + (j + 1), sizeof inner1);  // w[j + 2], w[j + 3]
      if (LaneBits(Greater(outer0, inner0 + thr_) | Greater(outer1, inner1 + thr_)) != 0) break;
    }
    for (; j < k; ++j)
      if (Greater(v[j], v[j - 1] + thr_)) {
        p.limitXRearCoarse = x1_ + j - 1;
        break;
      }
    if (debug_ && Position(p.limitXRearCoarse) != x2_)
      lines_.AddFormatted(L"CheckLimitPoints: Right limit changed to. %s", {double(j)});
  }

  const Curve& y_;
  const Curve& d_;
  const int hw_;
  PeakList& work_;
  const bool debug_;
  DebugList& lines_;
  int m_ = 0;
  int x1_ = 0, x2_ = 0;
  Curve w_;
  int xpeak_ = 0;
  double thr_ = 0.0;
};

}  // namespace

void CheckLimitPoints3(const Curve& y, const Curve& d, const int& HWFIL, const PeakList& peaks,
                       bool debug, PeakList& out, MessageList& messages, DebugList& debugLines) {
  PeakList work(peaks);
  PositionList removed;
  const int count = work.Count();
  BellPass pass(y, d, HWFIL, work, debug, debugLines);
  for (int m = 1; m <= count; ++m) {
    Result& p = work[m];
    const bool fused = p.limitModeFront < -1 || p.limitModeRear < -1;
    if (!fused && !pass.Check(m)) {
      messages.Add(kMsgNotBellShaped, pass.MessageParameters());
      removed.AppendTo(m);
      if (m > 1 && work[m - 1].limitModeRear < 0) work[m - 1].limitModeRear *= -1;
      if (m < count && work[m + 1].limitModeFront < 0) work[m + 1].limitModeFront *= -1;
      continue;
    }
    if (m < count) {
      Result& next = work[m + 1];
      if (p.limitModeRear == -1 && next.limitModeFront == -1 &&
          Smaller(p.limitXRearCoarse, next.limitXFrontCoarse))
        next.limitXFrontCoarse = p.limitXRearCoarse;
    }
  }
  out = WithoutPositions(work, removed);
}

}  // namespace ostrilo
