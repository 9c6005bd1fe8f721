// The JNI calls of the bridge, each checked: a call that leaves a Java
// exception pending throws JavaExceptionPending, which stops the conversion
// at once (no further JNI call but the release of local frames) and makes the
// native method return null with the exception still pending.
#pragma once

#include <jni.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace ostrilo_bridge {

struct JavaExceptionPending {};

void ThrowIfPending(JNIEnv* env);

// One frame of local references, popped when it goes out of scope; every
// element that a conversion builds (with its strings and class references)
// lives in a frame of its own, so long results never fill the local
// reference table.
class LocalFrame {
 public:
  static constexpr jint kElementCapacity = 16;

  explicit LocalFrame(JNIEnv* env, jint capacity = kElementCapacity);
  ~LocalFrame();
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;

 private:
  JNIEnv* env_;
};

jclass FindClass(JNIEnv* env, const char* name);
jmethodID Method(JNIEnv* env, jclass type, const char* name, const char* signature);
// A new object of `type` built with its constructor "()V".
jobject NewObject(JNIEnv* env, jclass type);

template <class... Args>
void CallVoid(JNIEnv* env, jobject object, jmethodID method, Args... args) {
  env->CallVoidMethod(object, method, args...);
  ThrowIfPending(env);
}

jobject CallObject(JNIEnv* env, jobject object, jmethodID method);
jdouble CallDouble(JNIEnv* env, jobject object, jmethodID method);
jint CallInt(JNIEnv* env, jobject object, jmethodID method);
bool CallBoolean(JNIEnv* env, jobject object, jmethodID method);

struct MethodSpec {
  const char* name;
  const char* signature;
};

// A class of the host found by name, with the methods a conversion calls on
// it, looked up once per conversion.
class JavaType {
 public:
  static constexpr std::size_t kMaxMethods = 24;

  template <std::size_t N>
  JavaType(JNIEnv* env, const char* className, const MethodSpec (&methods)[N])
      : JavaType(env, className, std::span<const MethodSpec>(methods)) {
    static_assert(N <= kMaxMethods, "too many methods for one JavaType");
  }

  // A new object built with the constructor "()V".
  jobject New() const;
  jmethodID operator[](std::size_t index) const { return methods_[index]; }

 private:
  JavaType(JNIEnv* env, const char* className, std::span<const MethodSpec> methods);

  JNIEnv* env_;
  jclass type_;
  std::array<jmethodID, kMaxMethods> methods_{};
};

// A new Java string of a wide text (UTF-16 with surrogate pairs); a null
// text gives an empty string.
jstring NewString(JNIEnv* env, const wchar_t* text);

// The elements of a Java double[]; a null array gives an empty copy.
std::vector<double> CopyDoubles(JNIEnv* env, jdoubleArray values);

// The elements of a native array; a null array or a count below 1 is empty,
// so a malformed record is never read through a null pointer.
template <class T>
std::span<const T> Items(const T* items, int count) {
  if (items == nullptr || count <= 0) return {};
  return {items, static_cast<std::size_t>(count)};
}

}  // namespace ostrilo_bridge
