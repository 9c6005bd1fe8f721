/*
 * Reads and clears the calling host thread's interrupt status through java.lang.Thread methods
 * that are resolved once per process. OwnInterruptStatus answers only after currentThread()
 * confirms that the given object is the caller's own thread. Every failing call clears its pending
 * Java exception and yields nothing. ClearOwnInterrupt calls the static interrupted() and discards
 * its answer.
 */
#include "prismol/jni/thread_status.hpp"

#include "platform/jni/jni_calls.hpp"
#include "platform/jni/jni_types.hpp"

namespace prismol {

namespace {

// Indexes into kThreadMethods, so the order of these names must match the order of that array.
enum ThreadMethod : std::size_t { kCurrentThread, kIsInterrupted, kInterrupted };
constexpr platform::jni::MethodSpec kThreadMethods[] = {
    {"currentThread", "()Ljava/lang/Thread;", true},
    {"isInterrupted", "()Z"},
    {"interrupted", "()Z", true},
};

// java.lang.Thread, looked up once; never destroyed (a host thread may
// still call in while the process ends).  Null when the look-up failed.
const platform::jni::KeptJavaType* ThreadType(JNIEnv* env) noexcept {
  // The lambda runs once; a failed look-up is kept as null and never retried.
  static const platform::jni::KeptJavaType* const type =
      [env]() -> const platform::jni::KeptJavaType* {
    try {
      return new platform::jni::KeptJavaType(env, "java/lang/Thread", kThreadMethods);
    } catch (...) {
      env->ExceptionClear();
      return nullptr;
    }
  }();
  return type;
}

}  // namespace

std::optional<bool> OwnInterruptStatus(JNIEnv* env, jobject thread) noexcept {
  if (env == nullptr || thread == nullptr) return std::nullopt;
  const platform::jni::KeptJavaType* type = ThreadType(env);
  if (type == nullptr) return std::nullopt;
  jobject current = env->CallStaticObjectMethod(type->type(), (*type)[kCurrentThread]);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return std::nullopt;
  }
  const bool own = env->IsSameObject(current, thread) == JNI_TRUE;
  env->DeleteLocalRef(current);
  if (!own) return std::nullopt;
  // The call is made nonvirtually on the Thread class, so a subclass's isInterrupted is bypassed.
  const jboolean interrupted =
      env->CallNonvirtualBooleanMethod(thread, type->type(), (*type)[kIsInterrupted]);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return std::nullopt;
  }
  return interrupted == JNI_TRUE;
}

void ClearOwnInterrupt(JNIEnv* env) noexcept {
  const platform::jni::KeptJavaType* type = ThreadType(env);
  if (type == nullptr) return;
  // interrupted() clears the flag as a side effect.
  env->CallStaticBooleanMethod(type->type(), (*type)[kInterrupted]);
  if (env->ExceptionCheck()) env->ExceptionClear();
}

}  // namespace prismol
