// JNI test library for the toolkit: callbacks from native threads through
// the attach guard, checked calls that stop at a Java exception, owned and
// weak references, bound fields, arrays and bounded device texts.  The Java
// side (platformcheck.JniToolkitProbe) checks what arrives.
#include <jni.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/export.hpp"
#include "platform/jni/jni_toolkit.hpp"

using namespace platform::jni;

namespace {

constexpr const char* kProbeClass = "platformcheck/JniToolkitProbe";

// What a native thread reports about its attachment: whether the guard found
// an environment, whether it attached the thread itself, whether a nested
// guard left the thread attached, and whether the thread is detached again
// once the outer guard is gone.
std::wstring AttachReport(bool gotEnv, bool attachedHere, bool nestedKeptIt, bool detachedAfter) {
  auto flag = [](bool value) { return std::wstring(value ? L"yes" : L"no"); };
  return L"env=" + flag(gotEnv) + L" attached=" + flag(attachedHere) + L" nested=" +
         flag(nestedKeptIt) + L" detached=" + flag(detachedAfter);
}

bool IsAttached(JavaVM* vm) {
  void* env = nullptr;
  return vm->GetEnv(&env, JNI_VERSION_1_2) == JNI_OK;
}

// The weak reference that keepWeak sets and promoteWeak reads.
WeakGlobalRef<jobject>& KeptWeak() {
  static WeakGlobalRef<jobject> weak;
  return weak;
}

}  // namespace

// Calls JniToolkitProbe.record(text) from a new native thread, with the class
// and method looked up here on the host thread; answers the thread's report.
API_EXTERN_C jstring Java_platformcheck_JniToolkitProbe_recordFromNewThread(JNIEnv* env,
                                                                            jclass type,
                                                                            jstring text) noexcept {
  return Guarded(jstring{nullptr}, [&] {
    KeptJavaType probe(env, type, {{"record", "(Ljava/lang/String;)V", true}});
    std::wstring wide = platform::JavaStringToWide(env, text);
    JavaVM* vm = VmOf(env);
    std::wstring report;
    std::thread worker([&] {
      bool gotEnv = false, attachedHere = false, nestedKeptIt = false;
      {
        AttachedThread thread(vm);
        gotEnv = thread.env() != nullptr;
        attachedHere = thread.attachedHere();
        if (gotEnv) {
          {
            AttachedThread nested(vm);
            nestedKeptIt = !nested.attachedHere() && nested.env() == thread.env();
          }
          nestedKeptIt = nestedKeptIt && IsAttached(vm);
          Guarded([&] {
            LocalFrame frame(thread.env());
            CallStaticVoid(thread.env(), probe.type(), probe[0], NewString(thread.env(), wide));
          });
        }
      }
      report = AttachReport(gotEnv, attachedHere, nestedKeptIt, !IsAttached(vm));
    });
    worker.join();
    return NewString(env, report);
  });
}

// The guard on the host's own thread inside a native method: the thread's
// environment, not attached by the guard, still attached afterwards.
API_EXTERN_C jstring Java_platformcheck_JniToolkitProbe_guardOnHostThread(JNIEnv* env,
                                                                          jclass) noexcept {
  return Guarded(jstring{nullptr}, [&] {
    JavaVM* vm = VmOf(env);
    bool sameEnv = false, attachedHere = true;
    {
      AttachedThread thread(vm);
      sameEnv = thread.env() == env;
      attachedHere = thread.attachedHere();
    }
    return NewString(env, AttachReport(sameEnv, attachedHere, true, !IsAttached(vm)));
  });
}

// Runs `task` twice through checked calls; a Java exception of the first
// run stops the method before the second and stays pending.
API_EXTERN_C void Java_platformcheck_JniToolkitProbe_runTwice(JNIEnv* env, jclass,
                                                              jobject task) noexcept {
  Guarded([&] {
    JavaType runnable(env, "java/lang/Runnable", {{"run", "()V"}});
    CallVoid(env, task, runnable[0]);
    CallVoid(env, task, runnable[0]);
  });
}

// Looks a class and one of its instance methods up; a missing one leaves
// its Java error pending.  True when both were found.
API_EXTERN_C jboolean Java_platformcheck_JniToolkitProbe_lookUp(JNIEnv* env, jclass,
                                                                jstring className, jstring name,
                                                                jstring signature) noexcept {
  return Guarded<jboolean>(JNI_FALSE, [&]() -> jboolean {
    jclass type = FindClass(env, platform::JavaStringToUtf8(env, className).c_str());
    Method(env, type, platform::JavaStringToUtf8(env, name).c_str(),
           platform::JavaStringToUtf8(env, signature).c_str());
    return JNI_TRUE;
  });
}

