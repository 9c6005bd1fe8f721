// The native result of an evaluation or a smoothing turned into the host's
// Java objects.  Positions of the engine are one-based point numbers; the
// host's are zero-based: spikes, inflexions, the coarse peak, the limit
// points and the adjusted maximum lose 1, while base-line start and end x and
// all point coordinates pass unchanged.
#pragma once

#include <jni.h>

#include "ostrilo/interface/ostrilo.hpp"

namespace ostrilo_bridge {

// What both result objects carry after their curve: spike positions,
// messages and debug lines.
struct ResultTail {
  const int* spikes = nullptr;
  int nSpikes = 0;
  const MessageText* messages = nullptr;
  int nMessages = 0;
  const wchar_t* const* debug = nullptr;
  int nDebug = 0;
};

// What the getters of a DoEvalResult return.
struct EvalResultView {
  const TResult* results = nullptr;
  int nResults = 0;
  const TOutput* outputs = nullptr;
  int nOutputs = 0;
  const double* smoothed = nullptr;
  int nSmoothed = 0;
  ResultTail tail;
};

// What the getters of a DoSmoothResult return.
struct SmoothResultView {
  const double* values = nullptr;
  int nValues = 0;
  ResultTail tail;
};

inline constexpr const char* kDoEvalResultClass = "brelloc/jni/va/evaluation/DoEvalResult";
inline constexpr const char* kDoSmoothResultClass = "brelloc/jni/va/evaluation/DoSmoothResult";

// Adds every result, output, smoothed value, spike, message and debug line
// to the Java DoEvalResult `target`, in this order (not the aborted flag).
void FillEvalResult(JNIEnv* env, jobject target, const EvalResultView& view);

// Adds every value, spike, message and debug line to the Java DoSmoothResult
// `target` (not the aborted flag).
void FillSmoothResult(JNIEnv* env, jobject target, const SmoothResultView& view);

// A one-based position as a zero-based one (wrapping, never overflowing).
inline jint ZeroBased(int position) {
  return static_cast<jint>(static_cast<unsigned>(position) - 1u);
}
inline jdouble ZeroBased(double position) { return position - 1.0; }

}  // namespace ostrilo_bridge
