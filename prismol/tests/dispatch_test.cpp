// Every device operation reaches the object of its communication type with
// its arguments unchanged; any other type answers the neutral result and
// calls nothing.  The measurement operations of the list go to the
// measurement layer only for the owner.
#include <functional>
#include <string>
#include <vector>

#include "prismol/tests/record_fixture.hpp"

namespace prismol::testing {
namespace {

using Operation =
    std::function<std::string(const CommunicationTable&, std::int32_t, SpectrometerList&)>;

// One table row: the operation run through a table, the text any type without an object must give,
// the single call the fake records, and the fake's answer. Results are compared as text so int,
// bool and void operations share one check.
struct DispatchCase {
  const char* name;
  Operation operation;
  std::string neutral;  // the answer of a type without an object
  std::string call;     // what the object records
  std::string answer;   // what the fake answers (when it is the object)
};

// Number and Truth turn each result into text, so the rows can be compared against their strings.
std::string Number(long long value) { return std::to_string(value); }
std::string Truth(bool value) { return value ? "true" : "false"; }

// The vector is built once and kept for the process, because ValuesIn in the instantiation below
// reads it.
const std::vector<DispatchCase>& Cases() {
  static const std::vector<DispatchCase> cases = {
      {"Init",
       [](auto& t, auto type, auto&) {
         // The second argument of Call is the answer for a type without an object, and it matches
         // the row's neutral text: false here, and kNeutralNumber ("-10000") in the numeric rows.
         return Truth(t.Call(type, false, &Communication::Init, nullptr));
       },
       "false", "init", "true"},
      {"Exit",
       [](auto& t, auto type, auto&) {
         return Truth(t.Call(type, false, &Communication::Exit, nullptr));
       },
       "false", "exit", "true"},
      {"UpdateDevices",
       [](auto& t, auto type, auto& list) {
         // Void operations take no fallback and return nothing, so the lambda answers "-" in both
         // cases. Only the recorded call tells them apart; "updateDevices 1" shows the true flag
         // recorded as 1.
         t.Call(type, &Communication::UpdateDevices, list, true);
         return std::string("-");
       },
       "-", "updateDevices 1", "-"},
      {"RemoveDevices",
       [](auto& t, auto type, auto& list) {
         t.Call(type, &Communication::RemoveDevices, list);
         return std::string("-");
       },
       "-", "removeDevices", "-"},
      {"Activate",
       [](auto& t, auto type, auto&) {
         return Number(t.Call(type, kNeutralNumber, &Communication::Activate, "SNX"));
       },
       "-10000", "activate SNX", "7"},
      {"Deactivate",
       [](auto& t, auto type, auto&) {
         return Truth(t.Call(type, false, &Communication::Deactivate, 12));
       },
       "false", "deactivate 12", "true"},
      {"Measure",
       [](auto& t, auto type, auto&) {
         return Number(t.Call(type, kNeutralNumber, &Communication::Measure, 12, std::uint8_t{3},
                              std::uint16_t{20}, std::uint16_t{900}, 2.5f, 4, std::uint16_t{5},
                              std::uint16_t{6}));
       },
       "-10000", "measure 12 3 20 900 2.5 4 5 6", "0"},
      {"FinishMeasurement",
       [](auto& t, auto type, auto&) {
         return Number(t.Call(type, kNeutralNumber, &Communication::FinishMeasurement, 12));
       },
       "-10000", "finishMeasurement 12", "0"},
      {"StopMeasure",
       [](auto& t, auto type, auto&) {
         return Number(t.Call(type, kNeutralNumber, &Communication::StopMeasure, 12));
       },
       "-10000", "stopMeasure 12", "0"},
      {"SetStrobe",
       [](auto& t, auto type, auto&) {
         return Number(
             t.Call(type, kNeutralNumber, &Communication::SetStrobe, 12, std::uint16_t{0}));
       },
       "-10000", "setStrobe 12 0", "0"},
      {"IntTimeIsValid",
       [](auto& t, auto type, auto&) {
         return Truth(t.Call(type, false, &Communication::IntTimeIsValid, 12, 0.5f));
       },
       "false", "intTimeIsValid 12 0.5", "true"},
      {"AverageIsValid",
       [](auto& t, auto type, auto&) {
         return Truth(t.Call(type, false, &Communication::AverageIsValid, 9));
       },
       "false", "averageIsValid 9", "true"},
      {"GetRawData",
       [](auto& t, auto type, auto&) {
         double counts[3] = {};
         std::int32_t flags[3] = {};
         // The buffers hold three elements to match the count 3u. The recorded call keeps only the
         // handle, the 1 and the count, not the pointers.
         return Number(t.Call(type, kNeutralNumber, &Communication::GetRawData, 12, std::uint8_t{1},
                              counts, flags, 3u));
       },
       "-10000", "getRawData 12 1 3", "0"},
      {"UseShutter",
       [](auto& t, auto type, auto&) {
         return Number(t.Call(type, kNeutralNumber, &Communication::UseShutter, 12, 0, 30));
       },
       "-10000", "useShutter 12 0 30", "0"},
      {"SetAnalogOut",
       [](auto& t, auto type, auto&) {
         // The expected record "setAnalogOut 2" carries the port alone, without the handle 12 or
         // the value 1.5.
         return Number(t.Call(type, kNeutralNumber, &Communication::SetAnalogOut, 12, 2, 1.5f));
       },
       "-10000", "setAnalogOut 2", "0"},
      {"SetDigitalOut",
       [](auto& t, auto type, auto&) {
         return Number(t.Call(type, kNeutralNumber, &Communication::SetDigitalOut, 12, 4, 1));
       },
       "-10000", "setDigitalOut 4 1", "0"},
      {"GetWLCoeff",
       [](auto& t, auto type, auto&) {
         float coefficients[5] = {};
         return Number(t.Call(type, kNeutralNumber, &Communication::GetWLCoeff, 12, std::uint8_t{2},
                              coefficients));
       },
       "-10000", "getWLCoeff 2", "0"},
  };
  return cases;
}

// RecordTest supplies the list passed to every operation; the parameter selects the row.
class DispatchTest : public RecordTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, ReachesTheObjectOfTheTypeOnly) {
  const DispatchCase& c = GetParam();
  FakeCommunication usb1;
  FakeCommunication usb2;
  const CommunicationTable table(&usb1, &usb2);
  // These three types must each give the neutral text, and the checks below confirm that neither
  // fake was called.
  for (std::int32_t type : {0, 3, -1}) {
    EXPECT_EQ(c.operation(table, type, list), c.neutral) << "type " << type;
  }
  EXPECT_TRUE(usb1.calls.empty());
  EXPECT_TRUE(usb2.calls.empty());
  // The first USB type must reach usb1 only. Because of the order of the checks, usb1 holds
  // exactly one call before usb2 is used, and usb2 then gets its own single call.
  EXPECT_EQ(c.operation(table, kUsb1Communication, list), c.answer);
  EXPECT_EQ(usb1.calls, std::vector<std::string>{c.call});
  EXPECT_TRUE(usb2.calls.empty());
  EXPECT_EQ(c.operation(table, kUsb2Communication, list), c.answer);
  EXPECT_EQ(usb2.calls, std::vector<std::string>{c.call});
  // A table that lacks the type's object is the same as an unknown type.
  const CommunicationTable none(nullptr, nullptr);
  // The known USB2 type with a null object pointer must give the same neutral text as an unknown
  // type.
  EXPECT_EQ(c.operation(none, kUsb2Communication, list), c.neutral);
}

// The row's name becomes the test's suffix, so every name must be a distinct identifier.
INSTANTIATE_TEST_SUITE_P(Operations, DispatchTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Records what reaches the measurement layer.
class RecordingMeasurement : public MeasurementOperations {
 public:
  // Records the slot and every argument on one line. The test expects 2007 back from the list,
  // which shows that the layer's answer is passed through unchanged.
  int PrepareMeasure(Spectrometer& record, std::int32_t specType, double startWL, double endWL,
                     float intTime, std::int32_t average, std::int16_t smooth,
                     std::int32_t channel) override {
    char text[160];
    // %g prints 400, 800.5 and 10.25 without trailing zeros, giving the expected "prepare 2 2 400
    // 800.5 10.25 3 -1 1" for the record entered at slot 2.
    std::snprintf(text, sizeof text, "prepare %d %d %g %g %g %d %d %d", record.Slot(), specType,
                  startWL, endWL, static_cast<double>(intTime), average, smooth, channel);
    calls.push_back(text);
    return 2007;
  }
  // Marks whether env was null and whether the thread argument is this object. The test passes
  // &measurement as the thread, so " thread" proves the pointer arrived unchanged.
  int Measure(Spectrometer& record, JNIEnv_* env, void* thread) override {
    calls.push_back("measure " + std::to_string(record.Slot()) +
                    (env == nullptr ? " noenv" : " env") + (thread == this ? " thread" : " ?"));
    return 0;
  }
  std::vector<std::string> calls;
};

TEST_F(RecordTest, MeasurementOperationsReachTheLayerOnlyForTheOwner) {
  // Two instances are handed out, but only the first reserves the record; the second serves as a
  // non-owner.
  const std::int32_t owner = list.HandOutInstance();
  const std::int32_t other = list.HandOutInstance();
  Spectrometer record = Enter(2, "SNM");
  ASSERT_TRUE(record.Reserve(owner));
  RecordingMeasurement measurement;
  // Without the layer every call answers -10000.
  EXPECT_EQ(list.PrepareMeasure(owner, "SNM", 2, 400.0, 800.0, 10.0f, 3, -1, 0), kNeutralNumber);
  EXPECT_EQ(list.Measure(owner, "SNM", nullptr, &measurement), kNeutralNumber);
  list.SetMeasurementOperations(&measurement);
  // With the layer installed, a non-owner, an unlisted serial ("NONE") and an instance that was
  // never handed out (owner + 100) all give the neutral number. The check at 246 confirms the
  // layer saw none of these calls.
  EXPECT_EQ(list.PrepareMeasure(other, "SNM", 2, 400.0, 800.0, 10.0f, 3, -1, 0), kNeutralNumber);
  EXPECT_EQ(list.Measure(other, "SNM", nullptr, &measurement), kNeutralNumber);
  EXPECT_EQ(list.PrepareMeasure(owner, "NONE", 2, 400.0, 800.0, 10.0f, 3, -1, 0), kNeutralNumber);
  EXPECT_EQ(list.Measure(owner + 100, "SNM", nullptr, &measurement), kNeutralNumber);
  EXPECT_TRUE(measurement.calls.empty());
  // These values differ from the earlier calls (800.5, 10.25, channel 1), so the recorded line
  // shows the caller's arguments reaching the layer.
  EXPECT_EQ(list.PrepareMeasure(owner, "SNM", 2, 400.0, 800.5, 10.25f, 3, -1, 1), 2007);
  EXPECT_EQ(list.Measure(owner, "SNM", nullptr, &measurement), 0);
  EXPECT_EQ(measurement.calls, (std::vector<std::string>{"prepare 2 2 400 800.5 10.25 3 -1 1",
                                                         "measure 2 noenv thread"}));
  // Clears the installed pointer before the local measurement object is destroyed at the end of
  // the test.
  list.SetMeasurementOperations(nullptr);
}

// The entry pointers live in the process-local Shadow and survive ResetEntry, while the shared
// Block keeps 0 for both fields.
TEST_F(RecordTest, EntryPointsStayThisProcesssOwn) {
  Spectrometer record = Enter(1, "SNE");
  int splinePeaks = 0;
  int findWavelengths = 0;
  record.SetEntryPoints(&splinePeaks, &findWavelengths);
  record.ResetEntry();  // keeps them
  EXPECT_EQ(record.Shadow().splinePeaksEntry, &splinePeaks);
  EXPECT_EQ(record.Shadow().findWavelengthsEntry, &findWavelengths);
  // The shared record holds no address.
  EXPECT_EQ(record.Block().splinePeaksEntry, 0u);
  EXPECT_EQ(record.Block().findWavelengthsEntry, 0u);
}

}  // namespace
}  // namespace prismol::testing
