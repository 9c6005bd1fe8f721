// The host's callbacks through the virtual machine: deviceAdded and
// deviceRemoved of the NativeCalls class of the package that started the
// communication, and interrupt of a waiting host thread.
//
// A thread that is not attached (a window thread) is attached for each
// callback and detached afterwards; a host thread inside a native method
// stays attached.  After a callback a Java exception on a window thread is
// logged and cleared; on a host thread it stays pending, and the further
// callbacks of that delivery are skipped.
#pragma once

#include <jni.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/jni/jni_refs.hpp"
#include "prismol/list/callbacks.hpp"

namespace prismol {

// At most this many characters of the class name are used.
inline constexpr std::size_t kMaxClassNameCharacters = 99;

class JniCallbacks : public JavaCallbacks {
 public:
  // Binds the callbacks to "<packagePath>NativeCalls" (packagePath like
  // "de/tesk/device/foreigndevices/spectrometer/"); false with its log line
  // when a step fails.
  bool InitUSBCommunication(JNIEnv* env, std::string_view packagePath);
  // Forgets the class (the communication's exit).
  void Exit();

  void SendEvent(int kind, const std::string& serialNumber) override;
  void InterruptMeasurement(void* threadReference) override;
  void InterruptThen(void* threadReference, const std::function<void()>& interrupted) override;
  // A global reference to the thread object (null when none can be made).
  void* NewThreadReference(JNIEnv_* env, void* thread) override;
  void ReleaseThreadReference(void* threadReference) override;
  bool SameThread(JNIEnv_* env, void* threadReference, void* thread) override;
  bool StopDelivery() override;

 private:
  bool AfterCall(JNIEnv* env, bool attachedHere, const char* operation);

  // Guards the fields against a concurrent start or exit; held for no call
  // into the virtual machine that can run Java code.
  std::mutex mutex_;
  JavaVM* vm_ = nullptr;
  platform::jni::WeakGlobalRef<jclass> nativeCalls_;
  jmethodID deviceAdded_ = nullptr;
  jmethodID deviceRemoved_ = nullptr;
  static thread_local bool stopDelivery_;
};

}  // namespace prismol
