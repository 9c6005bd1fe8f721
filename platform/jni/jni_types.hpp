// A host class with the methods that native code calls on it, looked up
// together: JavaType for the duration of one native call (a local class
// reference, valid on the calling thread only), KeptJavaType for a library
// that keeps the look-up across calls and threads (a global class reference;
// method ids stay valid while the class is referenced).  A window thread
// cannot find an application class by name (FindClass there sees only the
// system class loader), so its callbacks use a KeptJavaType made earlier on
// a host thread.
#pragma once

#include <jni.h>

#include <array>
#include <cstddef>
#include <span>

#include "platform/jni/jni_refs.hpp"

namespace platform::jni {

struct MethodSpec {
  const char* name;
  const char* signature;
  bool isStatic = false;
};

// Looks every method of `specs` up on `type` into `ids` (same order, at least
// as many); throws JavaExceptionPending at the first one that is missing.
void LookUpMethods(JNIEnv* env, jclass type, std::span<const MethodSpec> specs,
                   std::span<jmethodID> ids);

inline constexpr std::size_t kMaxMethods = 24;

// The class found by name with its methods, for one native call.  Throws
// JavaExceptionPending when the class or a method is missing.
class JavaType {
 public:
  template <std::size_t N>
  JavaType(JNIEnv* env, const char* className, const MethodSpec (&methods)[N])
      : JavaType(env, className, std::span<const MethodSpec>(methods)) {
    static_assert(N <= kMaxMethods, "too many methods for one JavaType");
  }

  // A new object built with the constructor "()V"; throws JavaExceptionPending.
  jobject New() const;
  jmethodID operator[](std::size_t index) const { return methods_[index]; }
  jclass type() const { return type_; }

 private:
  JavaType(JNIEnv* env, const char* className, std::span<const MethodSpec> methods);

  JNIEnv* env_;
  jclass type_;
  std::array<jmethodID, kMaxMethods> methods_{};
};

// The same, kept: built once on a thread that sees the class (a host thread
// inside a native method, or JNI_OnLoad), then used on any attached thread.
class KeptJavaType {
 public:
  KeptJavaType() = default;
  template <std::size_t N>
  KeptJavaType(JNIEnv* env, const char* className, const MethodSpec (&methods)[N])
      : KeptJavaType(env, className, std::span<const MethodSpec>(methods)) {
    static_assert(N <= kMaxMethods, "too many methods for one KeptJavaType");
  }
  // The class of an object or class reference the host handed over, e.g.
  // the class whose static native method runs.
  template <std::size_t N>
  KeptJavaType(JNIEnv* env, jclass type, const MethodSpec (&methods)[N])
      : KeptJavaType(env, type, std::span<const MethodSpec>(methods)) {
    static_assert(N <= kMaxMethods, "too many methods for one KeptJavaType");
  }

  // A new object built with "()V" on the thread of `env`.
  jobject New(JNIEnv* env) const;
  jmethodID operator[](std::size_t index) const { return methods_[index]; }
  jclass type() const { return type_.get(); }
  explicit operator bool() const { return static_cast<bool>(type_); }

 private:
  KeptJavaType(JNIEnv* env, const char* className, std::span<const MethodSpec> methods);
  KeptJavaType(JNIEnv* env, jclass type, std::span<const MethodSpec> methods);

  GlobalRef<jclass> type_;
  std::array<jmethodID, kMaxMethods> methods_{};
};

}  // namespace platform::jni
