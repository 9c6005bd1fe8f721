// The measured points of a spline object and the knots chosen from them.
// Points stay in the host's units; knots are normalised to the unit range
// of the points and carry a chord-length curve parameter t.
#pragma once

#include <cstdint>

#include "evaluation/curvix/containers.hpp"

namespace curvix {

struct xyObj {
  double x = 0.0;
  double y = 0.0;
};

struct knotRec {
  double x = 0.0;
  double y = 0.0;
  double t = 0.0;
};

class xyListObj {
 public:
  explicit xyListObj(std::int32_t capacity);
  virtual ~xyListObj() = default;
  xyListObj(const xyListObj&) = delete;
  xyListObj& operator=(const xyListObj&) = delete;

  // Adds a point; a point with a non-finite coordinate is refused.
  bool AddPt(double x, double y);

  // Between the host's units and the normalised ones.  The mapping is fixed
  // when the knots are built: points added later do not move it, so knots
  // and every result built on them keep one mapping.
  double NormX(double x) const { return (x - MinX()) / SpanX(); }
  double NormY(double y) const { return (y - MinY()) / SpanY(); }
  double RealX(double u) const { return u * SpanX() + MinX(); }
  double RealY(double v) const { return v * SpanY() + MinY(); }
  double MinX() const { return knotsValid ? mapMinX_ : xPoints.range.min; }
  double SpanX() const { return knotsValid ? mapSpanX_ : xPoints.range.span; }
  double MinY() const { return knotsValid ? mapMinY_ : yPoints.range.min; }
  double SpanY() const { return knotsValid ? mapSpanY_ : yPoints.range.span; }

  bool PutKnot(std::int32_t i, double x, double y, double t);
  bool AddKnot(std::int32_t& n, double x, double y, double distance);
  // Chooses the knots; false (knots not valid) for a point set without two
  // distinct knots.
  bool BuildKnots();

  knotRec Knot(std::int32_t i) const { return {knotX[i], knotY[i], knotT[i]}; }

  std::int32_t pointCount = 0;
  std::int32_t knotCount = 0;
  std::int32_t lastKnot = -1;
  fltMin1RngArrObj xPoints;
  fltMin1RngArrObj yPoints;
  bool knotsValid = false;
  fltMin1RngArrObj knotT;  // its range is tRange
  fltMin1RngArrObj knotX;
  fltMin1RngArrObj knotY;

 private:
  void ScanKnots(std::int32_t first, std::int32_t last, std::int32_t& n);
  void ClearKnots();

  double mapMinX_ = 0.0;
  double mapSpanX_ = 1.0;
  double mapMinY_ = 0.0;
  double mapSpanY_ = 1.0;
};

}  // namespace curvix
