// The value of a base line at any position: the polyline through its points,
// extended along the end segments beyond the first and the last point.  A
// base line is either a TBaseLine-like record or a base vector (x1, y1, x2,
// y2, ... in ascending x).
#pragma once

#include "ostrilo/core/engine_records.hpp"

namespace ostrilo {

// The element number (1, 3, 5, ...) of the x of the first point whose x
// equals x to 15 digits; -1 when there is none or the list is absent.
int FindPointX(const Curve& base, double x);

// The polyline's value at x.  Where the two points of an end segment share
// their x, the extension takes the y of the end point on the side of x.  An
// absent or empty list throws the container's texts.
double PointListValue(const Curve& base, double x);

// PointListValue of the base line's points (startX and endX are not read).
double BaseLineValue(const BaseLine& line, double x);

// The base vector of a base line's points.
Curve BaseVectorOf(const BaseLine& line);

}  // namespace ostrilo
