#include "evaluation/ostrilo_bridge/conversion.hpp"

namespace ostrilo_bridge {

using namespace platform::jni;

jobject JavaResult::Get() {
  if (object_ == nullptr) object_ = NewObject(env_, FindClass(env_, className_));
  return object_;
}

void JavaResult::SetAborted(bool aborted) {
  jobject object = Get();
  jmethodID setAborted = Method(env_, FindClass(env_, className_), "setAborted", "(Z)V");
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
