// Tolerant comparisons, rounding, extreme values, monotony tests and list
// correlation (the rule of the comparisons is described in ostrilo_base.hpp).
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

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

namespace {

// Four doubles side by side (two SSE registers, or one AVX register where the
// processor has it).  Each lane does the same IEEE multiplications and
// additions as the scalar loop; nothing is fused or reordered.
typedef double Lanes __attribute__((vector_size(32)));

// values[i] = sum over j from 0 of kernel[j] * list[i + j], each sum started
// at 0 and taken in kernel order, for i in 0 .. count - 1.  Sixteen values
// are summed at a time, in lanes (four independent chains hide the latency
// of the additions), so the result is the plain loop's to the bit.
__attribute__((target_clones("avx", "default"))) void Correlate(const double* kernel, int nKernel,
                                                                const double* list, int count,
                                                                double* values) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    Lanes s0 = {0.0, 0.0, 0.0, 0.0};
    Lanes s1 = s0, s2 = s0, s3 = s0;
    const double* l = list + i;
    for (int j = 0; j < nKernel; ++j) {
      Lanes k = {kernel[j], kernel[j], kernel[j], kernel[j]};
      Lanes a, b, c, d;
      std::memcpy(&a, l + j, sizeof a);
      std::memcpy(&b, l + j + 4, sizeof b);
      std::memcpy(&c, l + j + 8, sizeof c);
      std::memcpy(&d, l + j + 12, sizeof d);
      s0 += k * a;
      s1 += k * b;
      s2 += k * c;
      s3 += k * d;
    }
    std::memcpy(values + i, &s0, sizeof s0);
    std::memcpy(values + i + 4, &s1, sizeof s1);
    std::memcpy(values + i + 8, &s2, sizeof s2);
    std::memcpy(values + i + 12, &s3, sizeof s3);
  }
  for (; i < count; ++i) {
    double sum = 0.0;
    for (int j = 0; j < nKernel; ++j) sum += kernel[j] * list[i + j];
    values[i] = sum;
  }
}

}  // namespace

void ListCorrelate(const double* kernel, int nKernel, const double* list, int nList,
                   double** result, int* nResult) noexcept {
  if (result == nullptr || nResult == nullptr) return;
  *result = nullptr;
  *nResult = 0;
  if (kernel == nullptr || list == nullptr || nKernel <= 0 || nList < nKernel) return;
  int count = nList - nKernel + 1;
  double* values = new (std::nothrow) double[count];
  if (values == nullptr) return;
  Correlate(kernel, nKernel, list, count, values);
  *result = values;
  *nResult = count;
}

void FreeCorrelatedData(double** result) noexcept {
  if (result == nullptr) return;
  delete[] * result;
  *result = nullptr;
}
