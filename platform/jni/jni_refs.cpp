/*
 * Implements the JavaVM look-up, the attach guard and the creators and releasers of references
 * that OwnedRef and its aliases call; the global releases go through AttachedThread, so they also
 * work on threads the JVM does not know.
 */
#include "platform/jni/jni_refs.hpp"

#include "platform/jni/jni_calls.hpp"

namespace platform::jni {

JavaVM* VmOf(JNIEnv* env) noexcept {
  JavaVM* vm = nullptr;
  if (env == nullptr || env->GetJavaVM(&vm) != JNI_OK) return nullptr;
  return vm;
}

AttachedThread::AttachedThread(JavaVM* vm, jint version) noexcept : vm_(vm) {
  if (vm == nullptr) return;
  void* env = nullptr;
  result_ = vm->GetEnv(&env, version);
  // Only a detached thread is attached; any other GetEnv error, such as an unsupported version,
  // stays in result_ with env_ left null.
  if (result_ == JNI_EDETACHED) {
    JavaVMAttachArgs args{version, nullptr, nullptr};
    result_ = vm->AttachCurrentThread(&env, &args);
    attachedHere_ = result_ == JNI_OK;
  }
  if (result_ == JNI_OK) env_ = static_cast<JNIEnv*>(env);
}

AttachedThread::~AttachedThread() {
  // A guard that found the thread already attached never detaches it, so an enclosing native
  // method keeps its environment.
  if (attachedHere_) vm_->DetachCurrentThread();
}

void DeleteLocal(JNIEnv* env, jobject ref) noexcept {
  if (env != nullptr && ref != nullptr) env->DeleteLocalRef(ref);
}

void DeleteGlobal(JavaVM* vm, jobject ref) noexcept {
  AttachedThread thread(vm);
  if (thread.env() != nullptr && ref != nullptr) thread.env()->DeleteGlobalRef(ref);
}

void DeleteWeakGlobal(JavaVM* vm, jobject ref) noexcept {
  AttachedThread thread(vm);
  if (thread.env() != nullptr && ref != nullptr) thread.env()->DeleteWeakGlobalRef(ref);
}

jobject NewGlobal(JNIEnv* env, jobject local) {
  if (local == nullptr) return nullptr;
  jobject global = env->NewGlobalRef(local);
  if (global == nullptr) ThrowIfPending(env);  // null without exception: a collected weak one
  return global;
}

jobject NewWeakGlobal(JNIEnv* env, jobject local) {
  if (local == nullptr) return nullptr;
  jobject weak = env->NewWeakGlobalRef(local);
  if (weak == nullptr) ThrowIfPending(env);
  return weak;
}

}  // namespace platform::jni
