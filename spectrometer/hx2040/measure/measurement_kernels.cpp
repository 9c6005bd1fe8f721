/*
 * Holds the vector loops declared in the header. Each inline body, written with GCC vector types,
 * is built for the default target and, on x86-64, built again under target("avx2"). The public
 * functions pick the AVX2 build when the processor reports AVX2. Loads and stores go through
 * memcpy, so the arrays need no alignment. Each body works on four lanes at a time and finishes
 * the remainder with a scalar loop that computes the same expression.
 */
#include "spectrometer/hx2040/measure/measurement_kernels.hpp"

#include <cstring>

namespace spectrometer::hx2040 {

namespace {

using Double4 = double __attribute__((vector_size(4 * sizeof(double))));
using Int32x4 = std::int32_t __attribute__((vector_size(4 * sizeof(std::int32_t))));
using Int64x4 = std::int64_t __attribute__((vector_size(4 * sizeof(std::int64_t))));
// With n = 10 there are two vector passes, over 0..7, and a scalar tail for 8 and 9.
constexpr std::size_t kLanes = 4;

// out[i] = (values[i - h] + ... + values[i + h]) / width for i in begin .. end - 1.
[[gnu::always_inline]] inline void BoxcarMeansBody(const double* values, double* out,
                                                   std::size_t begin, std::size_t end,
                                                   std::size_t h, double width) noexcept {
  std::size_t i = begin;
  // The four lanes i..i+3 each add their own window left to right: with h = 2 and i = 4 the first
  // load is values[2..5], and the loads continue up to values[6..9], which completes lane 7's
  // window of 5..9.
  for (; i + kLanes <= end; i += kLanes) {
    Double4 sum;
    std::memcpy(&sum, values + (i - h), sizeof sum);
    for (std::size_t k = i - h + 1; k <= i + h; ++k) {
      Double4 next;
      std::memcpy(&next, values + k, sizeof next);
      sum += next;
    }
    // A true division in each lane, not a multiplication by a reciprocal, so the vector lanes
    // equal the scalar tail.
    sum /= width;
    std::memcpy(out + i, &sum, sizeof sum);
  }
  for (; i < end; ++i) {
    double sum = 0.0;
    for (std::size_t k = i - h; k <= i + h; ++k) sum += values[k];
    out[i] = sum / width;
  }
}

// out[i] = in[i] / x for i < n; Working4 holds four of Working.
template <class Working, class Working4>
[[gnu::always_inline]] inline void DivideBody(const Working* in, double* out, std::size_t n,
                                              double x) noexcept {
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    Working4 w;
    std::memcpy(&w, in + i, sizeof w);
    // Each lane is converted to double as the tail's static_cast converts it, then divided by x.
    Double4 v = __builtin_convertvector(w, Double4);
    v /= x;
    std::memcpy(out + i, &v, sizeof v);
  }
  for (; i < n; ++i) out[i] = static_cast<double>(in[i]) / x;
}

#if defined(__x86_64__)
// Called only after HasAvx2 has confirmed the processor supports AVX2.
[[gnu::target("avx2")]] void BoxcarMeansAvx2(const double* values, double* out, std::size_t begin,
                                             std::size_t end, std::size_t h,
                                             double width) noexcept {
  BoxcarMeansBody(values, out, begin, end, h, width);
}
[[gnu::target("avx2")]] void DivideAvx2(const std::int32_t* in, double* out, std::size_t n,
                                        double x) noexcept {
  DivideBody<std::int32_t, Int32x4>(in, out, n, x);
}
[[gnu::target("avx2")]] void DivideAvx2(const std::int64_t* in, double* out, std::size_t n,
                                        double x) noexcept {
  DivideBody<std::int64_t, Int64x4>(in, out, n, x);
}
bool HasAvx2() noexcept {
  // The processor is queried once, on the first call, and the answer is kept in the function-local
  // static.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

// These always run the default-target build, so AVX2 results can be compared against them.
void BoxcarMeansBaseline(const double* values, double* out, std::size_t begin, std::size_t end,
                         std::size_t h, double width) noexcept {
  BoxcarMeansBody(values, out, begin, end, h, width);
}
void DivideBaseline(const std::int32_t* in, double* out, std::size_t n, double x) noexcept {
  DivideBody<std::int32_t, Int32x4>(in, out, n, x);
}
void DivideBaseline(const std::int64_t* in, double* out, std::size_t n, double x) noexcept {
  DivideBody<std::int64_t, Int64x4>(in, out, n, x);
}

void BoxcarMeans(const double* values, double* out, std::size_t begin, std::size_t end,
                 std::size_t h, double width) noexcept {
#if defined(__x86_64__)
  // Chosen on every call; after the first call the check is a single read of a static.
  if (HasAvx2()) return BoxcarMeansAvx2(values, out, begin, end, h, width);
#endif
  BoxcarMeansBaseline(values, out, begin, end, h, width);
}

void Divide(const std::int32_t* in, double* out, std::size_t n, double x) noexcept {
#if defined(__x86_64__)
  if (HasAvx2()) return DivideAvx2(in, out, n, x);
#endif
  DivideBaseline(in, out, n, x);
}

void Divide(const std::int64_t* in, double* out, std::size_t n, double x) noexcept {
#if defined(__x86_64__)
  if (HasAvx2()) return DivideAvx2(in, out, n, x);
#endif
  DivideBaseline(in, out, n, x);
}

}  // namespace spectrometer::hx2040
