// The callbacks in a real virtual machine embedded in the test process.
#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <thread>

#include "platform/jni/jni_text.hpp"
#include "platform/timing.hpp"
#include "prismol/jni/java_callbacks.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/tests/test_support.hpp"

namespace prismol::testing {
namespace {

// Package path that InitUSBCommunication is given. The error logged in NoClassNoCallback shows
// that "NativeCalls" is appended to it directly, so the trailing slash is needed. TakeCalls and
// the handler fixture spell out the same class path in full.
constexpr const char* kPackage = "de/tesk/device/foreigndevices/spectrometer/";

// One virtual machine per process, created on first use by this thread.
JNIEnv* MainEnv() {
  // A function-local static, so the virtual machine is created once per process, on the first
  // call. The JNIEnv it yields is valid only on the thread that created it. Every other thread in
  // these tests must therefore be attached before it can make JNI calls. A failed creation gives
  // nullptr, which SetUp asserts against.
  static JNIEnv* env = [] {
    // Kept static so the buffer behind the non-const char* in the option stays alive while the
    // virtual machine starts. It puts PRISMOL_CALLBACK_CLASSES on the class path, where the
    // NativeCalls test class is found.
    static std::string classPath = std::string("-Djava.class.path=") + PRISMOL_CALLBACK_CLASSES;
    // -Xcheck:jni makes the virtual machine check each JNI call. Misuse by the callbacks, such as
    // a call made while an exception is pending, is then reported instead of passing silently.
    JavaVMOption options[] = {{classPath.data(), nullptr},
                              {const_cast<char*>("-Xcheck:jni"), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 2;
    args.options = options;
    JavaVM* vm = nullptr;
    JNIEnv* created = nullptr;
    // The JavaVM pointer is not kept here; the fixture fetches it again with GetJavaVM.
    return JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&created), &args) == JNI_OK ? created
                                                                                      : nullptr;
  }();
  return env;
}

// Calls the static takeCalls() of NativeCalls and converts its string to UTF-8. SetUp throws one
// result away, so each test compares only the calls made after its own InitUSBCommunication.
std::string TakeCalls(JNIEnv* env) {
  jclass type = env->FindClass("de/tesk/device/foreigndevices/spectrometer/NativeCalls");
  jmethodID take = env->GetStaticMethodID(type, "takeCalls", "()Ljava/lang/String;");
  auto text = static_cast<jstring>(env->CallStaticObjectMethod(type, take));
  // The check comes before the conversion because the returned string cannot be used when the call
  // threw. The "exception" text then shows up in the failing comparison.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return "exception";
  }
  std::string result = platform::JavaStringToUtf8(env, text);
  env->DeleteLocalRef(text);
  env->DeleteLocalRef(type);
  return result;
}

// GetEnv answers JNI_OK only when the calling thread is attached to the virtual machine, so this
// tells whether the current thread is attached.
bool Attached(JavaVM* vm) {
  void* env = nullptr;
  return vm->GetEnv(&env, JNI_VERSION_1_2) == JNI_OK;
}

// Every test gets a fresh JniCallbacks bound to the one shared virtual machine, with log output
// captured for the Has checks.
class JavaCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = CaptureLogs();
    env = MainEnv();
    ASSERT_NE(env, nullptr);
    // The JavaVM is needed for Attached(), which works from any thread, whereas env may only be
    // used on this thread.
    env->GetJavaVM(&vm);
    // Initialising with kPackage must succeed, or none of the callbacks reach Java.
    ASSERT_TRUE(callbacks.InitUSBCommunication(env, kPackage));
    TakeCalls(env);
  }

  std::shared_ptr<CaptureAppender> logs;
  JNIEnv* env = nullptr;
  JavaVM* vm = nullptr;
  JniCallbacks callbacks;
};

// A std::thread is unknown to the virtual machine, so it starts detached. Deliver must attach it
// for the callbacks and detach it afterwards. On such a thread the exception from THROW1 is
// cleared, and delivery carries on with SN2 and SN3.
TEST_F(JavaCallbacksTest, AWindowThreadIsAttachedForEachCallbackAndDetachedAfterwards) {
  bool attachedBefore = true;
  bool attachedAfter = true;
  std::thread window([&] {
    attachedBefore = Attached(vm);
    PendingCallbacks pending;
    pending.AddEvent(kDeviceAdded, "THROW1");  // its exception is logged and cleared
    pending.AddEvent(kDeviceAdded, "SN2");
    pending.AddEvent(kDeviceRemoved, "SN3");
    pending.Deliver(callbacks);
    attachedAfter = Attached(vm);
  });
  window.join();
  EXPECT_FALSE(attachedBefore);
  EXPECT_FALSE(attachedAfter);
  // Read on the main thread after join(), so all three calls are already recorded.
  EXPECT_EQ(TakeCalls(env), "added THROW1,added SN2,removed SN3");
  EXPECT_TRUE(logs->Has("WARN", "sendEvent -- Java-Exception im Rückruf, verworfen"));
}

