// Test-only JNI library: runs the bridge's conversion code on hand-made
// engine records (records with real peaks, nulls and texts that the engine
// does not produce today) and reports what the bridge builds natively.
#include <dlfcn.h>
#include <jni.h>

#include <charconv>
#include <new>
#include <string>
#include <vector>

#include "evaluation/ostrilo_bridge/base_version.hpp"
#include "evaluation/ostrilo_bridge/conversion.hpp"
#include "evaluation/ostrilo_bridge/java_results.hpp"
#include "evaluation/ostrilo_bridge/substance_records.hpp"
#include "platform/export.hpp"
#include "platform/jni/jni_text.hpp"
#include "platform/module.hpp"
#include "platform/text.hpp"

using namespace ostrilo_bridge;

namespace {

platform::ModuleHandle ProbeModule() {
  return platform::ModuleOf(reinterpret_cast<const void*>(&ProbeModule));
}

// Two peaks in one-based positions, as the engine hands them over.
TFunctionPoint kResultPoints[] = {{3.0, 0.125}, {9.0, 0.25}};
TFunctionPoint kOutputPoints[] = {{-0.5, 0.125}, {-0.25, 0.25}, {0.0, 0.5}};
wchar_t kLead[] = L"Pb \u00e4";
wchar_t kCadmium[] = L"Cd \U0001F600";
wchar_t kMessageText[] = L"Messwert \u00fc\u00df \u20ac";
wchar_t kLine1[] = L"line \u00e4\u00f6\u00fc";
wchar_t kLine2[] = L"outside the BMP \U0001D11E";

TResult HandMadeResult() {
  TResult r{};
  r.substanceName = kLead;
  r.inflexionXFrontCoarse = 5;
  r.inflexionXRearCoarse = 9;
  r.inflexionXFrontFine = 12.5;
  r.inflexionXRearFine = 14.25;
  r.inflexionYFrontFine = 0.5;
  r.inflexionYRearFine = -0.25;
  r.peakXCoarse = 1;
  r.peakYCoarse = 2.5;
  r.limitModeFront = 3;
  r.limitModeRear = 4;
  r.limitXFrontCoarse = 3.0;
  r.limitXRearCoarse = 9.0;
  r.limitYFrontCoarse = 0.75;
  r.limitYRearCoarse = 0.875;
  r.baseLine.startX = 3.0;
  r.baseLine.endX = 9.0;
  r.baseLine.points = kResultPoints;
  r.baseLine.nPoints = 2;
  r.baseLineType = 7;
  r.maxPeakX = 6.75;
  r.maxPeakY = 3.5;
  r.peakHeight = 1.25;
  r.peakArea = 4.5;
  r.diffFirstDeriv = 0.0625;
  return r;
}

struct HandMadeRecords {
  TResult results[2];
  TOutput outputs[1];
  double smoothed[3] = {1.0, 2.0, 3.0};
  int spikes[2] = {1, 17};
  MessageText messages[2];
  wchar_t* debug[3] = {kLine1, kLine2, nullptr};

  HandMadeRecords() {
    results[0] = HandMadeResult();
    // A second peak without a name, and a point count without points.
    results[1] = TResult{};
    results[1].baseLine.nPoints = 4;
    outputs[0] = TOutput{};
    outputs[0].substanceName = kCadmium;
    outputs[0].baseStartVoltage = -0.5;
    outputs[0].peakVoltage = -0.25;
    outputs[0].baseEndVoltage = 0.0;
    outputs[0].peakY = 3.5;
    outputs[0].peakHeight = 1.25;
    outputs[0].peakArea = 4.5;
    outputs[0].diffFirstDeriv = 0.0625;
    outputs[0].baseLinePoints = kOutputPoints;
    outputs[0].nBaseLinePoints = 3;
    messages[0] = MessageText{1, kMessageText};
    messages[1] = MessageText{0, nullptr};
  }

  ResultTail Tail() const { return {spikes, 2, messages, 2, debug, 3}; }
  EvalResultView EvalView() const { return {results, 2, outputs, 1, smoothed, 3, Tail()}; }
  SmoothResultView SmoothView() const { return {smoothed, 3, Tail()}; }
};

// Counts that do not match their arrays: a null array with a positive count,
// a negative count with an array.
EvalResultView MalformedView(const HandMadeRecords& records) {
  EvalResultView view{};
  view.nResults = 3;
  view.outputs = records.outputs;
  view.nOutputs = -1;
  view.nSmoothed = 5;
  view.tail.spikes = records.spikes;
  view.tail.nSpikes = -2;
  view.tail.nMessages = 2;
  view.tail.nDebug = 7;
  return view;
}

enum Scenario { kHandMade = 0, kNativeFailureAfterFill = 1, kMalformed = 2, kLong = 3 };

// Many elements of every kind, more than a native method's local references.
struct LongRecords {
  static constexpr int kCount = 3000;
  std::vector<TResult> results = std::vector<TResult>(kCount, HandMadeResult());
  std::vector<MessageText> messages =
      std::vector<MessageText>(kCount, MessageText{0, kMessageText});
  std::vector<wchar_t*> debug = std::vector<wchar_t*>(kCount, kLine2);

