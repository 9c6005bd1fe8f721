// The value of a base line at any position: the polyline through its points,
// extended along the end segments beyond the first and the last point.  A
// base line is either a TBaseLine-like record or a base vector (x1, y1, x2,
// y2, ... in ascending x).
#pragma once

#include <limits>
#include <vector>

#include "ostrilo/core/engine_records.hpp"

namespace ostrilo {

// The element number (1, 3, 5, ...) of the x of the first point whose x
// equals x to 15 digits; -1 when there is none or the list is absent.
int FindPointX(const Curve& base, double x);

// The polyline's value at x.  Where the two points of an end segment share
// their x, the extension takes the y of the end point on the side of x.  An
// absent or empty list throws the container's texts.
double PointListValue(const Curve& base, double x);

// PointListValue along a run of increasing x: the segment found for one x is
// where the search for the next one starts, and so is the first point that
// may still equal it, so that a run over the base costs one pass over its
// points rather than one pass per value.  Every value is exactly
// PointListValue's (exact-match rule, end-segment extension and the texts
// it throws included), whatever the order of x: a smaller x than the one
// before starts the search again at the first point.  The list must not
// change while the cursor reads it.
class PointListCursor {
 public:
  explicit PointListCursor(const Curve& base);
  double ValueAt(double x) {
    // Inside the stretch where no point can equal x and the segment stays.
    if (x >= quietFrom_ && x < quietTo_) return quietY_ + slope_ * (x - quietX_);
    return Search(x);
  }

 private:
  double Search(double x);
  void Restart();

  const Curve& base_;
  bool general_ = true;     // PointListValue itself answers: too few points
  bool windowed_ = false;   // no x is NaN or near zero: the window search holds
  std::vector<int> order_;  // the points by ascending x; empty when in order
  int points_ = 0;
  int first_ = 1;    // no point ranked before it can equal any x from the last one on
  int segment_ = 1;  // the segment search of the last x stopped here
  double last_ = 0.0;
  int slopeSegment_ = 0;  // the segment whose slope slope_ holds (0: none)
  double slope_ = 0.0;
  // From the last x searched up to quietTo_ no point can equal x and the
  // segment (through quietX_, quietY_ with slope_) stays; empty when the
  // last search did not end on a sloping segment.
  double quietFrom_ = std::numeric_limits<double>::infinity();
  double quietTo_ = -std::numeric_limits<double>::infinity();
  double quietX_ = 0.0, quietY_ = 0.0;
};

// PointListValue of the base line's points (startX and endX are not read).
double BaseLineValue(const BaseLine& line, double x);

// The base vector of a base line's points.
Curve BaseVectorOf(const BaseLine& line);

}  // namespace ostrilo
