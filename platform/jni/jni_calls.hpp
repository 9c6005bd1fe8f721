// Checked JNI calls.  Every helper here makes one JNI call and then looks for
// a pending Java exception; when there is one it throws JavaExceptionPending
// and leaves the Java exception pending, so that a conversion stops at once
// (no further JNI call but the release of references and frames) and the
// native method returns to Java, where the exception is raised.  Catch
// JavaExceptionPending (or use Guarded) before a native method returns: no
// C++ exception may cross into the JVM.
#pragma once

#include <jni.h>

#include <type_traits>
#include <utility>

namespace platform::jni {

// Thrown by the checked helpers; the Java exception stays pending.
struct JavaExceptionPending {};

// Throws JavaExceptionPending when a Java exception is pending.
void ThrowIfPending(JNIEnv* env);

// One frame of local references, pushed on construction and popped when the
// frame goes out of scope, so that a loop over many elements never fills the
// local reference table.  Construction throws JavaExceptionPending when the
// JVM cannot make the frame (an OutOfMemoryError is then pending).
class LocalFrame {
 public:
  static constexpr jint kElementCapacity = 16;

  explicit LocalFrame(JNIEnv* env, jint capacity = kElementCapacity);
  // Pops the frame unless Pop did already; allowed with an exception pending.
  ~LocalFrame();
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;

  // Pops the frame now and answers `keep` as a reference of the enclosing
  // frame (null stays null); the destructor then does nothing.
  jobject Pop(jobject keep);

 private:
  JNIEnv* env_;
  bool popped_ = false;
};

// Look-ups; each throws JavaExceptionPending (NoClassDefFoundError,
// NoSuchMethodError, NoSuchFieldError pending) when the name is not found.
jclass FindClass(JNIEnv* env, const char* name);
jmethodID Method(JNIEnv* env, jclass type, const char* name, const char* signature);
jmethodID StaticMethod(JNIEnv* env, jclass type, const char* name, const char* signature);
jfieldID Field(JNIEnv* env, jclass type, const char* name, const char* signature);

// A new object of `type` built with its constructor "()V".
jobject NewObject(JNIEnv* env, jclass type);

// One JNI call on `target` (an object or a class), checked afterwards.
template <class Result, class Target, class... Args>
Result Checked(JNIEnv* env, Result (JNIEnv::*call)(Target, jmethodID, ...),
               std::type_identity_t<Target> target, jmethodID method, Args... args) {
  if constexpr (std::is_void_v<Result>) {
    (env->*call)(target, method, args...);
    ThrowIfPending(env);
  } else {
    Result value = (env->*call)(target, method, args...);
    ThrowIfPending(env);
    return value;
  }
}

// The checked form of one Call...Method of JNIEnv, called as
// `CallInt(env, object, method, args...)`.
template <auto call>
struct CheckedCall {
  template <class Target, class... Args>
  auto operator()(JNIEnv* env, Target target, jmethodID method, Args... args) const {
    return Checked(env, call, target, method, args...);
  }
};

// Instance and static method calls, checked.  Arguments pass as the JNI
// variadic calls take them (jboolean, jint, jdouble, jobject ...); the
// result is the JNI one (jboolean for CallBoolean).
inline constexpr CheckedCall<&JNIEnv::CallVoidMethod> CallVoid;
inline constexpr CheckedCall<&JNIEnv::CallObjectMethod> CallObject;
inline constexpr CheckedCall<&JNIEnv::CallBooleanMethod> CallBoolean;
inline constexpr CheckedCall<&JNIEnv::CallIntMethod> CallInt;
inline constexpr CheckedCall<&JNIEnv::CallLongMethod> CallLong;
inline constexpr CheckedCall<&JNIEnv::CallDoubleMethod> CallDouble;
inline constexpr CheckedCall<&JNIEnv::CallStaticVoidMethod> CallStaticVoid;
inline constexpr CheckedCall<&JNIEnv::CallStaticObjectMethod> CallStaticObject;
inline constexpr CheckedCall<&JNIEnv::CallStaticBooleanMethod> CallStaticBoolean;
inline constexpr CheckedCall<&JNIEnv::CallStaticIntMethod> CallStaticInt;

// Runs `body` and answers its value; any C++ exception that it throws
// (JavaExceptionPending, a failed allocation, ...) gives `fallback` instead.
// The body of a native method runs inside this so that nothing escapes
// into the JVM; a Java exception that a checked call met stays pending.
template <class Result, class Body>
Result Guarded(Result fallback, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return fallback;
  }
}

// The same for a native method without a result.
template <class Body>
void Guarded(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace platform::jni
