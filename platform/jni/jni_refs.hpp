// Owned JNI references and the attachment of native threads.
//
// LocalRef deletes a local reference when it goes out of scope (for loops
// that do not run in a LocalFrame of their own).  GlobalRef and WeakGlobalRef
// keep an object (often a class) beyond one native call; they remember the
// JavaVM, so that they may be released on any thread: a thread that is not
// attached is attached for the release and detached again.  AttachedThread
// gives a native thread (a window or device thread) its JNIEnv for one
// callback into Java.
#pragma once

#include <jni.h>

#include <utility>

namespace platform::jni {

// The virtual machine of `env`; null when the JVM does not answer.
JavaVM* VmOf(JNIEnv* env) noexcept;

// The JNIEnv of the current thread for the duration of the guard: a thread
// that is attached already (a host thread inside a native method) keeps its
// environment and stays attached; a thread that is not attached is attached
// (no thread name, no thread group) and detached again by the destructor.
// Nested guards on one thread therefore detach only at the outermost one
// that attached.
class AttachedThread {
 public:
  explicit AttachedThread(JavaVM* vm, jint version = JNI_VERSION_1_2) noexcept;
  ~AttachedThread();
  AttachedThread(const AttachedThread&) = delete;
  AttachedThread& operator=(const AttachedThread&) = delete;

  // The thread's environment; null when `vm` was null or attaching failed.
  JNIEnv* env() const noexcept { return env_; }
  // JNI_OK, or the JNI error code of GetEnv / AttachCurrentThread
  // (JNI_ERR for a null vm).
  jint result() const noexcept { return result_; }
  // True when this guard attached the thread (and will detach it).
  bool attachedHere() const noexcept { return attachedHere_; }

 private:
  JavaVM* vm_;
  JNIEnv* env_ = nullptr;
  jint result_ = JNI_ERR;
  bool attachedHere_ = false;
};

// The releases the owners below use.  DeleteLocal must run on the thread of
// `env`; the other two run on any thread (see above).  A null reference or
// a null vm does nothing, and so does a JVM that can no longer attach the
// thread (a static owner destroyed after the JVM ended).
void DeleteLocal(JNIEnv* env, jobject ref) noexcept;
void DeleteGlobal(JavaVM* vm, jobject ref) noexcept;
void DeleteWeakGlobal(JavaVM* vm, jobject ref) noexcept;

// The owner of one reference of type T (jobject, jclass, jstring ...),
// released with Delete(context, ref) when it goes out of scope, is reset or
// is assigned another one; movable, not copyable.
template <class Context, class T, void (*Delete)(Context, jobject) noexcept>
class OwnedRef {
 public:
  OwnedRef() = default;
  // Takes `ref` over (null gives an empty owner).
  OwnedRef(Context context, T ref) noexcept : context_(context), ref_(ref) {}
  ~OwnedRef() { Reset(); }
  OwnedRef(OwnedRef&& other) noexcept
      : context_(other.context_), ref_(std::exchange(other.ref_, nullptr)) {}
  OwnedRef& operator=(OwnedRef&& other) noexcept {
    if (this != &other) {
      Reset();
      context_ = other.context_;
      ref_ = std::exchange(other.ref_, nullptr);
    }
    return *this;
  }

  T get() const noexcept { return ref_; }
  explicit operator bool() const noexcept { return ref_ != nullptr; }
  // Gives the reference up without releasing it.
  T release() noexcept { return std::exchange(ref_, nullptr); }
  // Releases the reference now (nothing for an empty owner).
  void Reset() noexcept {
    if (ref_ != nullptr) Delete(context_, std::exchange(ref_, nullptr));
  }

 private:
  Context context_{};
  T ref_ = nullptr;
};

// A local reference, deleted on the thread of its JNIEnv.
template <class T>
using LocalRef = OwnedRef<JNIEnv*, T, &DeleteLocal>;
// A global reference: keeps its object alive until released.
template <class T>
using GlobalRef = OwnedRef<JavaVM*, T, &DeleteGlobal>;
// A weak global reference: does not keep its object alive (see Promote).
template <class T>
using WeakGlobalRef = OwnedRef<JavaVM*, T, &DeleteWeakGlobal>;

// New (weak) global references of `local`, which stays as it is; a null
// `local` (or a weak one whose object was collected) gives an empty owner.
// Throws JavaExceptionPending when the JVM cannot make the reference.
jobject NewGlobal(JNIEnv* env, jobject local);
jobject NewWeakGlobal(JNIEnv* env, jobject local);

template <class T>
GlobalRef<T> MakeGlobal(JNIEnv* env, T local) {
  return GlobalRef<T>(VmOf(env), static_cast<T>(NewGlobal(env, local)));
}

template <class T>
WeakGlobalRef<T> MakeWeakGlobal(JNIEnv* env, T local) {
  return WeakGlobalRef<T>(VmOf(env), static_cast<T>(NewWeakGlobal(env, local)));
}

// A local reference of the object of `weak` on the thread of `env`, which
// keeps it alive while the LocalRef lives; empty when `weak` is empty or the
// collector took the object.
template <class T>
LocalRef<T> Promote(JNIEnv* env, const WeakGlobalRef<T>& weak) {
  if (!weak) return {};
  return LocalRef<T>(env, static_cast<T>(env->NewLocalRef(weak.get())));
}

}  // namespace platform::jni
