// Tolerant comparisons, rounding, extreme values, monotony tests and list
// correlation (the rule of the comparisons is described in ostrilo_base.hpp).
#include <climits>
#include <array>
#include <cmath>
#include <new>

#include "ostrilo_base/ostrilo_base.hpp"

namespace {

// 10^-d for the digit counts in use, computed once: the comparisons run in
// every inner loop of the engine, and pow is costly there.
double Tolerance(int digits) {
  static const auto table = [] {
    std::array<double, 64> t{};
    for (int d = 0; d < static_cast<int>(t.size()); ++d) t[d] = std::pow(10.0, -d);
    return t;
  }();
  return digits < static_cast<int>(table.size()) ? table[digits] : std::pow(10.0, -digits);
}

bool Equal(double a, double b, int digits) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (a == b) return true;
  if (digits <= 0 || !std::isfinite(a) || !std::isfinite(b)) return false;
  double scale = std::fmax(std::fabs(a), std::fabs(b));
  return std::fabs(a - b) <= Tolerance(digits) * scale;
}

bool AnyNaN(double a, double b) { return std::isnan(a) || std::isnan(b); }

}  // namespace

int IsSmaller(double a, double b, int digits) noexcept {
  return !AnyNaN(a, b) && !Equal(a, b, digits) && a < b;
}

int IsGreater(double a, double b, int digits) noexcept {
  return !AnyNaN(a, b) && !Equal(a, b, digits) && a > b;
}

int IsSmallerOrEqual(double a, double b, int digits) noexcept {
  return !AnyNaN(a, b) && (Equal(a, b, digits) || a < b);
}

int IsGreaterOrEqual(double a, double b, int digits) noexcept {
  return !AnyNaN(a, b) && (Equal(a, b, digits) || a > b);
}

int AreEqual(double a, double b, int digits) noexcept { return Equal(a, b, digits); }

int Round(double x) noexcept {
  if (std::isnan(x)) return 0;
  double r = std::round(x);  // halves away from zero
  if (r >= 2147483647.0) return INT_MAX;
  if (r <= -2147483648.0) return INT_MIN;
  return static_cast<int>(r);
}

int Sign(double x, int digits) noexcept {
  if (IsGreater(x, 0.0, digits)) return 1;
  if (IsSmaller(x, 0.0, digits)) return -1;
  return 0;
}

double Max(double a, double b) noexcept { return a < b ? b : a; }

double Min(double a, double b) noexcept { return b < a ? b : a; }

double MaxVal(const double* p, int n) noexcept {
  double result = -INFINITY;
  if (p == nullptr) return result;
  for (int i = 0; i < n; ++i)
    if (i == 0 || p[i] > result) result = p[i];
  return result;
}

double MinVal(const double* p, int n) noexcept {
  double result = INFINITY;
  if (p == nullptr) return result;
  for (int i = 0; i < n; ++i)
    if (i == 0 || p[i] < result) result = p[i];
  return result;
}

int GreaterEqual(const double* p, int n) noexcept {
  if (p == nullptr) return 1;
  for (int i = 1; i < n; ++i)
    if (p[i] > p[i - 1]) return 0;
  return 1;
}

int LessEqual(const double* p, int n) noexcept {
  if (p == nullptr) return 1;
  for (int i = 1; i < n; ++i)
    if (p[i] < p[i - 1]) return 0;
  return 1;
}

void ListCorrelate(const double* kernel, int nKernel, const double* list, int nList,
                   double** result, int* nResult) noexcept {
  if (result == nullptr || nResult == nullptr) return;
  *result = nullptr;
  *nResult = 0;
  if (kernel == nullptr || list == nullptr || nKernel <= 0 || nList < nKernel) return;
  int count = nList - nKernel + 1;
  double* values = new (std::nothrow) double[count];
  if (values == nullptr) return;
  for (int i = 0; i < count; ++i) {
    double sum = 0.0;
    for (int j = 0; j < nKernel; ++j) sum += kernel[j] * list[i + j];
    values[i] = sum;
  }
  *result = values;
  *nResult = count;
}

void FreeCorrelatedData(double** result) noexcept {
  if (result == nullptr) return;
  delete[] *result;
  *result = nullptr;
}
