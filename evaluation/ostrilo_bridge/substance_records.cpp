/*
 * Builds one TSubstance per element of a Java Substance array by calling the host's getters
 * through kept method tables. Strings become wide text stored in a deque owned by
 * SubstanceRecords, so the wchar_t pointers in the records stay valid while more texts are added.
 * Fused-ion pointer lists are kept the same way. The Substance and ManualBase classes are looked
 * up only when the array has at least one element.
 */
#include "evaluation/ostrilo_bridge/substance_records.hpp"

#include "evaluation/ostrilo_bridge/kept_types.hpp"
#include "platform/jni/jni_toolkit.hpp"

namespace ostrilo_bridge {
namespace {

using namespace platform::jni;

// The host's Substance and ManualBase with their getters, kept from the
// first conversion that needs them (kept_types.hpp).
constexpr MethodSpec kSubstanceMethods[] = {
    {"getName", "()Ljava/lang/String;"},
    {"getExpectedPeakVoltage", "()D"},
    {"getPeakVoltageTolerance", "()D"},
    {"getMinPeakWidth", "()D"},
    {"getMaxPeakWidth", "()D"},
    {"getMinPeakHeight", "()D"},
    {"getBaseLineType", "()I"},
    {"isForceSingleBaseLine", "()Z"},
    {"getFusedIons", "()[Ljava/lang/String;"},
    {"getManualBase", "()Lbrelloc/jni/va/evaluation/ManualBase;"}};
// Entry order must match the kName to kManualBase enum in the constructor, as kManualBaseMethods
// must match the kStartSet to kSlope2 one.
KeptType substanceType("brelloc/jni/va/evaluation/Substance", kSubstanceMethods);

constexpr MethodSpec kManualBaseMethods[] = {
    {"isStartSet", "()Z"},  {"getStart", "()D"},  {"isEndSet", "()Z"},    {"getEnd", "()D"},
    {"isSlope1Set", "()Z"}, {"getSlope1", "()D"}, {"isSlope2Set", "()Z"}, {"getSlope2", "()D"}};
KeptType manualBaseType("brelloc/jni/va/evaluation/ManualBase", kManualBaseMethods);

// Zero-initialized, so numbers are 0 and pointers null, with only baseLineType starting at 1;
// every record, including one for a null element, begins from this.
TSubstance DefaultRecord() {
  TSubstance record{};
  record.baseLineType = 1;
  return record;
}

}  // namespace

// A deque never moves its elements on push_back, so the returned pointer into the string's buffer
// stays valid for the records' lifetime; a vector could reallocate and leave earlier names
// dangling.
wchar_t* SubstanceRecords::Keep(std::wstring text) {
  texts_.push_back(std::move(text));
  return texts_.back().data();
}

SubstanceRecords::SubstanceRecords(JNIEnv* env, jobjectArray substances) {
  if (substances == nullptr) return;
  jsize count = env->GetArrayLength(substances);
  // Records are sized before any look-up; an empty array ends here with no records and needs
  // neither class.
  records_.assign(static_cast<std::size_t>(count), DefaultRecord());
  if (count == 0) return;

  enum {
    kName,
    kExpected,
    kTolerance,
    kMinWidth,
    kMaxWidth,
    kMinHeight,
    kBaseLineType,
    kForceSingle,
    kFusedIons,
    kManualBase
  };
  const KeptJavaType& substance = substanceType.Get(env);
  enum { kStartSet, kStart, kEndSet, kEnd, kSlope1Set, kSlope1, kSlope2Set, kSlope2 };
  const KeptJavaType& manual = manualBaseType.Get(env);

  for (jsize i = 0; i < count; ++i) {
    LocalFrame frame(env);
    TSubstance& record = records_[static_cast<std::size_t>(i)];
    // A pending exception from reading the element ends the conversion before the element is used.
    jobject object = env->GetObjectArrayElement(substances, i);
    ThrowIfPending(env);
    if (object == nullptr) {  // a default record, with a text for its name as every record has
      record.name = Keep(std::wstring());
      continue;
    }

    auto name = static_cast<jstring>(CallObject(env, object, substance[kName]));
    record.name = Keep(platform::JavaStringToWide(env, name));
    record.Umid = CallDouble(env, object, substance[kExpected]);
    record.Tol = CallDouble(env, object, substance[kTolerance]);
    record.WMin = CallDouble(env, object, substance[kMinWidth]);
    record.WMax = CallDouble(env, object, substance[kMaxWidth]);
    record.Ithr = CallDouble(env, object, substance[kMinHeight]);
    record.baseLineType = CallInt(env, object, substance[kBaseLineType]);
    record.forceSingleBaseLine = CallBoolean(env, object, substance[kForceSingle]) ? 1 : 0;

    auto fused = static_cast<jobjectArray>(CallObject(env, object, substance[kFusedIons]));
    // A null or empty fused-ion array leaves the default null list and count 0.
    jsize nFused = fused == nullptr ? 0 : env->GetArrayLength(fused);
    if (nFused > 0) {
      // The list lives in a deque so its data() pointer, stored in the record, survives later
      // substances adding lists.
      std::vector<wchar_t*>& list = fusedIonLists_.emplace_back();
      list.reserve(static_cast<std::size_t>(nFused));
      for (jsize k = 0; k < nFused; ++k) {
        LocalFrame ionFrame(env);
        auto ion = static_cast<jstring>(env->GetObjectArrayElement(fused, k));
        ThrowIfPending(env);
        list.push_back(Keep(platform::JavaStringToWide(env, ion)));
      }
      record.fusedIons = list.data();
      record.nFusedIons = nFused;
    }

    jobject base = CallObject(env, object, substance[kManualBase]);
    if (base != nullptr) {
      // The value getter runs only when its flag is true; otherwise value is 0.0 and set is 0, so
      // isEndSet false leaves manualEnd 0.0 whatever getEnd would return.
      auto read = [&](int setIndex, int valueIndex, double& value, int& set) {
        set = CallBoolean(env, base, manual[setIndex]) ? 1 : 0;
        value = set ? CallDouble(env, base, manual[valueIndex]) : 0.0;
      };
      read(kStartSet, kStart, record.manualStart, record.startSet);
      read(kEndSet, kEnd, record.manualEnd, record.endSet);
      read(kSlope1Set, kSlope1, record.manualSlope1, record.slope1Set);
      read(kSlope2Set, kSlope2, record.manualSlope2, record.slope2Set);
    }
  }
}

}  // namespace ostrilo_bridge
