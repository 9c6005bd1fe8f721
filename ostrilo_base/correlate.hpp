// The list correlation of OstriloBase as an inline function: values[i] is
// the sum over j from 0 of kernel[j] * list[i + j], each sum started at 0 and
// taken in kernel order, for i in 0 .. count - 1 (list holds count + nKernel
// - 1 values).  OstriloBase's exported ListCorrelate is this function; the
// engine's smoothing correlates straight into its own curves with it, which
// spares the helper's result arrays and a copy of every value.
//
// Many values are summed side by side, in vector lanes: each lane does the
// same IEEE multiplications and additions as the plain loop, nothing fused or
// reordered, so every value is the plain loop's to the bit.  Several
// independent chains of lanes hide the latency of the additions; a processor
// with 512-bit vectors sums eight values per lane register.
#pragma once

namespace ostrilo_base {
namespace correlate_detail {

typedef double Lanes4 __attribute__((vector_size(4 * sizeof(double))));
typedef double Lanes8 __attribute__((vector_size(8 * sizeof(double))));

// `Chains` registers of `Width` doubles, summed over the kernel for one block
// of Chains * Width values starting at list[i]; answers the next i.
template <class Lanes, int Chains>
__attribute__((always_inline)) inline int Blocks(const double* kernel, int nKernel,
                                                 const double* list, int count, double* values,
                                                 int i) {
  constexpr int Width = sizeof(Lanes) / sizeof(double);
  constexpr int kBlock = Width * Chains;
  for (; i + kBlock <= count; i += kBlock) {
    // The loops over the chains are unrolled so that the sums stay in
    // registers.
    Lanes s[Chains];
#pragma GCC unroll 8
    for (int c = 0; c < Chains; ++c) s[c] = Lanes{};  // every lane +0
    const double* l = list + i;
    for (int j = 0; j < nKernel; ++j) {
      // kernel[j] in every lane (x - +0 is x exactly, -0 and NaN included).
      const Lanes k = kernel[j] - Lanes{};
#pragma GCC unroll 8
      for (int c = 0; c < Chains; ++c) {
        Lanes a;
        __builtin_memcpy(&a, l + j + c * Width, sizeof a);
        s[c] += k * a;
      }
    }
#pragma GCC unroll 8
    for (int c = 0; c < Chains; ++c) __builtin_memcpy(values + i + c * Width, &s[c], sizeof s[c]);
  }
  return i;
}

__attribute__((always_inline)) inline void Tail(const double* kernel, int nKernel,
                                                const double* list, int count, double* values,
                                                int i) {
  for (; i < count; ++i) {
    double sum = 0.0;
    for (int j = 0; j < nKernel; ++j) sum += kernel[j] * list[i + j];
    values[i] = sum;
  }
}

#if defined(__x86_64__)
// 512-bit registers: blocks of 64 values, then of 8, then one by one.
__attribute__((target("avx512f"))) inline void Correlate512(const double* kernel, int nKernel,
                                                            const double* list, int count,
                                                            double* values) {
  int i = Blocks<Lanes8, 8>(kernel, nKernel, list, count, values, 0);
  i = Blocks<Lanes8, 1>(kernel, nKernel, list, count, values, i);
  Tail(kernel, nKernel, list, count, values, i);
}

// 256-bit registers: blocks of 32 values, then of 4.
__attribute__((target("avx"))) inline void Correlate256(const double* kernel, int nKernel,
                                                        const double* list, int count,
                                                        double* values) {
  int i = Blocks<Lanes4, 8>(kernel, nKernel, list, count, values, 0);
  i = Blocks<Lanes4, 1>(kernel, nKernel, list, count, values, i);
  Tail(kernel, nKernel, list, count, values, i);
}
#endif

// Any x86-64 (two doubles a register, sixteen registers) or other processor.
inline void CorrelatePlain(const double* kernel, int nKernel, const double* list, int count,
                           double* values) {
  int i = Blocks<Lanes4, 4>(kernel, nKernel, list, count, values, 0);
  Tail(kernel, nKernel, list, count, values, i);
}

enum class Kind { kPlain, k256, k512 };

inline Kind Available() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) return Kind::k512;
  if (__builtin_cpu_supports("avx")) return Kind::k256;
#endif
  return Kind::kPlain;
}

}  // namespace correlate_detail

inline void Correlate(const double* kernel, int nKernel, const double* list, int count,
                      double* values) {
  using namespace correlate_detail;
  static const Kind kind = Available();
#if defined(__x86_64__)
  if (kind == Kind::k512) return Correlate512(kernel, nKernel, list, count, values);
  if (kind == Kind::k256) return Correlate256(kernel, nKernel, list, count, values);
#else
  (void)kind;
#endif
  CorrelatePlain(kernel, nKernel, list, count, values);
}

}  // namespace ostrilo_base