  EvalResultView View() const {
    return {results.data(),
            kCount,
            nullptr,
            0,
            nullptr,
            0,
            {nullptr, 0, messages.data(), kCount, debug.data(), kCount}};
  }
};

void AppendNumber(std::wstring& out, double value) {
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

}  // namespace

// The hand-made records through the conversion of doEval: into `target` when
// it is not null, else into a new DoEvalResult.
API_EXTERN_C jobject Java_brelloc_jni_va_evaluation_ConversionProbe_evalResult(
    JNIEnv* env, jclass, jobject target, jint scenario) noexcept {
  JavaResult result(env, DoEvalResultType());
  if (target != nullptr) result.Adopt(target);
  return Convert(env, result, [&] {
    HandMadeRecords records;
    LongRecords many;
    EvalResultView view = scenario == kMalformed ? MalformedView(records)
                          : scenario == kLong    ? many.View()
                                                 : records.EvalView();
    FillEvalResult(env, result.Get(), view);
    if (scenario == kNativeFailureAfterFill) throw std::bad_alloc();
    result.SetAborted(false);
  });
}

API_EXTERN_C jobject Java_brelloc_jni_va_evaluation_ConversionProbe_smoothResult(
    JNIEnv* env, jclass, jint scenario) noexcept {
  JavaResult result(env, DoSmoothResultType());
  return Convert(env, result, [&] {
    HandMadeRecords records;
    if (scenario == kNativeFailureAfterFill) throw std::bad_alloc();
    FillSmoothResult(env, result.Get(), records.SmoothView());
    result.SetAborted(false);
  });
}

// The TSubstance records that the bridge builds from `substances`, one line
// per record: name|Umid|Tol|WMin|WMax|Ithr|baseLineType|forceSingleBaseLine|
// fused ions ("null" or the names joined by ",") and count|the four manual
// values with their flags.  "no records" for a null record pointer.
API_EXTERN_C jstring Java_brelloc_jni_va_evaluation_ConversionProbe_describeSubstances(
    JNIEnv* env, jclass, jobjectArray substances) noexcept {
  try {
    SubstanceRecords records(env, substances);
    std::wstring out;
    if (records.data() == nullptr) out = L"no records";
    for (int i = 0; i < records.size(); ++i) {
      const TSubstance& s = records.data()[i];
      out += s.name ? s.name : L"(null)";
      for (double v : {s.Umid, s.Tol, s.WMin, s.WMax, s.Ithr}) {
        out += L'|';
        AppendNumber(out, v);
      }
      out += L'|' + std::to_wstring(s.baseLineType) + L'|' + std::to_wstring(s.forceSingleBaseLine);
      out += L'|';
      if (s.fusedIons == nullptr) out += L"null";
      for (int k = 0; s.fusedIons && k < s.nFusedIons; ++k) {
        if (k) out += L',';
        out += s.fusedIons[k];
      }
      out += L'/' + std::to_wstring(s.nFusedIons);
      std::pair<double, int> manual[] = {{s.manualStart, s.startSet},
                                         {s.manualEnd, s.endSet},
                                         {s.manualSlope1, s.slope1Set},
                                         {s.manualSlope2, s.slope2Set}};
      for (auto [value, set] : manual) {
        out += L'|';
        AppendNumber(out, value);
        out += L',' + std::to_wstring(set);
      }
      out += L'\n';
    }
    return platform::NewJavaString(env, out);
  } catch (...) {
    return nullptr;
  }
}

// The file name of the library whose GetDllVersionInfo the bridge binds as
// OstriloBase's.
API_EXTERN_C jstring
Java_brelloc_jni_va_evaluation_ConversionProbe_baseVersionLibrary(JNIEnv* env, jclass) noexcept {
  try {
    DllVersionFunction function = BaseDllVersionFunction(ProbeModule());
    std::string path =
        platform::ModulePath(platform::ModuleOf(reinterpret_cast<const void*>(function)));
    return platform::NewJavaString(env, platform::Utf8ToWide(path));
  } catch (...) {
    return nullptr;
  }
}

// The version note of the library `file` beside the probe, found through
// its export `symbol`, as "a.b.c.d"; "not found" when there is none.
API_EXTERN_C jstring Java_brelloc_jni_va_evaluation_ConversionProbe_libraryVersion(
    JNIEnv* env, jclass, jstring file, jstring symbol) noexcept try {
  void* library = platform::OpenLibraryBeside(ProbeModule(), platform::JavaStringToUtf8(env, file));
  void* function =
      library ? dlsym(library, platform::JavaStringToUtf8(env, symbol).c_str()) : nullptr;
  auto version = platform::ReadModuleVersion(platform::ModuleOf(function));
  std::wstring text = L"not found";
  if (version) {
    const auto& p = version->parts;
    text = std::to_wstring(p[0]) + L'.' + std::to_wstring(p[1]) + L'.' + std::to_wstring(p[2]) +
           L'.' + std::to_wstring(p[3]);
  }
  return platform::NewJavaString(env, text);
} catch (...) {
  return nullptr;
}