// A weak global reference to `object`, kept until the next call.
API_EXTERN_C void Java_platformcheck_JniToolkitProbe_keepWeak(JNIEnv* env, jclass,
                                                              jobject object) noexcept {
  Guarded([&] { KeptWeak() = MakeWeakGlobal(env, object); });
}

// The kept object while it lives (null for none or a collected one).
API_EXTERN_C jobject Java_platformcheck_JniToolkitProbe_promoteWeak(JNIEnv* env, jclass) noexcept {
  return Guarded(jobject{nullptr}, [&] { return Promote(env, KeptWeak()).release(); });
}

// A global reference to `object` released on a native thread that is not
// attached; true when that thread is detached again afterwards.
API_EXTERN_C jboolean Java_platformcheck_JniToolkitProbe_releaseGlobalOnNewThread(
    JNIEnv* env, jclass, jobject object) noexcept {
  return Guarded<jboolean>(JNI_FALSE, [&]() -> jboolean {
    GlobalRef<jobject> global = MakeGlobal(env, object);
    JavaVM* vm = VmOf(env);
    bool detached = false;
    std::thread worker([&] {
      GlobalRef<jobject> moved = std::move(global);
      moved.Reset();
      detached = !IsAttached(vm);
    });
    worker.join();
    return detached && !global ? JNI_TRUE : JNI_FALSE;
  });
}

// Doubles the fields `number` (double), `count` (int), `big` (long) and
// `ratio` (float) of `holder` and negates `flag` (boolean); false, with no
// exception pending and nothing written, for a null holder or a holder that
// lacks one of them.
API_EXTERN_C jboolean Java_platformcheck_JniToolkitProbe_doubleFields(JNIEnv* env, jclass,
                                                                      jobject holder) noexcept {
  return Guarded<jboolean>(JNI_FALSE, [&]() -> jboolean {
    BoundField<jdouble> number;
    BoundField<jint> count;
    BoundField<jlong> big;
    BoundField<jfloat> ratio;
    BoundField<jboolean> flag;
    if (!number.Bind(env, holder, "number") || !count.Bind(env, holder, "count") ||
        !big.Bind(env, holder, "big") || !ratio.Bind(env, holder, "ratio") ||
        !flag.Bind(env, holder, "flag")) {
      return JNI_FALSE;
    }
    number.value *= 2;
    count.value *= 2;
    big.value *= 2;
    ratio.value *= 2;
    flag.value = flag.value ? JNI_FALSE : JNI_TRUE;
    number.Store();
    count.Store();
    big.Store();
    ratio.Store();
    flag.Store();
    return JNI_TRUE;
  });
}

// The elements of `values` in reverse order, through a native copy.
API_EXTERN_C jdoubleArray Java_platformcheck_JniToolkitProbe_reverseDoubles(
    JNIEnv* env, jclass, jdoubleArray values) noexcept {
  return Guarded(jdoubleArray{nullptr}, [&] {
    std::vector<double> copy = CopyDoubles(env, values);
    std::vector<double> reversed(copy.rbegin(), copy.rend());
    return NewArray<jdouble>(env, reversed);
  });
}

// At most `limit` leading elements of `values`, through a bounded copy.
API_EXTERN_C jintArray Java_platformcheck_JniToolkitProbe_leadingInts(JNIEnv* env, jclass,
                                                                      jintArray values,
                                                                      jint limit) noexcept {
  return Guarded(jintArray{nullptr}, [&] {
    std::vector<jint> buffer(static_cast<std::size_t>(limit < 0 ? 0 : limit));
    std::size_t count = CopyArrayInto<jint>(env, values, buffer);
    return NewArray<jint>(env, std::span<const jint>(buffer.data(), count));
  });
}

// The text of a device buffer holding the bytes of `bytes`.
API_EXTERN_C jstring Java_platformcheck_JniToolkitProbe_textOfBytes(JNIEnv* env, jclass,
                                                                    jbyteArray bytes) noexcept {
  return Guarded(jstring{nullptr}, [&] {
    std::vector<jbyte> buffer = CopyArray<jbyte>(env, bytes);
    return NewStringFromBytes(
        env, std::span<const char>(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
  });
}

// `count` strings made in frames of their own, the last one kept through
// LocalFrame::Pop; -Xcheck:jni reports a local table that outgrows its
// capacity, so the frames must really be popped.
API_EXTERN_C jstring Java_platformcheck_JniToolkitProbe_lastOfMany(JNIEnv* env, jclass,
                                                                   jint count) noexcept {
  return Guarded(jstring{nullptr}, [&] {
    jobject last = nullptr;
    for (jint i = 0; i < count; ++i) {
      if (last != nullptr) env->DeleteLocalRef(last);
      LocalFrame frame(env);
      jstring text = NewString(env, L"element " + std::to_wstring(i));
      last = frame.Pop(text);
    }
    return static_cast<jstring>(last);
  });
}
