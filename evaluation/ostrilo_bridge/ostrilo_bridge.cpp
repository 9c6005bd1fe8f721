// OstriloBridge: the native methods of brelloc.jni.va.evaluation.OstriloJNI
// and GetAdapterDllVersionInfo.  Java arrays and Substance objects become
// native copies and TSubstance records, DoEval / DoSmooth of Ostrilo run,
// their results become the host's Java objects, and everything native is
// released again before the method returns.
#include <jni.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "evaluation/ostrilo_bridge/base_version.hpp"
#include "evaluation/ostrilo_bridge/conversion.hpp"
#include "evaluation/ostrilo_bridge/java_results.hpp"
#include "evaluation/ostrilo_bridge/kept_types.hpp"
#include "evaluation/ostrilo_bridge/substance_records.hpp"
#include "ostrilo/interface/ostrilo.hpp"
#include "ostrilo_base/ostrilo_base.hpp"
#include "platform/export.hpp"
#include "platform/jni/jni_toolkit.hpp"
#include "platform/module.hpp"

API_EXTERN_C void GetAdapterDllVersionInfo(int* major, int* minor, int* build, int* bug) noexcept;

namespace ostrilo_bridge {
namespace {

using namespace platform::jni;

// The bridge's own module handle (the start of its image).
platform::ModuleHandle OwnModule() noexcept {
  static const platform::ModuleHandle module =
      platform::ModuleOf(reinterpret_cast<const void*>(&GetAdapterDllVersionInfo));
  return module;
}

// The method number as the engine takes it: its low 16 bits, sign-extended.
int LowWord(jint method) { return static_cast<std::int16_t>(method & 0xFFFF); }

const double* Data(const std::vector<double>& values) {
  return values.empty() ? nullptr : values.data();
}
int Count(const std::vector<double>& values) { return static_cast<int>(values.size()); }

// The native results, given back to Ostrilo exactly once whatever happens.
struct FreeEval {
  void operator()(DoEvalResult* result) const noexcept { FreeDoEvalResult(&result); }
};
struct FreeSmooth {
  void operator()(DoSmoothResult* result) const noexcept { FreeDoSmoothResult(&result); }
};

template <class NativeResult>
ResultTail TailOf(NativeResult& r) {
  return {r.GetSpikes(),         r.GetSpikesNumber(), r.GetMessages(),
          r.GetMessagesNumber(), r.GetDebug(),        r.GetDebugNumber()};
}

EvalResultView ViewOf(DoEvalResult& r) {
  return {r.GetResults(),      r.GetResultsNumber(),      r.GetOutputs(), r.GetOutputsNumber(),
          r.GetSmoothedData(), r.GetSmoothedDataNumber(), TailOf(r)};
}

SmoothResultView ViewOf(DoSmoothResult& r) {
  return {r.GetDespikedSmoothedData(), r.GetDespikedSmoothedDataNumber(), TailOf(r)};
}

// The engine gave no result object at all (it could not even allocate one).
struct NoNativeResult {};

// The host's VersionInfo with its setters, kept from the first call that
// finds them (kept_types.hpp).
constexpr MethodSpec kVersionInfoMethods[] = {
    {"setMajor", "(I)V"}, {"setMinor", "(I)V"}, {"setBuild", "(I)V"}, {"setBug", "(I)V"}};
KeptType versionInfoType("brelloc/jni/va/evaluation/VersionInfo", kVersionInfoMethods);

// A VersionInfo with the four numbers; null with the exception pending when
// Java fails.
jobject NewVersionInfo(JNIEnv* env, const int (&v)[4]) noexcept {
  try {
    const KeptJavaType& info = versionInfoType.Get(env);
    jobject object = info.New(env);
    for (int i = 0; i < 4; ++i) CallVoid(env, object, info[static_cast<std::size_t>(i)], v[i]);
    return object;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace
}  // namespace ostrilo_bridge

using namespace ostrilo_bridge;

API_EXTERN_C void GetAdapterDllVersionInfo(int* major, int* minor, int* build, int* bug) noexcept {
  int v[4] = {0, 0, 0, 0};
  GetModulVersion(OwnModule(), v);
  if (major) *major = v[0];
  if (minor) *minor = v[1];
  if (build) *build = v[2];
  if (bug) *bug = v[3];
}

API_EXTERN_C jobject Java_brelloc_jni_va_evaluation_OstriloJNI_getOstriloAdapterDllVersion(
    JNIEnv* env, jclass) noexcept {
  int v[4] = {0, 0, 0, 0};
  GetAdapterDllVersionInfo(&v[0], &v[1], &v[2], &v[3]);
  return NewVersionInfo(env, v);
}

// The version of OstriloBase: its own GetDllVersionInfo, never the one of
// Ostrilo that carries the same name; 0.0.0.0 when it writes nothing.
API_EXTERN_C jobject
Java_brelloc_jni_va_evaluation_OstriloJNI_getOstriloDllVersion(JNIEnv* env, jclass) noexcept {
  static const DllVersionFunction baseVersion = BaseDllVersionFunction(OwnModule());
  int v[4] = {0, 0, 0, 0};
  if (baseVersion != nullptr) baseVersion(&v[0], &v[1], &v[2], &v[3]);
  return NewVersionInfo(env, v);
}

// The path crosses as UTF-16; OstriloBase opens the file by its UTF-8 name.
API_EXTERN_C jboolean
Java_brelloc_jni_va_evaluation_OstriloJNI_initMessages(JNIEnv* env, jclass, jstring path) noexcept {
  if (path == nullptr) return JNI_FALSE;
  try {
    std::wstring wide = platform::JavaStringToWide(env, path);
    return InitMessages(wide.c_str()) ? JNI_TRUE : JNI_FALSE;
  } catch (...) {
    return JNI_FALSE;
  }
}

API_EXTERN_C jobject Java_brelloc_jni_va_evaluation_OstriloJNI_doEval(
    JNIEnv* env, jclass, jint method, jdoubleArray y, jdouble ustart, jdouble uend,
    jobjectArray substances, jdoubleArray y2, jint preSmooth, jint yAxisFlag, jint debug) noexcept {
  JavaResult result(env, DoEvalResultType());
  return Convert(env, result, [&] {
    std::vector<double> curve2 = CopyDoubles(env, y2);
    std::vector<double> curve = CopyDoubles(env, y);
    SubstanceRecords records(env, substances);
    result.Get();
    std::unique_ptr<DoEvalResult, FreeEval> native(
        DoEval(LowWord(method), Data(curve), Count(curve), ustart, uend, records.data(),
               records.size(), Data(curve2), Count(curve2), preSmooth, yAxisFlag, debug));
    if (!native) throw NoNativeResult{};
    FillEvalResult(env, result.Get(), ViewOf(*native));
    result.SetAborted(native->HasAborted() != 0);
  });
}

API_EXTERN_C jobject Java_brelloc_jni_va_evaluation_OstriloJNI_doSmooth(
    JNIEnv* env, jclass, jint method, jdoubleArray y, jdouble ustep, jdoubleArray y2,
    jint preSmooth, jint debug) noexcept {
  JavaResult result(env, DoSmoothResultType());
  return Convert(env, result, [&] {
    std::vector<double> curve2 = CopyDoubles(env, y2);
    std::vector<double> curve = CopyDoubles(env, y);
    std::unique_ptr<DoSmoothResult, FreeSmooth> native(DoSmooth(LowWord(method), Data(curve),
                                                                Count(curve), ustep, Data(curve2),
                                                                Count(curve2), preSmooth, debug));
    if (!native) throw NoNativeResult{};
    FillSmoothResult(env, result.Get(), ViewOf(*native));
    result.SetAborted(native->HasAborted() != 0);
  });
}
