/*
 * Turns the native records of one evaluation or smoothing into calls on the host's Java result
 * objects. FillEvalResult and FillSmoothResult look up their target class. They then hand each
 * kind of record to a helper that creates a host object per record, calls its setters through
 * method IDs taken by index from a kept method table, and passes it to an add method of the
 * target. One-based engine positions become zero-based through ZeroBased, while voltages and point
 * coordinates pass unchanged. Each record that creates Java objects gets its own LocalFrame.
 */
#include "evaluation/ostrilo_bridge/java_results.hpp"

#include "evaluation/ostrilo_bridge/kept_types.hpp"
#include "evaluation/ostrilo_bridge/native_items.hpp"
#include "platform/jni/jni_toolkit.hpp"

namespace ostrilo_bridge {
namespace {

using namespace platform::jni;

// Signatures shared by several tables: a void method taking one Point, one String or one
// MessageText.
constexpr const char* kPointSig = "(Lbrelloc/jni/va/evaluation/Point;)V";
constexpr const char* kStringSig = "(Ljava/lang/String;)V";
constexpr const char* kMessageSig = "(Lbrelloc/jni/va/evaluation/MessageText;)V";

// The host classes with the methods called on them, each kept from the
// first conversion that needs it (kept_types.hpp).
constexpr MethodSpec kPointMethods[] = {{"setX", "(D)V"}, {"setY", "(D)V"}};
KeptType pointType("brelloc/jni/va/evaluation/Point", kPointMethods);

// Entry order is the contract with ResultBuilder's Setter enum, whose values index this table;
// adding or moving a setter here needs the same change there, or a value goes to the wrong setter
// with the wrong JNI signature.
constexpr MethodSpec kResultMethods[] = {{"setSubstanceName", kStringSig},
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
                                         {"setDiffFirstDeriv", "(D)V"}};
KeptType resultType("brelloc/jni/va/evaluation/Result", kResultMethods);

constexpr MethodSpec kBaseLineMethods[] = {
    {"setStartX", "(D)V"}, {"setEndX", "(D)V"}, {"addFunctionPoint", kPointSig}};
KeptType baseLineType("brelloc/jni/va/evaluation/BaseLine", kBaseLineMethods);

constexpr MethodSpec kOutputMethods[] = {{"setSubstanceName", kStringSig},
                                         {"setBaseStartVoltage", "(D)V"},
                                         {"setPeakVoltage", "(D)V"},
                                         {"setBaseEndVoltage", "(D)V"},
                                         {"setPeakY", "(D)V"},
                                         {"setPeakHeight", "(D)V"},
                                         {"setPeakArea", "(D)V"},
                                         {"setDiffFirstDeriv", "(D)V"},
                                         {"addBaseLineFunctionPoint", kPointSig}};
KeptType outputType("brelloc/jni/va/evaluation/Output", kOutputMethods);

constexpr MethodSpec kMessageMethods[] = {{"setType", "(I)V"}, {"setMessage", kStringSig}};
KeptType messageType("brelloc/jni/va/evaluation/MessageText", kMessageMethods);

// Both result tables end with addSpike, addMessage and addDebugMessage in this order; AddTail
// reaches those three from one start index and relies on it.
constexpr MethodSpec kEvalResultMethods[] = {{"addResult", "(Lbrelloc/jni/va/evaluation/Result;)V"},
                                             {"addOutput", "(Lbrelloc/jni/va/evaluation/Output;)V"},
                                             {"addSmoothedDataValue", "(D)V"},
                                             {"addSpike", "(I)V"},
                                             {"addMessage", kMessageSig},
                                             {"addDebugMessage", kStringSig}};
KeptType evalResultType(kDoEvalResultClass, kEvalResultMethods);

constexpr MethodSpec kSmoothResultMethods[] = {{"addDespikedSmoothedDataValue", "(D)V"},
                                               {"addSpike", "(I)V"},
                                               {"addMessage", kMessageSig},
                                               {"addDebugMessage", kStringSig}};
KeptType smoothResultType(kDoSmoothResultClass, kSmoothResultMethods);

// A Point for every base-line point, each handed to `add` on `owner`.
class PointBuilder {
 public:
  explicit PointBuilder(JNIEnv* env) : env_(env), type_(pointType.Get(env)) {}

  // Index 0 is setX and 1 is setY in kPointMethods. A null `points` or a count below 1 adds
  // nothing, so a base line with nPoints 4 and no array yields no Points.
  void AddAll(jobject owner, jmethodID add, const TFunctionPoint* points, int count) const {
    for (const TFunctionPoint& p : Items(points, count)) {
      LocalFrame frame(env_);
      jobject point = type_.New(env_);
      CallVoid(env_, point, type_[0], p.x);
      CallVoid(env_, point, type_[1], p.y);
      CallVoid(env_, owner, add, point);
    }
  }

