// One native method's conversion into its Java result object, with the two
// failure paths kept apart:
// - a native failure (a C++ exception such as a failed allocation, or an
//   engine that returned no result) ends the conversion where it happened;
//   the Java result object built so far (constructed now if it did not exist
//   yet) gets setAborted(true) and is returned;
// - a Java exception raised by a JNI call (a constructor, setter or getter
//   of the host classes, a failed string allocation) ends the conversion at
//   once; the native method returns null with the exception still pending.
// Whatever the body holds natively is released by its destructors on both
// paths, exactly once.
#pragma once

#include <jni.h>

#include "evaluation/ostrilo_bridge/kept_types.hpp"
#include "platform/jni/jni_calls.hpp"

namespace ostrilo_bridge {

// A Java result class as the conversion uses it: constructed with "()V",
// and setAborted, each looked up (and kept) where it is first needed.
struct JavaResultType {
  KeptType<1> construct;
  KeptType<1> setAborted;
};

// The result classes "brelloc/jni/va/evaluation/DoEvalResult" and
// "…/DoSmoothResult".
JavaResultType& DoEvalResultType();
JavaResultType& DoSmoothResultType();

// The Java result object of one native method, constructed on first use.
class JavaResult {
 public:
  JavaResult(JNIEnv* env, JavaResultType& type) : env_(env), type_(type) {}

  // The object, constructed with "()V" when it does not exist yet.
  jobject Get();
  // Uses an object that exists already in place of constructing one.
  void Adopt(jobject object) { object_ = object; }
  // setAborted(aborted) on the object.
  void SetAborted(bool aborted);

  jobject Existing() const { return object_; }

 private:
  JNIEnv* env_;
  JavaResultType& type_;
  jobject object_ = nullptr;
};

enum class Outcome { kDone, kJavaException, kNativeFailure };

// What the native method returns after the body ended with `outcome`; pops
// the frame that Convert pushed.
jobject Finish(JNIEnv* env, JavaResult& result, Outcome outcome) noexcept;

// The frame that holds a conversion's own references (the result object,
// the classes); each element gets a frame of its own inside it.
inline constexpr jint kConversionFrameCapacity = 32;

// Runs `body` (which fills `result` and calls SetAborted on success) and
// answers what the native method returns.  Never lets an exception out.
template <class Body>
jobject Convert(JNIEnv* env, JavaResult& result, Body&& body) noexcept {
  if (env->PushLocalFrame(kConversionFrameCapacity) != 0) return nullptr;
  Outcome outcome = Outcome::kDone;
  try {
    body();
  } catch (const platform::jni::JavaExceptionPending&) {
    outcome = Outcome::kJavaException;
  } catch (...) {
    outcome = Outcome::kNativeFailure;
  }
  return Finish(env, result, outcome);
}

}  // namespace ostrilo_bridge