// The main thread was attached when the virtual machine was created. There, Deliver leaves the
// attachment alone, leaves the exception pending for the host and stops at it, so SN2 is never
// delivered.
TEST_F(JavaCallbacksTest, AHostThreadStaysAttachedAndKeepsTheExceptionPending) {
  PendingCallbacks pending;
  pending.AddEvent(kDeviceAdded, "THROW1");
  pending.AddEvent(kDeviceAdded, "SN2");
  pending.Deliver(callbacks);
  EXPECT_TRUE(Attached(vm));
  EXPECT_TRUE(env->ExceptionCheck());
  // The pending exception has to be cleared before TakeCalls makes further JNI calls on this
  // thread.
  env->ExceptionClear();
  EXPECT_EQ(TakeCalls(env), "added THROW1");
}

TEST_F(JavaCallbacksTest, InterruptSetsTheFlagOfTheWaitingThread) {
  jclass threadClass = env->FindClass("java/lang/Thread");
  jmethodID constructor = env->GetMethodID(threadClass, "<init>", "()V");
  jmethodID isInterrupted = env->GetMethodID(threadClass, "isInterrupted", "()Z");
  jobject waiting = env->NewObject(threadClass, constructor);
  jobject global = env->NewGlobalRef(waiting);
  // A global reference is needed because local references are valid only on the thread that made
  // them. InterruptMeasurement takes it over, as InterruptReleaseTest shows.
  std::thread window([&] { callbacks.InterruptMeasurement(global); });
  window.join();
  EXPECT_TRUE(env->CallBooleanMethod(waiting, isInterrupted));
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_TRUE(logs->Has("INFO", "interruptMeasurement -- thread.interrupt verschickt"));
  // An object without interrupt: the warning, and its reference released.
  jclass objectClass = env->FindClass("java/lang/Object");
  jobject plain = env->NewObject(objectClass, env->GetMethodID(objectClass, "<init>", "()V"));
  // java.lang.Object has no interrupt method. The failed method lookup has to be handled without
  // leaving an exception pending or detaching the host thread.
  callbacks.InterruptMeasurement(env->NewGlobalRef(plain));
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_TRUE(Attached(vm));
  EXPECT_TRUE(logs->Has(
      "WARN", "interruptMeasurement -- Methode 'interrupt' in jobject thread nicht gefunden"));
  env->DeleteLocalRef(plain);
  env->DeleteLocalRef(objectClass);
  env->DeleteLocalRef(waiting);
  env->DeleteLocalRef(threadClass);
}

// Whether the object behind `weak` (a java.lang.ref.WeakReference) is
// collected once nothing else holds it; a few collections are asked for.
bool Collected(JNIEnv* env, jobject weak) {
  constexpr int kCollections = 10;
  jclass system = env->FindClass("java/lang/System");
  jmethodID gc = env->GetStaticMethodID(system, "gc", "()V");
  jclass weakClass = env->FindClass("java/lang/ref/WeakReference");
  jmethodID get = env->GetMethodID(weakClass, "get", "()Ljava/lang/Object;");
  bool collected = false;
  // System.gc() is only a request, so up to kCollections rounds are tried. The loop stops at the
  // first get() that returns null, which means the referent is gone.
  for (int i = 0; i < kCollections && !collected; ++i) {
    env->CallStaticVoidMethod(system, gc);
    jobject referent = env->CallObjectMethod(weak, get);
    collected = referent == nullptr;
    env->DeleteLocalRef(referent);
  }
  env->DeleteLocalRef(weakClass);
  env->DeleteLocalRef(system);
  return collected;
}

// On a window thread and on the attached host thread (stopping a
// measurement), interrupt releases the global reference it was given.
class InterruptReleaseTest : public JavaCallbacksTest,
                             public ::testing::WithParamInterface<bool> {};

// The Thread can only be collected if InterruptMeasurement deleted the global reference it was
// given. With the local reference also deleted, nothing else holds the object, and the
// WeakReference clears.
TEST_P(InterruptReleaseTest, TheGlobalReferenceIsReleased) {
  const bool onWindowThread = GetParam();
  jclass threadClass = env->FindClass("java/lang/Thread");
  jmethodID isInterrupted = env->GetMethodID(threadClass, "isInterrupted", "()Z");
  jobject waiting = env->NewObject(threadClass, env->GetMethodID(threadClass, "<init>", "()V"));
  jclass weakClass = env->FindClass("java/lang/ref/WeakReference");
  jobject weak = env->NewObject(
      weakClass, env->GetMethodID(weakClass, "<init>", "(Ljava/lang/Object;)V"), waiting);
  jobject global = env->NewGlobalRef(waiting);
  if (onWindowThread) {
    std::thread window([&] { callbacks.InterruptMeasurement(global); });
    window.join();
  } else {
    callbacks.InterruptMeasurement(global);
    EXPECT_TRUE(Attached(vm));
  }
  EXPECT_TRUE(env->CallBooleanMethod(waiting, isInterrupted));
  // Dropping the last local strong reference here leaves the global reference as the only thing
  // that could keep the Thread alive.
  env->DeleteLocalRef(waiting);
  EXPECT_TRUE(Collected(env, weak));
  env->DeleteLocalRef(weak);
  env->DeleteLocalRef(weakClass);
  env->DeleteLocalRef(threadClass);
}

