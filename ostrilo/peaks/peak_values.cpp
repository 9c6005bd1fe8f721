#include "ostrilo/peaks/peak_values.hpp"

#include <cmath>
#include <cstring>

#include "ostrilo/core/base_line_value.hpp"
#include "ostrilo/core/int_conversion.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/peak_maximum.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

double PeakArea(const Result& peak, const Curve& y) {
  Curve base = BaseVectorOf(peak.baseLine);
  PointListCursor cursor(base);
  auto b = [&](double x) { return cursor.ValueAt(x); };
  double xs = peak.baseLine.startX, xe = peak.baseLine.endX;
  double area = 0.0;
  int first = CeilToInt(xs);
  int last = FloorToInt(xe);
  if (first > last) {
    // Both ends inside one segment: only the part between them counts.
    if (!Smaller(xs, xe)) return 0.0;
    int m = last;
    auto at = [&](double x) { return y[m] + (x - m) * (y[m + 1] - y[m]); };
    double w = xe - xs;
    return SegmentArea(w * at(xs), w * at(xe), w * b(xs), w * b(xe));
  }
  // Each point's base value serves the segments on both sides of it.
  double below = first <= last - 1 ? b(first) : 0.0;
  if (y.IsPresent() && first >= 1 && last <= y.Count()) {
    // Every point of the loop lies on the curve: plain reads.
    const double* v = y.Values().data();  // v[k - 1]: y[k]
    bool lowA = first <= last - 1 && SmallerOrEqual(v[first - 1], below);
    int k = first;
    // Two segments at a time: their far points are compared with the base
    // side by side, then both areas are added in order.
    for (; k + 1 <= last - 1; k += 2) {
      const double next = b(k + 1), after = b(k + 2);
      Lanes2 points;
      std::memcpy(&points, v + k, sizeof points);
      const unsigned low = LaneBits(SmallerOrEqual(points, Lanes2{next, after}));
      const bool lowB = (low & 1) != 0, lowC = (low & 2) != 0;
      area += SegmentAreaOf(v[k - 1], v[k], below, next, lowA, lowB);
      area += SegmentAreaOf(v[k], v[k + 1], next, after, lowB, lowC);
      below = after;
      lowA = lowC;
    }
    for (; k <= last - 1; ++k) {
      double next = b(k + 1);
      bool lowB = SmallerOrEqual(v[k], next);
      area += SegmentAreaOf(v[k - 1], v[k], below, next, lowA, lowB);
      below = next;
      lowA = lowB;
    }
  } else {
    for (int k = first; k <= last - 1; ++k) {
      double next = b(k + 1);
      area += SegmentArea(y[k], y[k + 1], below, next);
      below = next;
    }
  }
  if (Smaller(xs, first)) {
    int l = first;
    double w = l - xs;
    double ys = y[l - 1] + (xs - (l - 1)) * (y[l] - y[l - 1]);
    area += SegmentArea(w * ys, w * y[l], w * b(xs), w * b(l));
  }
  if (Greater(xe, last)) {
    int h = last;
    double w = xe - h;
    double ye = y[h] + w * (y[h + 1] - y[h]);
    area += SegmentArea(w * y[h], w * ye, w * b(h), w * b(xe));
  }
  return area;
}

double DerivSpan(const Curve& curve, double x1, double x2) {
  int first = CeilToInt(x1);
  int last = FloorToInt(x2);
  if (first < 1) first = 1;
  if (last > curve.Count()) last = curve.Count();
  if (first > last) return 0.0;  // no point under the line
  const double* part = curve.Values().data() + (first - 1);
  int count = last - first + 1;
  return part[MaxPosition(part, count) - 1] - part[MinPosition(part, count) - 1];
}

void GetOutValues(const Curve& y, const Curve& d, const PeakList& peaks, PeakList& out) {
  out = PeakList(peaks);
  for (Result& c : out.Values()) {
    c.peakHeight = c.maxPeakY - BaseLineValue(c.baseLine, c.maxPeakX);
    c.peakArea = PeakArea(c, y);
    c.diffFirstDeriv = DerivSpan(d, c.baseLine.startX, c.baseLine.endX);
  }
}

}  // namespace ostrilo
