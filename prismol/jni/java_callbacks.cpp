/*
 * Delivers the bridge's callbacks into the Java virtual machine. InitUSBCommunication stores the
 * VM, a weak global reference to the package's NativeCalls class, and the deviceAdded and
 * deviceRemoved method IDs under mutex_. SendEvent, InterruptThen and ReleaseThreadReference copy
 * these fields under the mutex and make their JNI calls after releasing it. Exit clears everything
 * except the VM. Each delivery attaches its thread through AttachedThread, and AfterCall decides
 * whether a Java exception is cleared or left pending.
 */
#include "prismol/jni/java_callbacks.hpp"

#include <span>

#include "platform/jni/jni_calls.hpp"
#include "platform/jni/jni_text.hpp"
#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"

namespace prismol {

namespace {
constexpr const char* kCallbackSignature = "(Ljava/lang/String;)V";
constexpr const char* kNativeCallsName = "NativeCalls";
}  // namespace

// Set per thread when a Java exception stays pending on a host thread (one the callback did not
// attach), so the caller skips the rest of that delivery. StopDelivery reads and clears it.
thread_local bool JniCallbacks::stopDelivery_ = false;

// Each field is stored right after its look-up, null results included, so after a failing step the
// fields of the earlier steps stay set.
bool JniCallbacks::InitUSBCommunication(JNIEnv* env, std::string_view packagePath) {
  // The look-ups can run Java code (the class's loading and initialisation):
  // they run before the fields are set under the mutex.
  JavaVM* const vm = platform::jni::VmOf(env);
  {
    std::lock_guard lock(mutex_);
    vm_ = vm;
  }
  if (vm == nullptr) {
    PRISMOL_LOG(CommunicationLog(), LogLevel::kWarn,
                "initUSBCommunication -- Java VM nicht gefunden");
    return false;
  }
  std::string className = std::string(packagePath) + kNativeCallsName;
  // With the first host package the name is 43 + 11 = 54 characters, so it is not cut.
  if (className.size() > kMaxClassNameCharacters) className.resize(kMaxClassNameCharacters);
  platform::jni::LocalRef<jclass> type(env, env->FindClass(className.c_str()));
  // A FindClass failure can leave an exception pending. It is printed and cleared so that the host
  // thread does not return with it.
  if (env->ExceptionCheck() || !type) {
    if (env->ExceptionCheck()) {
      env->ExceptionDescribe();
      env->ExceptionClear();
    }
    PRISMOL_LOG(CommunicationLog(), LogLevel::kError,
                "initUSBCommunication -- wahrscheinlich Klasse %s nicht gefunden",
                className.c_str());
    return false;
  }
  // A weak global reference does not keep the class from being unloaded. SendEvent promotes it on
  // each call and sends nothing once it is gone.
  platform::jni::WeakGlobalRef<jclass> nativeCalls = platform::jni::MakeWeakGlobal(env, type.get());
  if (!nativeCalls) {
    PRISMOL_LOG(CommunicationLog(), LogLevel::kError,
                "initUSBCommunication -- NewWeakGlobalRef nicht erfolgreich");
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    nativeCalls_ = std::move(nativeCalls);
  }
  const jmethodID deviceAdded =
      env->GetStaticMethodID(type.get(), "deviceAdded", kCallbackSignature);
  {
    std::lock_guard lock(mutex_);
    deviceAdded_ = deviceAdded;
  }
  // On failure GetStaticMethodID leaves a NoSuchMethodError pending, which is cleared before
  // logging.
  if (deviceAdded == nullptr) {
    env->ExceptionClear();
    PRISMOL_LOG(CommunicationLog(), LogLevel::kError,
                "initUSBCommunication -- GetStaticMethodID deviceAdded nicht erfolgreich");
    return false;
  }
  const jmethodID deviceRemoved =
      env->GetStaticMethodID(type.get(), "deviceRemoved", kCallbackSignature);
  {
    std::lock_guard lock(mutex_);
    deviceRemoved_ = deviceRemoved;
  }
  if (deviceRemoved == nullptr) {
    env->ExceptionClear();
    PRISMOL_LOG(CommunicationLog(), LogLevel::kError,
                "initUSBCommunication -- GetStaticMethodID deviceRemoved nicht erfolgreich");
    return false;
  }
  return true;
}

void JniCallbacks::Exit() {
  std::lock_guard lock(mutex_);
  nativeCalls_.Reset();
  deviceAdded_ = nullptr;
  deviceRemoved_ = nullptr;
}

// Returns the flag and resets it, so each setting stops only one delivery.
bool JniCallbacks::StopDelivery() { return std::exchange(stopDelivery_, false); }

// Returns true when the caller may go on. On a thread this callback attached, no Java frame would
// see the exception, so it is logged and cleared. On a host thread it stays pending for the Java
// caller and only the flag is set.
bool JniCallbacks::AfterCall(JNIEnv* env, bool attachedHere, const char* operation) {
  if (!env->ExceptionCheck()) return true;
  if (attachedHere) {
    PRISMOL_LOG(CommunicationLog(), LogLevel::kWarn, "%s -- Java-Exception im Rückruf, verworfen",
                operation);
    env->ExceptionClear();
    return true;
  }
  // The host thread returns to Java with the exception; no JNI call more.
  stopDelivery_ = true;
  return false;
}

void JniCallbacks::SendEvent(int kind, const std::string& serialNumber) {
  JavaVM* vm;
  {
    std::lock_guard lock(mutex_);
    vm = vm_;
  }
  if (vm == nullptr) {
    PRISMOL_LOG(CommunicationLog(), LogLevel::kError, "sendEvent -- Java VM == NULL");
    return;
  }
  platform::jni::AttachedThread thread(vm);
  if (thread.result() != JNI_OK) {
    PRISMOL_LOG(CommunicationLog(), LogLevel::kError,
                "sendEvent -- AttachCurrentThread fehlgeschlagen");
    return;
  }
  JNIEnv* env = thread.env();
  if (env == nullptr) {
    PRISMOL_LOG(CommunicationLog(), LogLevel::kError, "sendEvent -- measureEnv == NULL");
    return;
  }
  // While an exception is pending, only exception-handling JNI calls are allowed, so nothing is
  // sent and the delivery stops.
  if (env->ExceptionCheck()) {
    stopDelivery_ = true;
    return;
  }
  const bool added = kind == kDeviceAdded;
  if (!added && kind != kDeviceRemoved) {
    PRISMOL_LOG(CommunicationLog(), LogLevel::kWarn, "sendEvent -- nicht erwarteter Befehlstyp %d ",
                kind);
    return;
  }
  // The class may be gone (or the communication ended): then nobody listens.
  platform::jni::LocalRef<jclass> type;
  jmethodID method;
  {
    std::lock_guard lock(mutex_);
    type = platform::jni::Promote(env, nativeCalls_);
    method = added ? deviceAdded_ : deviceRemoved_;
  }
  if (!type || method == nullptr) return;
  const char* name = added ? "deviceAdded" : "deviceRemoved";
  PRISMOL_LOG(CommunicationLog(), LogLevel::kDebug, "sendEvent -- vor %s verschicken: %s", name,
              serialNumber.c_str());
  jstring text = nullptr;
  try {
    // NewStringFromBytes reports a pending exception by throwing JavaExceptionPending. AfterCall
    // then clears or keeps it, as for a failed callback.
    text = platform::jni::NewStringFromBytes(
        env, std::span<const char>(serialNumber.data(), serialNumber.size()));
  } catch (const platform::jni::JavaExceptionPending&) {
    AfterCall(env, thread.attachedHere(), "sendEvent");
    return;
  }
  platform::jni::LocalRef<jstring> serial(env, text);
  env->CallStaticVoidMethod(type.get(), method, serial.get());
  // When the host thread keeps the callback's exception pending, the closing log line is skipped.
  if (!AfterCall(env, thread.attachedHere(), "sendEvent")) return;
  PRISMOL_LOG(CommunicationLog(), LogLevel::kDebug, "sendEvent -- %s verschickt: %s", name,
              serialNumber.c_str());
}

void JniCallbacks::InterruptMeasurement(void* threadReference) {
  InterruptThen(threadReference, [] {});
}

// The `done` guard runs `interrupted` exactly once: explicitly after the interrupt call, or from
// its destructor on any early return or exception.
void JniCallbacks::InterruptThen(void* threadReference, const std::function<void()>& interrupted) {
  // `interrupted` runs once on every path, before the reference goes.
  struct Interrupted {
    const std::function<void()>& then;
    bool ran = false;
    void Run() {
      if (std::exchange(ran, true)) return;
      if (then) then();
    }
    ~Interrupted() { Run(); }
  } done{interrupted};
  JavaVM* vm;
  {
    std::lock_guard lock(mutex_);
    vm = vm_;
  }
  auto waiting = static_cast<jobject>(threadReference);
  platform::jni::AttachedThread thread(vm);
  JNIEnv* env = thread.env();
  if (thread.result() != JNI_OK || env == nullptr) {
    PRISMOL_LOG(CommunicationLog(), LogLevel::kWarn,
                "interruptMeasurement -- AttachCurrentThread klappte nicht oder measureEnv==NULL");
    return;
  }
  // The reference is released on every path from here, after `interrupted`.
  platform::jni::GlobalRef<jobject> owned(vm, waiting);
  // Declared after `owned`, so its destructor runs first, and `interrupted` runs before the global
  // reference is deleted on each early return below.
  struct RunFirst {
    Interrupted& done;
    ~RunFirst() { done.Run(); }
  } runFirst{done};
  if (env->ExceptionCheck()) {
    stopDelivery_ = true;
    return;
  }
  platform::jni::LocalRef<jclass> type(env,
                                       waiting == nullptr ? nullptr : env->GetObjectClass(waiting));
  if (!type) {
    PRISMOL_LOG(CommunicationLog(), LogLevel::kWarn,
                "interruptMeasurement -- Klasse von jobject thread nicht gefunden");
    return;
  }
  const jmethodID interrupt = env->GetMethodID(type.get(), "interrupt", "()V");
  if (interrupt == nullptr) {
    env->ExceptionClear();
    PRISMOL_LOG(CommunicationLog(), LogLevel::kWarn,
                "interruptMeasurement -- Methode 'interrupt' in jobject thread nicht gefunden");
    return;
  }
  PRISMOL_LOG(CommunicationLog(), LogLevel::kDebug,
              "interruptMeasurement -- vor Aufruf CallVoidMethod");
  env->CallVoidMethod(waiting, interrupt);
  // goOn is false when the exception from interrupt() stays pending on a host thread. Then only
  // the remaining logging is skipped; `interrupted` and the release still run.
  const bool goOn = AfterCall(env, thread.attachedHere(), "interruptMeasurement");
  done.Run();
  PRISMOL_LOG(CommunicationLog(), LogLevel::kDebug,
              "interruptMeasurement -- vor Aufruf DeleteGlobalRef");
  owned.Reset();
  if (!goOn) return;
  PRISMOL_LOG(CommunicationLog(), LogLevel::kDebug,
              "interruptMeasurement -- vor Aufruf DetachCurrentThread");
  PRISMOL_LOG(CommunicationLog(), LogLevel::kInfo,
              "interruptMeasurement -- thread.interrupt verschickt");
}

// Records the VM if InitUSBCommunication has not, so later interrupt and release calls can attach.
// The global reference keeps the thread object beyond the native call's local frame.
void* JniCallbacks::NewThreadReference(JNIEnv_* env, void* thread) {
  if (env == nullptr || thread == nullptr) return nullptr;
  {
    // A measurement before any start still finds its way back to the VM.
    std::lock_guard lock(mutex_);
    if (vm_ == nullptr) vm_ = platform::jni::VmOf(env);
  }
  return env->NewGlobalRef(static_cast<jobject>(thread));
}

// Attaches the calling thread because DeleteGlobalRef needs a JNIEnv of the current thread.
// Without a known VM the reference is left as it is.
void JniCallbacks::ReleaseThreadReference(void* threadReference) {
  if (threadReference == nullptr) return;
  JavaVM* vm;
  {
    std::lock_guard lock(mutex_);
    vm = vm_;
  }
  if (vm == nullptr) return;
  platform::jni::AttachedThread thread(vm);
  if (thread.result() != JNI_OK || thread.env() == nullptr) {
    PRISMOL_LOG(
        CommunicationLog(), LogLevel::kWarn,
        "releaseThreadReference -- AttachCurrentThread klappte nicht oder measureEnv==NULL");
    return;
  }
  thread.env()->DeleteGlobalRef(static_cast<jobject>(threadReference));
}

// Compares object identity, so two references to one Java thread count as the same. Any null
// argument gives false.
bool JniCallbacks::SameThread(JNIEnv_* env, void* threadReference, void* thread) {
  if (env == nullptr || threadReference == nullptr || thread == nullptr) return false;
  return env->IsSameObject(static_cast<jobject>(threadReference), static_cast<jobject>(thread)) ==
         JNI_TRUE;
}

}  // namespace prismol
