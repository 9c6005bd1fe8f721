#include "ostrilo/core/base_line_value.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrilo/core/tolerant.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

int FindPointX(const Curve& base, double x) {
  if (!base.IsPresent()) return -1;
  int count = base.Count();
  for (int k = 1; k < count; k += 2)
    if (Equal(base[k], x)) return k;
  return -1;
}

namespace {

// The value at x of segment k (points k and k + 1) of the list v (x1, y1, x2,
// y2, ... from element 0).  Where the two points share their x, the y of
// the end point on the side of x.
double SegmentSlope(const double* v, int k) {
  double xk = v[2 * k - 2], yk = v[2 * k - 1];
  double xn = v[2 * k], yn = v[2 * k + 1];
  return (yk - yn) / (xk - xn);
}

// The same with the segment's slope (SegmentSlope) already at hand.
double OnSegment(const double* v, int k, double slope, double x) {
  double xk = v[2 * k - 2], yk = v[2 * k - 1];
  double xn = v[2 * k], yn = v[2 * k + 1];
  if (xk == xn) return x > xn ? yn : yk;  // the end point on the side of x
  return yk + slope * (x - xk);
}

double OnSegment(const double* v, int k, double x) {
  return OnSegment(v, k, SegmentSlope(v, k), x);
}

// Point k is the last one before the first point beyond x, searched from
// point k on (at least point 1, at most the last point).
int SegmentFrom(const double* v, int points, int k, double x) {
  while (k < points && !(v[2 * k] > x)) ++k;
  return k;
}

// Points nearer to x than 10^-kWindowDigits of the larger magnitude are
// compared with x one by one; the others cannot equal x, nor (beyond it) any
// larger x, with a wide margin over the rounding of the comparison.
constexpr int kWindowDigits = 13;
// Below this magnitude (zero apart) the margin is not kept; such a list or
// such an x goes to PointListValue.
constexpr double kSmallestWindowed = 1e-280;

bool Windowed(double x) { return x == 0.0 || std::fabs(x) >= kSmallestWindowed; }

// An x below p by more than kQuietMargin times |p| is not equal to p at
// kWindowDigits, with a wide margin over rounding (of either sign).
constexpr double kQuietMargin = 1e-12;
static_assert(kQuietMargin >= 10 * 1e-13, "the quiet margin exceeds the window");

}  // namespace

double PointListValue(const Curve& base, double x) {
  int found = FindPointX(base, x);
  if (found > 0) return base[found + 1];
  int points = base.Count() / 2;
  if (points < 2) return base[2];  // one point (with none the read throws)
  // k: the last point before the first one beyond x, the last segment
  // extended.
  const double* v = base.Values().data();
  int k = SegmentFrom(v, points, 1, x);
  if (k == points) k = points - 1;
  return OnSegment(v, k, x);
}

PointListCursor::PointListCursor(const Curve& base) : base_(base) {
  if (!base.IsPresent() || base.Count() < 4) return;
  general_ = false;
  points_ = base.Count() / 2;
  const double* v = base.Values().data();
  windowed_ = true;
  bool ascending = true;
  for (int i = 1; i <= points_ && windowed_; ++i) {
    double x = v[2 * i - 2];
    windowed_ = !std::isnan(x) && Windowed(x);
    ascending = ascending && (i == 1 || x >= v[2 * i - 4]);
  }
  if (windowed_ && !ascending) {
    // The points in ascending x, equal x in list order.
    order_.resize(static_cast<size_t>(points_));
    for (int i = 1; i <= points_; ++i) order_[static_cast<size_t>(i - 1)] = i;
    std::stable_sort(order_.begin(), order_.end(),
                     [v](int a, int b) { return v[2 * a - 2] < v[2 * b - 2]; });
  }
  Restart();
}

void PointListCursor::Restart() {
  first_ = 1;
  segment_ = 1;
  last_ = -std::numeric_limits<double>::infinity();
  quietFrom_ = std::numeric_limits<double>::infinity();
}

double PointListCursor::Search(double x) {
  quietFrom_ = std::numeric_limits<double>::infinity();
  if (general_ || std::isnan(x) || !Windowed(x)) return PointListValue(base_, x);
  if (x < last_) Restart();
  last_ = x;
  const double* v = base_.Values().data();
  auto pointX = [v](int i) { return v[2 * i - 2]; };
  // The point at rank r of the ascending order.
  auto ranked = [this](int r) { return order_.empty() ? r : order_[static_cast<size_t>(r - 1)]; };
  if (windowed_) {
    // Every point equal to x lies in the window around x; the first of them
    // in list order answers (in an ascending list the first in the window).
    while (first_ <= points_ && pointX(ranked(first_)) < x &&
           !Equal(pointX(ranked(first_)), x, kWindowDigits))
      ++first_;
    int found = 0;
    for (int r = first_; r <= points_; ++r) {
      int i = ranked(r);
      // Not equal at the window's digits is not equal at 15 either.
      if (pointX(i) > x && !Equal(pointX(i), x, kWindowDigits)) break;
      if (Equal(pointX(i), x) && (found == 0 || i < found)) {
        found = i;
        if (order_.empty()) break;
      }
    }
    if (found > 0) return v[2 * found - 1];
  } else {
    int found = FindPointX(base_, x);
    if (found > 0) return base_[found + 1];
  }
  // Every point before segment_ lay at or below the last x, so at or below
  // this one.
  segment_ = SegmentFrom(v, points_, segment_, x);
  int k = segment_ == points_ ? points_ - 1 : segment_;
  if (k != slopeSegment_) {
    slopeSegment_ = k;
    slope_ = SegmentSlope(v, k);
  }
  if (windowed_ && pointX(k) != pointX(k + 1)) {
    // Up to the next point that may equal x, and to the end of the segment.
    double to = std::numeric_limits<double>::infinity();
    if (first_ <= points_) {
      double next = pointX(ranked(first_));
      to = next - kQuietMargin * std::fabs(next);
    }
    if (segment_ < points_ && pointX(segment_ + 1) < to) to = pointX(segment_ + 1);
    quietFrom_ = x;
    quietTo_ = to;
    quietX_ = pointX(k);
    quietY_ = v[2 * k - 1];
  }
  return OnSegment(v, k, slope_, x);
}

Curve BaseVectorOf(const BaseLine& line) {
  Curve base;
  base.Values().reserve(line.points.size() * 2);
  for (const TFunctionPoint& p : line.points) {
    base.AppendTo(p.x);
    base.AppendTo(p.y);
  }
  return base;
}

double BaseLineValue(const BaseLine& line, double x) {
  return PointListValue(BaseVectorOf(line), x);
}

}  // namespace ostrilo
