// The host classes of the bridge with the methods it calls on them, kept
// with the toolkit's KeptJavaType: looked up by the first call that finds
// the class and all its methods, then used by every later call and thread.
// A look-up that fails throws JavaExceptionPending (the NoClassDefFoundError
// or NoSuchMethodError pending for the host) and keeps nothing: the next
// call looks up again, with the same result.  A kept type lives as long as
// the process: its global reference is never released by an exit handler,
// which may run on a thread the virtual machine no longer attaches.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstddef>

#include "platform/jni/jni_types.hpp"

namespace ostrilo_bridge {

template <std::size_t N>
class KeptType {
 public:
  // `methods` must outlive the kept type (a table of static storage).
  constexpr KeptType(const char* className, const platform::jni::MethodSpec (&methods)[N])
      : className_(className), methods_(methods) {}
  KeptType(const KeptType&) = delete;
  KeptType& operator=(const KeptType&) = delete;

  // The kept type; else the look-up on the thread of `env`, kept when it
  // succeeds.  Throws JavaExceptionPending when the class or a method is
  // missing.
  const platform::jni::KeptJavaType& Get(JNIEnv* env) {
    if (const platform::jni::KeptJavaType* kept = kept_.load(std::memory_order_acquire))
      return *kept;
    auto* found = new platform::jni::KeptJavaType(env, className_, methods_);
    const platform::jni::KeptJavaType* first = nullptr;
    if (kept_.compare_exchange_strong(first, found, std::memory_order_acq_rel)) return *found;
    delete found;  // another thread kept the type meanwhile; the first one stays
    return *first;
  }

 private:
  const char* const className_;
  const platform::jni::MethodSpec (&methods_)[N];
  std::atomic<const platform::jni::KeptJavaType*> kept_{nullptr};
};

}  // namespace ostrilo_bridge
