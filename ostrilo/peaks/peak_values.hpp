// The values of a peak besides its positions: the height above the base
// line at the maximum, the area between curve and base line where the curve
// lies above it, and the span of the first derivative under the base line.
// All in point units (areas in curve units times points).
#pragma once

#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/layer.hpp"

namespace ostrilo {

// The area over a width of 1 where the straight line ya -> yb lies above the
// straight line ba -> bb.  Scaling all four by w scales the result by w.
// SegmentArea with belowA = SmallerOrEqual(ya, ba) and belowB =
// SmallerOrEqual(yb, bb) already known (the area loop compares each point
// once for the segments on both sides of it).
inline double SegmentAreaOf(double ya, double yb, double ba, double bb, bool belowA, bool belowB) {
  if (belowA && belowB) return 0.0;
  if (belowA) {
    double L = (yb - bb) + (ba - ya);
    return (1.0 - (ba - ya) / L) * (yb - bb) * 0.5;
  }
  if (belowB) {
    double L = (yb - bb) + (ba - ya);
    return (ba - ya) * 0.5 * (ya - ba) / L;
  }
  return (ya - ba + yb - bb) * 0.5;
}

inline double SegmentArea(double ya, double yb, double ba, double bb) {
  return SegmentAreaOf(ya, yb, ba, bb, SmallerOrEqual(ya, ba), SmallerOrEqual(yb, bb));
}

// The area between y and the peak's base line from startX to endX, counting
// only where the curve lies above the base line; partial segments at
// fractional ends are included.
double PeakArea(const Result& peak, const Curve& y);

// The largest minus the smallest value of the curve over ceil(x1) ..
// floor(x2); 0 when that range holds no point of the curve.
double DerivSpan(const Curve& curve, double x1, double x2);

// Stores in `out` (first) a new list with a copy of every peak carrying
// peakHeight, peakArea and diffFirstDeriv.
void GetOutValues(const Curve& y, const Curve& d, const PeakList& peaks, PeakList& out);

}  // namespace ostrilo
