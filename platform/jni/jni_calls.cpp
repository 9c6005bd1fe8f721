/*
 * Implements the checked JNI helpers: each makes one JNI call, then ThrowIfPending turns a pending
 * Java exception into JavaExceptionPending and leaves the Java exception for the native method to
 * return with. LocalFrame pairs each PushLocalFrame with exactly one PopLocalFrame, made by Pop or
 * by the destructor.
 */
#include "platform/jni/jni_calls.hpp"

namespace platform::jni {

void ThrowIfPending(JNIEnv* env) {
  if (env->ExceptionCheck()) throw JavaExceptionPending{};
}

LocalFrame::LocalFrame(JNIEnv* env, jint capacity) : env_(env) {
  // A non-zero answer means no frame was pushed; throwing from the constructor also keeps the
  // destructor from popping a frame that does not exist.
  if (env->PushLocalFrame(capacity) != 0) throw JavaExceptionPending{};
}

// PopLocalFrame is allowed while an exception is pending.
LocalFrame::~LocalFrame() {
  if (!popped_) env_->PopLocalFrame(nullptr);
}

jobject LocalFrame::Pop(jobject keep) {
  popped_ = true;
  return env_->PopLocalFrame(keep);
}

namespace {

// `value` when no exception is pending, else JavaExceptionPending.
template <class T>
T Checked(JNIEnv* env, T value) {
  ThrowIfPending(env);
  return value;
}

}  // namespace

jclass FindClass(JNIEnv* env, const char* name) { return Checked(env, env->FindClass(name)); }

jmethodID Method(JNIEnv* env, jclass type, const char* name, const char* signature) {
  return Checked(env, env->GetMethodID(type, name, signature));
}

jmethodID StaticMethod(JNIEnv* env, jclass type, const char* name, const char* signature) {
  return Checked(env, env->GetStaticMethodID(type, name, signature));
}

jfieldID Field(JNIEnv* env, jclass type, const char* name, const char* signature) {
  return Checked(env, env->GetFieldID(type, name, signature));
}

jobject NewObject(JNIEnv* env, jclass type) {
  jmethodID constructor = Method(env, type, "<init>", "()V");
  return Checked(env, env->NewObject(type, constructor));
}

}  // namespace platform::jni