 private:
  JNIEnv* env_;
  const KeptJavaType& type_;
};

// The host's Result and BaseLine classes with their setters, and the
// building of one Result (with its BaseLine and points) from a TResult.
class ResultBuilder {
 public:
  ResultBuilder(JNIEnv* env, const PointBuilder& points)
      : env_(env),
        points_(points),
        result_(resultType.Get(env)),
        baseLine_(baseLineType.Get(env)) {}

  // A new Result in the caller's frame, its setters called in table order.
  jobject Build(const TResult& r) const {
    jobject o = result_.New(env_);
    Set(o, kName, NewString(env_, r.substanceName));
    // Coarse positions are ints and take the wrapping int ZeroBased, fine ones are doubles:
    // inflexionXFrontCoarse 5 becomes 4, inflexionXFrontFine 12.5 becomes 11.5, peakXCoarse 1
    // becomes 0.
    Set(o, kInflexionXFrontCoarse, ZeroBased(r.inflexionXFrontCoarse));
    Set(o, kInflexionXRearCoarse, ZeroBased(r.inflexionXRearCoarse));
    Set(o, kInflexionXFrontFine, ZeroBased(r.inflexionXFrontFine));
    Set(o, kInflexionXRearFine, ZeroBased(r.inflexionXRearFine));
    Set(o, kInflexionYFrontFine, r.inflexionYFrontFine);
    Set(o, kInflexionYRearFine, r.inflexionYRearFine);
    Set(o, kPeakXCoarse, ZeroBased(r.peakXCoarse));
    Set(o, kPeakYCoarse, r.peakYCoarse);
    // The limit modes, and later the base-line type, pass as plain numbers cast to jint to match
    // their (I)V setters.
    Set(o, kLimitModeFront, static_cast<jint>(r.limitModeFront));
    Set(o, kLimitModeRear, static_cast<jint>(r.limitModeRear));
    // The limit x values are doubles, so 3.0 becomes 2.0 and 9.0 becomes 8.0, while a base line
    // with the same 3.0 and 9.0 keeps them.
    Set(o, kLimitXFrontCoarse, ZeroBased(r.limitXFrontCoarse));
    Set(o, kLimitXRearCoarse, ZeroBased(r.limitXRearCoarse));
    Set(o, kLimitYFrontCoarse, r.limitYFrontCoarse);
    Set(o, kLimitYRearCoarse, r.limitYRearCoarse);
    // The BaseLine is built here and lives in the caller's frame together with the Result that
    // takes it.
    Set(o, kBaseLine, BuildBaseLine(r.baseLine));
    Set(o, kBaseLineType, static_cast<jint>(r.baseLineType));
    // maxPeakX is the adjusted maximum and loses 1: 6.75 becomes 5.75.
    Set(o, kMaxPeakX, ZeroBased(r.maxPeakX));
    Set(o, kMaxPeakY, r.maxPeakY);
    Set(o, kPeakHeight, r.peakHeight);
    Set(o, kPeakArea, r.peakArea);
    Set(o, kDiffFirstDeriv, r.diffFirstDeriv);
    return o;
  }

 private:
  // The setters of Result, in the order of the table above.
  enum Setter {
    kName,
    kInflexionXFrontCoarse,
    kInflexionXRearCoarse,
    kInflexionXFrontFine,
    kInflexionXRearFine,
    kInflexionYFrontFine,
    kInflexionYRearFine,
    kPeakXCoarse,
    kPeakYCoarse,
    kLimitModeFront,
    kLimitModeRear,
    kLimitXFrontCoarse,
    kLimitXRearCoarse,
    kLimitYFrontCoarse,
    kLimitYRearCoarse,
    kBaseLine,
    kBaseLineType,
    kMaxPeakX,
    kMaxPeakY,
    kPeakHeight,
    kPeakArea,
    kDiffFirstDeriv
  };
  enum BaseLineMethod { kStartX, kEndX, kAddPoint };

  // Value must be the C type the setter's JNI signature expects (jint for I, double for D, an
  // object for L); nothing ties the enum value to the argument type, so a wrong pairing passes the
  // wrong kind of argument.
  template <class Value>
  void Set(jobject result, Setter setter, Value value) const {
    CallVoid(env_, result, result_[setter], value);
  }

  // A new BaseLine with its start, end and points (unchanged positions).
  jobject BuildBaseLine(const TBaseLine& line) const {
    jobject o = baseLine_.New(env_);
    CallVoid(env_, o, baseLine_[kStartX], line.startX);
    CallVoid(env_, o, baseLine_[kEndX], line.endX);
    // Points go straight onto the BaseLine through addFunctionPoint, index 2 in kBaseLineMethods.
    points_.AddAll(o, baseLine_[kAddPoint], line.points, line.nPoints);
    return o;
  }

