// Double-double arithmetic for the smoothing's most ill-conditioned
// systems: some 106 significant bits from pairs of doubles.
#pragma once

#include <cmath>

namespace curvix {

// Double-double arithmetic: a value is the unevaluated sum hi + lo of two
// doubles with |lo| <= ulp(hi) / 2, some 106 significant bits in all
// (Dekker's exact products by splitting, Knuth's exact sums).  Only what the
// smoothing needs is here: the four operations, comparisons and 1 / sqrt.
class DoubleDouble {
 public:
  constexpr DoubleDouble() = default;
  constexpr DoubleDouble(double v) : hi_(v) {}  // NOLINT: widens like a built-in type

  static DoubleDouble FromLongDouble(long double v) {
    const double hi = static_cast<double>(v);
    return Parts(hi, static_cast<double>(v - hi));
  }
  long double ToLongDouble() const {
    return static_cast<long double>(hi_) + static_cast<long double>(lo_);
  }
  explicit operator double() const { return hi_; }
  // The two parts: the value rounded to double, and what it leaves.
  double High() const { return hi_; }
  double Low() const { return lo_; }

  friend DoubleDouble operator-(DoubleDouble v) { return Parts(-v.hi_, -v.lo_); }
  friend DoubleDouble operator+(DoubleDouble x, DoubleDouble y) {
    double e1 = 0, e2 = 0;
    const double s = TwoSum(x.hi_, y.hi_, e1);
    const double t = TwoSum(x.lo_, y.lo_, e2);
    e1 += t;
    double e = 0;
    const double u = FastTwoSum(s, e1, e);
    e += e2;
    double lo = 0;
    const double hi = FastTwoSum(u, e, lo);
    return Parts(hi, lo);
  }
  friend DoubleDouble operator-(DoubleDouble x, DoubleDouble y) { return x + -y; }
  friend DoubleDouble operator*(DoubleDouble x, DoubleDouble y) {
    double e = 0;
    const double p = TwoProduct(x.hi_, y.hi_, e);
    e += x.hi_ * y.lo_ + x.lo_ * y.hi_;
    double lo = 0;
    const double hi = FastTwoSum(p, e, lo);
    return Parts(hi, lo);
  }
  friend DoubleDouble operator/(DoubleDouble x, DoubleDouble y) {
    const double q1 = x.hi_ / y.hi_;
    DoubleDouble r = x - y * q1;
    const double q2 = r.hi_ / y.hi_;
    r = r - y * q2;
    const double q3 = r.hi_ / y.hi_;
    double lo = 0;
    const double hi = FastTwoSum(q1, q2, lo);
    return Parts(hi, lo) + q3;
  }
  DoubleDouble& operator+=(DoubleDouble v) { return *this = *this + v; }
  DoubleDouble& operator-=(DoubleDouble v) { return *this = *this - v; }

  friend bool operator<(DoubleDouble x, DoubleDouble y) {
    return x.hi_ < y.hi_ || (x.hi_ == y.hi_ && x.lo_ < y.lo_);
  }
  friend bool operator>(DoubleDouble x, DoubleDouble y) { return y < x; }
  friend bool operator<=(DoubleDouble x, DoubleDouble y) { return !(y < x) && x == x && y == y; }
  friend bool operator>=(DoubleDouble x, DoubleDouble y) { return y <= x; }
  friend bool operator==(DoubleDouble x, DoubleDouble y) {
    return x.hi_ == y.hi_ && x.lo_ == y.lo_;
  }

  // 1 / sqrt(v): the double root and one Newton step, which doubles its bits.
  friend DoubleDouble InvSqrtDD(DoubleDouble v) {
    if (!(v.hi_ > 0.0) || !std::isfinite(v.hi_)) return 1.0 / std::sqrt(v.hi_);
    const DoubleDouble r = 1.0 / std::sqrt(v.hi_);
    return r + r * (1.0 - v * r * r) * 0.5;
  }

 private:
  static DoubleDouble Parts(double hi, double lo) {
    DoubleDouble v;
    v.hi_ = hi;
    v.lo_ = lo;
    return v;
  }
  static double TwoSum(double a, double b, double& e) {
    const double s = a + b;
    const double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
    return s;
  }
  static double FastTwoSum(double a, double b, double& e) {
    const double s = a + b;
    e = b - (s - a);
    return s;
  }
  static void Split(double a, double& hi, double& lo) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    hi = t - (t - a);
    lo = a - hi;
  }
  static double TwoProduct(double a, double b, double& e) {
    const double p = a * b;
    double ah = 0, al = 0, bh = 0, bl = 0;
    Split(a, ah, al);
    Split(b, bh, bl);
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    return p;
  }

  double hi_ = 0.0;
  double lo_ = 0.0;
};

}  // namespace curvix
