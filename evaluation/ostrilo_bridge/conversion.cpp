/*
 * Keeps the constructor and setAborted lookups of the two result classes, builds a result object
 * only when it is first needed, and turns a conversion's outcome into the native method's return
 * value. Finish pops the local frame that Convert pushed: on a native failure it marks the result
 * aborted, and treats a throw from that call as a Java exception; on a Java exception it returns
 * null; otherwise it keeps the result object across the pop.
 */
#include "evaluation/ostrilo_bridge/conversion.hpp"

#include "evaluation/ostrilo_bridge/java_results.hpp"

namespace ostrilo_bridge {

using namespace platform::jni;

namespace {

constexpr MethodSpec kConstructor[] = {{"<init>", "()V"}};
constexpr MethodSpec kSetAborted[] = {{"setAborted", "(Z)V"}};

}  // namespace

JavaResultType& DoEvalResultType() {
  static JavaResultType type{{kDoEvalResultClass, kConstructor}, {kDoEvalResultClass, kSetAborted}};
  return type;
}

JavaResultType& DoSmoothResultType() {
  static JavaResultType type{{kDoSmoothResultClass, kConstructor},
                             {kDoSmoothResultClass, kSetAborted}};
  return type;
}

jobject JavaResult::Get() {
  if (object_ == nullptr) object_ = type_.construct.Get(env_).New(env_);
  return object_;
}

void JavaResult::SetAborted(bool aborted) {
  jobject object = Get();
  jmethodID setAborted = type_.setAborted.Get(env_)[0];
  CallVoid(env_, object, setAborted, static_cast<jboolean>(aborted ? JNI_TRUE : JNI_FALSE));
}

jobject Finish(JNIEnv* env, JavaResult& result, Outcome outcome) noexcept {
  if (outcome == Outcome::kNativeFailure) {
    try {
      result.SetAborted(true);
    } catch (...) {
      outcome = Outcome::kJavaException;
    }
  }
  if (outcome == Outcome::kJavaException) {
    env->PopLocalFrame(nullptr);
    return nullptr;
  }
  return env->PopLocalFrame(result.Existing());
}

}  // namespace ostrilo_bridge