  JNIEnv* env_;
  const PointBuilder& points_;
  const KeptJavaType& result_;
  const KeptJavaType& baseLine_;
};

void AddResults(JNIEnv* env, jobject target, jmethodID add, const TResult* results, int count,
                const PointBuilder& points) {
  // An empty list returns before ResultBuilder looks up Result and BaseLine, so a look-up that
  // would throw is never attempted when there are no results.
  if (Items(results, count).empty()) return;
  ResultBuilder builder(env, points);
  for (const TResult& r : Items(results, count)) {
    // Each Result gets its own frame for the Result, its name String and its BaseLine, so long
    // result lists need no more local references than one result does.
    LocalFrame frame(env);
    CallVoid(env, target, add, builder.Build(r));
  }
}

void AddOutputs(JNIEnv* env, jobject target, jmethodID add, const TOutput* outputs, int count,
                const PointBuilder& points) {
  if (Items(outputs, count).empty()) return;
  // These indices follow kOutputMethods; the table and the enum must change together.
  enum { kName, kBaseStart, kPeak, kBaseEnd, kPeakY, kHeight, kArea, kDiffFirstDeriv, kAddPoint };
  const KeptJavaType& output = outputType.Get(env);
  for (const TOutput& r : Items(outputs, count)) {
    LocalFrame frame(env);
    jobject o = output.New(env);
    CallVoid(env, o, output[kName], NewString(env, r.substanceName));
    // Voltages pass unchanged: baseStartVoltage -0.5 stays -0.5, and so do the coordinates of the
    // base-line points.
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
  // Doubles create no Java objects, so no frame is opened; a null array or a count below 1 adds
  // nothing.
  for (double v : Items(values, count)) CallVoid(env, target, add, v);
}

// The spikes (zero-based), messages and debug lines, through the add
// methods `methods[first]`, `methods[first + 1]` and `methods[first + 2]`.
void AddTail(JNIEnv* env, jobject target, const KeptJavaType& methods, std::size_t first,
             const ResultTail& tail) {
  // Spikes are one-based ints: 1 and 17 arrive as 0 and 16.
  for (int s : Items(tail.spikes, tail.nSpikes))
    CallVoid(env, target, methods[first], ZeroBased(s));
  // MessageText is looked up only when there is at least one message.
  if (!Items(tail.messages, tail.nMessages).empty()) {
    const KeptJavaType& message = messageType.Get(env);
    for (const MessageText& m : Items(tail.messages, tail.nMessages)) {
      LocalFrame frame(env);
      jobject o = message.New(env);
      CallVoid(env, o, message[0], static_cast<jint>(m.type));
      CallVoid(env, o, message[1], NewString(env, m.text));
      CallVoid(env, target, methods[first + 1], o);
    }
  }
  for (const wchar_t* line : Items(tail.debug, tail.nDebug)) {
    LocalFrame frame(env);
    // first + 2 is addDebugMessage; each line's String lives in its own frame.
    CallVoid(env, target, methods[first + 2], NewString(env, line));
  }
}

}  // namespace

void FillEvalResult(JNIEnv* env, jobject target, const EvalResultView& view) {
  // The enum follows kEvalResultMethods; kSpike is 3, so AddTail uses entries 3, 4 and 5 for
  // spikes, messages and debug lines.
  enum { kResult, kOutput, kSmoothed, kSpike, kMessage, kDebug };
  const KeptJavaType& type = evalResultType.Get(env);
  // One PointBuilder serves both results and outputs; constructing it looks up Point even when
  // neither has points.
  PointBuilder points(env);
  // The call order fixes the order of the add calls on target: results, outputs, smoothed values,
  // then the tail.
  AddResults(env, target, type[kResult], view.results, view.nResults, points);
  AddOutputs(env, target, type[kOutput], view.outputs, view.nOutputs, points);
  AddValues(env, target, type[kSmoothed], view.smoothed, view.nSmoothed);
  AddTail(env, target, type, kSpike, view.tail);
}

void FillSmoothResult(JNIEnv* env, jobject target, const SmoothResultView& view) {
  // Here kSpike is 1, so the same AddTail reaches addSpike, addMessage and addDebugMessage at
  // entries 1 to 3 of kSmoothResultMethods.
  enum { kValue, kSpike, kMessage, kDebug };
  const KeptJavaType& type = smoothResultType.Get(env);
  AddValues(env, target, type[kValue], view.values, view.nValues);
  AddTail(env, target, type, kSpike, view.tail);
}

}  // namespace ostrilo_bridge
