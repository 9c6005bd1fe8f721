// Tolerant comparisons, rounding, extreme values, monotony tests and list
// correlation (the rule of the comparisons is described in ostrilo_base.hpp).
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "ostrilo_base/correlate.hpp"
#include "ostrilo_base/ostrilo_base.hpp"
#include "ostrilo_base/tolerant_compare.hpp"

int IsSmaller(double a, double b, int digits) noexcept {
  return ostrilo_base::TolerantSmaller(a, b, digits);
}

int IsGreater(double a, double b, int digits) noexcept {
  return ostrilo_base::TolerantGreater(a, b, digits);
}

int IsSmallerOrEqual(double a, double b, int digits) noexcept {
  return ostrilo_base::TolerantSmallerOrEqual(a, b, digits);
}

int IsGreaterOrEqual(double a, double b, int digits) noexcept {
  return ostrilo_base::TolerantGreaterOrEqual(a, b, digits);
}

int AreEqual(double a, double b, int digits) noexcept {
  return ostrilo_base::TolerantEqual(a, b, digits);
}

int Round(double x) noexcept { return ostrilo_base::RoundHalfAway(x); }

int Sign(double x, int digits) noexcept { return ostrilo_base::TolerantSign(x, digits); }

double Max(double a, double b) noexcept { return ostrilo_base::Larger(a, b); }

// Answers a unless b is strictly smaller: a NaN b is passed over, a NaN a is returned, and for
// equal values a comes back.
double Min(double a, double b) noexcept { return b < a ? b : a; }

double MaxVal(const double* p, int n) noexcept {
  double result = -INFINITY;
  if (p == nullptr) return result;
  // The first value seeds the result even when it is NaN, since no later comparison with NaN
  // holds; a later NaN never replaces it.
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
  // Comparisons with NaN are false, so a NaN neighbour never breaks monotony.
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
  // A null input, an empty kernel or a kernel longer than the list leaves the outputs at the null
  // and 0 written above.
  if (kernel == nullptr || list == nullptr || nKernel <= 0 || nList < nKernel) return;
  // Example: a kernel of 3 and a list of 5 give 3 values (list positions 0-2, 1-3, 2-4); nList ==
  // nKernel gives one value.
  int count = nList - nKernel + 1;
  double* values = new (std::nothrow) double[count];
  if (values == nullptr) return;
  ostrilo_base::Correlate(kernel, nKernel, list, count, values);
  *result = values;
  *nResult = count;
}

void FreeCorrelatedData(double** result) noexcept {
  if (result == nullptr) return;
  // delete[] matches the new[] of ListCorrelate; a null pointer is a no-op, and resetting it makes
  // a second call harmless.
  delete[] * result;
  *result = nullptr;
}
