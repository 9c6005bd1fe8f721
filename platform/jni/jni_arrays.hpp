// Java arrays of primitives to and from native copies.
#pragma once

#include <jni.h>

#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/jni/jni_calls.hpp"

namespace platform::jni {

// The Java array type and the region calls of one element type.
template <class T>
struct ArrayCalls;

#define PLATFORM_JNI_ARRAY_CALLS(Element, Name)                   \
  template <>                                                     \
  struct ArrayCalls<Element> {                                    \
    using Array = Element##Array;                                 \
    static constexpr auto kNew = &JNIEnv::New##Name##Array;       \
    static constexpr auto kGet = &JNIEnv::Get##Name##ArrayRegion; \
    static constexpr auto kSet = &JNIEnv::Set##Name##ArrayRegion; \
  };
PLATFORM_JNI_ARRAY_CALLS(jboolean, Boolean)
PLATFORM_JNI_ARRAY_CALLS(jbyte, Byte)
PLATFORM_JNI_ARRAY_CALLS(jchar, Char)
PLATFORM_JNI_ARRAY_CALLS(jshort, Short)
PLATFORM_JNI_ARRAY_CALLS(jint, Int)
PLATFORM_JNI_ARRAY_CALLS(jlong, Long)
PLATFORM_JNI_ARRAY_CALLS(jfloat, Float)
PLATFORM_JNI_ARRAY_CALLS(jdouble, Double)
#undef PLATFORM_JNI_ARRAY_CALLS

template <class T>
using JavaArray = typename ArrayCalls<T>::Array;

// The elements of a Java array; a null array gives an empty copy.  Throws
// JavaExceptionPending when the JVM fails.
template <class T>
std::vector<T> CopyArray(JNIEnv* env, JavaArray<T> values) {
  if (values == nullptr) return {};
  jsize length = env->GetArrayLength(values);
  std::vector<T> copy(static_cast<std::size_t>(length));
  if (length > 0) (env->*ArrayCalls<T>::kGet)(values, 0, length, copy.data());
  ThrowIfPending(env);
  return copy;
}

inline std::vector<double> CopyDoubles(JNIEnv* env, jdoubleArray values) {
  return CopyArray<jdouble>(env, values);
}

// Copies at most out.size() leading elements of `values` into `out` and
// answers how many; a null array copies nothing.  Throws JavaExceptionPending.
template <class T>
std::size_t CopyArrayInto(JNIEnv* env, JavaArray<T> values, std::span<T> out) {
  if (values == nullptr) return 0;
  jsize length = env->GetArrayLength(values);
  jsize count = length < static_cast<jsize>(out.size()) ? length : static_cast<jsize>(out.size());
  if (count > 0) (env->*ArrayCalls<T>::kGet)(values, 0, count, out.data());
  ThrowIfPending(env);
  return static_cast<std::size_t>(count);
}

// A new Java array holding `values`.  Throws JavaExceptionPending when the
// JVM cannot make it, std::length_error beyond the largest Java array.
template <class T>
JavaArray<T> NewArray(JNIEnv* env, std::span<const T> values) {
  if (values.size() > static_cast<std::size_t>(std::numeric_limits<jsize>::max()))
    throw std::length_error("too many elements for a Java array");
  auto array = (env->*ArrayCalls<T>::kNew)(static_cast<jsize>(values.size()));
  ThrowIfPending(env);
  if (!values.empty())
    (env->*ArrayCalls<T>::kSet)(array, 0, static_cast<jsize>(values.size()), values.data());
  ThrowIfPending(env);
  return array;
}

}  // namespace platform::jni
