#include "evaluation/ostrilo_bridge/java_results.hpp"

#include "evaluation/ostrilo_bridge/java_calls.hpp"

namespace ostrilo_bridge {
namespace {

constexpr const char* kPointSig = "(Lbrelloc/jni/va/evaluation/Point;)V";
constexpr const char* kStringSig = "(Ljava/lang/String;)V";
constexpr const char* kMessageSig = "(Lbrelloc/jni/va/evaluation/MessageText;)V";

// A Point for every base-line point, each handed to `add` on `owner`.
class PointBuilder {
 public:
  explicit PointBuilder(JNIEnv* env)
      : env_(env), type_(env, "brelloc/jni/va/evaluation/Point", {{"setX", "(D)V"}, {"setY", "(D)V"}}) {}

  void AddAll(jobject owner, jmethodID add, const TFunctionPoint* points, int count) const {
    for (const TFunctionPoint& p : Items(points, count)) {
      LocalFrame frame(env_);
      jobject point = type_.New();
      CallVoid(env_, point, type_[0], p.x);
      CallVoid(env_, point, type_[1], p.y);
      CallVoid(env_, owner, add, point);
    }
  }

 private:
  JNIEnv* env_;
  JavaType type_;
};

void AddResults(JNIEnv* env, jobject target, jmethodID add, const TResult* results, int count,
                const PointBuilder& points) {
  if (Items(results, count).empty()) return;
  enum {
    kName, kInflexionXFrontCoarse, kInflexionXRearCoarse, kInflexionXFrontFine, kInflexionXRearFine,
    kInflexionYFrontFine, kInflexionYRearFine, kPeakXCoarse, kPeakYCoarse, kLimitModeFront,
    kLimitModeRear, kLimitXFrontCoarse, kLimitXRearCoarse, kLimitYFrontCoarse, kLimitYRearCoarse,
    kBaseLine, kBaseLineType, kMaxPeakX, kMaxPeakY, kPeakHeight, kPeakArea, kDiffFirstDeriv
  };
  JavaType result(env, "brelloc/jni/va/evaluation/Result",
                  {{"setSubstanceName", kStringSig},
                   {"setInflexionXFrontCoarse", "(I)V"},
                   {"setInflexionXRearCoarse", "(I)V"},
                   {"setInflexionXFrontFine", "(D)V"},
                   {"setInflexionXRearFine", "(D)V"},
                   {"setInflexionYFrontFine", "(D)V"},
                   {"setInflexionYRearFine", "(D)V"},
                   {"setPeakXCoarse", "(I)V"},
                   {"setPeakYCoarse", "(D)V"},
                   {"setLimitModeFront", "(I)V"},
                   {"setLimitModeRear", "(I)V"},
                   {"setLimitXFrontCoarse", "(D)V"},
                   {"setLimitXRearCoarse", "(D)V"},
                   {"setLimitYFrontCoarse", "(D)V"},
                   {"setLimitYRearCoarse", "(D)V"},
                   {"setBaseLine", "(Lbrelloc/jni/va/evaluation/BaseLine;)V"},
                   {"setBaseLineType", "(I)V"},
                   {"setMaxPeakX", "(D)V"},
                   {"setMaxPeakY", "(D)V"},
                   {"setPeakHeight", "(D)V"},
                   {"setPeakArea", "(D)V"},
                   {"setDiffFirstDeriv", "(D)V"}});
  enum { kStartX, kEndX, kAddPoint };
  JavaType baseLine(env, "brelloc/jni/va/evaluation/BaseLine",
                    {{"setStartX", "(D)V"}, {"setEndX", "(D)V"}, {"addFunctionPoint", kPointSig}});

  for (const TResult& r : Items(results, count)) {
    LocalFrame frame(env);
    jobject o = result.New();
    CallVoid(env, o, result[kName], NewString(env, r.substanceName));
    CallVoid(env, o, result[kInflexionXFrontCoarse], ZeroBased(r.inflexionXFrontCoarse));
    CallVoid(env, o, result[kInflexionXRearCoarse], ZeroBased(r.inflexionXRearCoarse));
    CallVoid(env, o, result[kInflexionXFrontFine], ZeroBased(r.inflexionXFrontFine));
    CallVoid(env, o, result[kInflexionXRearFine], ZeroBased(r.inflexionXRearFine));
    CallVoid(env, o, result[kInflexionYFrontFine], r.inflexionYFrontFine);
    CallVoid(env, o, result[kInflexionYRearFine], r.inflexionYRearFine);
    CallVoid(env, o, result[kPeakXCoarse], ZeroBased(r.peakXCoarse));
    CallVoid(env, o, result[kPeakYCoarse], r.peakYCoarse);
    CallVoid(env, o, result[kLimitModeFront], static_cast<jint>(r.limitModeFront));
    CallVoid(env, o, result[kLimitModeRear], static_cast<jint>(r.limitModeRear));
    CallVoid(env, o, result[kLimitXFrontCoarse], ZeroBased(r.limitXFrontCoarse));
    CallVoid(env, o, result[kLimitXRearCoarse], ZeroBased(r.limitXRearCoarse));
    CallVoid(env, o, result[kLimitYFrontCoarse], r.limitYFrontCoarse);
    CallVoid(env, o, result[kLimitYRearCoarse], r.limitYRearCoarse);
    jobject line = baseLine.New();
    CallVoid(env, line, baseLine[kStartX], r.baseLine.startX);
    CallVoid(env, line, baseLine[kEndX], r.baseLine.endX);
    points.AddAll(line, baseLine[kAddPoint], r.baseLine.points, r.baseLine.nPoints);
    CallVoid(env, o, result[kBaseLine], line);
    CallVoid(env, o, result[kBaseLineType], static_cast<jint>(r.baseLineType));
    CallVoid(env, o, result[kMaxPeakX], ZeroBased(r.maxPeakX));
    CallVoid(env, o, result[kMaxPeakY], r.maxPeakY);
    CallVoid(env, o, result[kPeakHeight], r.peakHeight);
    CallVoid(env, o, result[kPeakArea], r.peakArea);
    CallVoid(env, o, result[kDiffFirstDeriv], r.diffFirstDeriv);
    CallVoid(env, target, add, o);
  }
}

void AddOutputs(JNIEnv* env, jobject target, jmethodID add, const TOutput* outputs, int count,
                const PointBuilder& points) {
  if (Items(outputs, count).empty()) return;
  enum {
    kName, kBaseStart, kPeak, kBaseEnd, kPeakY, kHeight, kArea, kDiffFirstDeriv, kAddPoint
  };
  JavaType output(env, "brelloc/jni/va/evaluation/Output",
                  {{"setSubstanceName", kStringSig},
                   {"setBaseStartVoltage", "(D)V"},
                   {"setPeakVoltage", "(D)V"},
                   {"setBaseEndVoltage", "(D)V"},
                   {"setPeakY", "(D)V"},
                   {"setPeakHeight", "(D)V"},
                   {"setPeakArea", "(D)V"},
                   {"setDiffFirstDeriv", "(D)V"},
                   {"addBaseLineFunctionPoint", kPointSig}});
  for (const TOutput& r : Items(outputs, count)) {
    LocalFrame frame(env);
    jobject o = output.New();
    CallVoid(env, o, output[kName], NewString(env, r.substanceName));
    CallVoid(env, o, output[kBaseStart], r.baseStartVoltage);
    CallVoid(env, o, output[kPeak], r.peakVoltage);
    CallVoid(env, o, output[kBaseEnd], r.baseEndVoltage);
    CallVoid(env, o, output[kPeakY], r.peakY);
    CallVoid(env, o, output[kHeight], r.peakHeight);
    CallVoid(env, o, output[kArea], r.peakArea);
    CallVoid(env, o, output[kDiffFirstDeriv], r.diffFirstDeriv);
    points.AddAll(o, output[kAddPoint], r.baseLinePoints, r.nBaseLinePoints);
    CallVoid(env, target, add, o);
  }
}

void AddValues(JNIEnv* env, jobject target, jmethodID add, const double* values, int count) {
  for (double v : Items(values, count)) CallVoid(env, target, add, v);
}

// The spikes (zero-based), messages and debug lines, through the add
// methods `methods[first]`, `methods[first + 1]` and `methods[first + 2]`.
void AddTail(JNIEnv* env, jobject target, const JavaType& methods, std::size_t first,
             const ResultTail& tail) {
  for (int s : Items(tail.spikes, tail.nSpikes)) CallVoid(env, target, methods[first], ZeroBased(s));
  if (!Items(tail.messages, tail.nMessages).empty()) {
    JavaType message(env, "brelloc/jni/va/evaluation/MessageText",
                     {{"setType", "(I)V"}, {"setMessage", kStringSig}});
    for (const MessageText& m : Items(tail.messages, tail.nMessages)) {
      LocalFrame frame(env);
      jobject o = message.New();
      CallVoid(env, o, message[0], static_cast<jint>(m.type));
      CallVoid(env, o, message[1], NewString(env, m.text));
      CallVoid(env, target, methods[first + 1], o);
    }
  }
  for (const wchar_t* line : Items(tail.debug, tail.nDebug)) {
    LocalFrame frame(env);
    CallVoid(env, target, methods[first + 2], NewString(env, line));
  }
}

}  // namespace

void FillEvalResult(JNIEnv* env, jobject target, const EvalResultView& view) {
  enum { kResult, kOutput, kSmoothed, kSpike, kMessage, kDebug };
  JavaType type(env, kDoEvalResultClass,
                {{"addResult", "(Lbrelloc/jni/va/evaluation/Result;)V"},
                 {"addOutput", "(Lbrelloc/jni/va/evaluation/Output;)V"},
                 {"addSmoothedDataValue", "(D)V"},
                 {"addSpike", "(I)V"},
                 {"addMessage", kMessageSig},
                 {"addDebugMessage", kStringSig}});
  PointBuilder points(env);
  AddResults(env, target, type[kResult], view.results, view.nResults, points);
  AddOutputs(env, target, type[kOutput], view.outputs, view.nOutputs, points);
  AddValues(env, target, type[kSmoothed], view.smoothed, view.nSmoothed);
  AddTail(env, target, type, kSpike, view.tail);
}

void FillSmoothResult(JNIEnv* env, jobject target, const SmoothResultView& view) {
  enum { kValue, kSpike, kMessage, kDebug };
  JavaType type(env, kDoSmoothResultClass,
                {{"addDespikedSmoothedDataValue", "(D)V"},
                 {"addSpike", "(I)V"},
                 {"addMessage", kMessageSig},
                 {"addDebugMessage", kStringSig}});
  AddValues(env, target, type[kValue], view.values, view.nValues);
  AddTail(env, target, type, kSpike, view.tail);
}

}  // namespace ostrilo_bridge