// The bool parameter names each instance, so a failure shows which thread kind broke.
INSTANTIATE_TEST_SUITE_P(Threads, InterruptReleaseTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "WindowThread" : "HostThread";
});

// The list whose mutex the host's handler probes.
ListMutex* probedMutex = nullptr;

// Native body of NativeCalls.listMutexFree, registered in the fixture's SetUp. It tries the list
// mutex from a thread of its own, so the answer does not depend on whether the calling thread
// could claim it again. A successful claim is released at once, so the probe leaves the mutex as
// it found it.
jboolean JNICALL ListMutexFree(JNIEnv*, jclass) {
  bool free = false;
  std::thread probe([&] {
    free = probedMutex->Claim();
    if (free) probedMutex->Release();
  });
  probe.join();
  return free ? JNI_TRUE : JNI_FALSE;
}

// A host handler of deviceAdded runs while no thread holds the list mutex,
// on a window thread and on the host's thread alike.
class HandlerUnderTheListTest : public JavaCallbacksTest,
                                public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    JavaCallbacksTest::SetUp();
    // Sets the list mutex wait to 1, so a probe of a held mutex gives up soon instead of holding
    // up the handler.
    ASSERT_TRUE(platform::SetTimingOverrides("prismol.listMutexWait=1"));
    jclass type = env->FindClass("de/tesk/device/foreigndevices/spectrometer/NativeCalls");
    JNINativeMethod method{const_cast<char*>("listMutexFree"), const_cast<char*>("()Z"),
                           reinterpret_cast<void*>(&ListMutexFree)};
    // Binds ListMutexFree to the Java native method. This must happen before any handler runs, or
    // the handler's call would fail to link.
    ASSERT_EQ(env->RegisterNatives(type, &method, 1), JNI_OK);
    env->DeleteLocalRef(type);
    // Set last, after the list exists. TearDown clears it and resets the timing overrides, so
    // later tests run with the defaults.
    probedMutex = &list.Mutex();
  }
  void TearDown() override {
    probedMutex = nullptr;
    platform::SetTimingOverrides("");
  }

  PrivateObjects objects;
  // The list has no communications; it only supplies the mutex for DeliverAfterRelease.
  SpectrometerList list{objects.Suffix(), CommunicationTable(nullptr, nullptr)};
};

// DeliverAfterRelease fills the pending callbacks under the list mutex and delivers them once the
// mutex is released. The expected "added PROBE1,list free" shows that the handler found the mutex
// free while it ran.
TEST_P(HandlerUnderTheListTest, RunsAfterTheListIsReleased) {
  auto update = [&] {
    return DeliverAfterRelease(
        list.Mutex(), [](PendingCallbacks& pending) { pending.AddEvent(kDeviceAdded, "PROBE1"); },
        callbacks);
  };
  bool delivered = false;
  if (GetParam()) {
    std::thread window([&] { delivered = update(); });
    window.join();
  } else {
    delivered = update();
  }
  EXPECT_TRUE(delivered);
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(TakeCalls(env), "added PROBE1,list free");
}

INSTANTIATE_TEST_SUITE_P(Threads, HandlerUnderTheListTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "WindowThread" : "HostThread";
});

// After Exit, SendEvent reaches no Java class. A separate JniCallbacks with a package that does
// not exist fails to initialise, logs an error and leaves no Java exception pending.
TEST_F(JavaCallbacksTest, NoClassNoCallback) {
  callbacks.Exit();
  callbacks.SendEvent(kDeviceAdded, "SN1");
  EXPECT_EQ(TakeCalls(env), "");
  JniCallbacks unbound;
  EXPECT_FALSE(unbound.InitUSBCommunication(env, "no/such/package/"));
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_TRUE(logs->Has(
      "ERROR",
      "initUSBCommunication -- wahrscheinlich Klasse no/such/package/NativeCalls nicht gefunden"));
}

// The byte 0xFF is not valid UTF-8. Java receives the three bytes expected in its place, and the
// characters around it are unchanged.
TEST_F(JavaCallbacksTest, DeviceBytesReachJavaThroughABoundedConversion) {
  callbacks.SendEvent(kDeviceAdded, std::string("SN\xff"
                                                "1"));
  EXPECT_EQ(TakeCalls(env),
            "added SN\xef\xbf\xbd"
            "1");
}

}  // namespace
}  // namespace prismol::testing
