// Record operations against the recording fake.
#include <cmath>
#include <cstring>
#include <vector>

#include "prismol/tests/record_fixture.hpp"

namespace prismol::testing {
namespace {

// Six characters, short enough to pass the truncation shown in TextsAreBoundedAndTerminated
// unchanged, so lookups by this string match what Enter stored.
constexpr const char* kSerial = "SN0001";

// Who holds the reservation before the call under test: nobody, the caller's own number, or a
// second number handed out by the same list.
enum class Owner { kNone, kCaller, kOtherHere };

// One row of the reserve table: `valid` overrides the entry's flag, `expected` is the list's
// answer, and `level` with `text` is the log line that must appear, filled by FormatLogText with
// the serial, the stored owner and the number passed.
struct OwnershipCase {
  const char* name;
  bool valid;
  Owner owner;
  bool foreignNumber;  // the caller passes a number this process did not hand out
  bool expected;
  const char* level;
  const char* text;
};

// Shares EnterOwned between the reserve and unreserve tables so both start from the same ownership
// states.
class OwnershipTest : public RecordTest {
 protected:
  // Enters kSerial into slot 0 and reserves it through the record itself unless `owner` is kNone;
  // a failed reservation is only an expectation, so the test still runs to its own checks.
  Spectrometer EnterOwned(Owner owner, std::int32_t caller, std::int32_t other) {
    Spectrometer record = Enter(0, kSerial);
    if (owner != Owner::kNone) {
      EXPECT_TRUE(record.Reserve(owner == Owner::kCaller ? caller : other));
    }
    return record;
  }
};

class ReserveTest : public OwnershipTest, public ::testing::WithParamInterface<OwnershipCase> {};

TEST_P(ReserveTest, AnswersAndLogs) {
  const OwnershipCase& c = GetParam();
  // Both numbers come from this list, so each counts as handed out by this process; only `other +
  // 100` below does not.
  const std::int32_t caller = list.HandOutInstance();
  const std::int32_t other = list.HandOutInstance();
  Spectrometer record = EnterOwned(c.owner, caller, other);
  // Applied after EnterOwned because Enter always writes valid=1, and any reservation there must
  // succeed before the flag is cleared.
  record.Block().valid = c.valid ? 1 : 0;
  // Drops the lines logged while entering and reserving, so Has only sees what the Reserve under
  // test wrote.
  logs->Clear();
  const std::int32_t instance = c.foreignNumber ? other + 100 : caller;
  EXPECT_EQ(list.Reserve(instance, kSerial), c.expected);
  // Built after the call, so the owner in the expected text is the handle stored once Reserve has
  // answered; for Taken that is still `other`.
  const std::string text = FormatLogText(c.text, kSerial, record.Block().ownerHandle, instance);
  EXPECT_TRUE(logs->Has(c.level, text)) << text;
}

// Taken and NumberNotHandedOutHere expect the same warning: a free entry is still refused when the
// number was not handed out by this list. Again succeeds with its own debug text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReserveTest,
    ::testing::Values(
        OwnershipCase{"Free", true, Owner::kNone, false, true, "DEBUG",
                      "reserve -- Spektrometer %s erfolgreich reserviert"},
        OwnershipCase{"Again", true, Owner::kCaller, false, true, "DEBUG",
                      "reserve -- Spektrometer %s erfolgreich reserviert (war aber schon)"},
        OwnershipCase{"Invalid", false, Owner::kNone, false, false, "ERROR",
                      "reserve -- Spektrometer %s konnte nicht reserviert werden, !valid"},
        OwnershipCase{"Taken", true, Owner::kOtherHere, false, false, "WARN",
                      "reserve -- Spektrometer %s konnte nicht reserviert werden, Besitzer=%d, "
                      "Reservierender Prozess %d"},
        OwnershipCase{"NumberNotHandedOutHere", true, Owner::kNone, true, false, "WARN",
                      "reserve -- Spektrometer %s konnte nicht reserviert werden, Besitzer=%d, "
                      "Reservierender Prozess %d"}),
    [](const auto& info) { return std::string(info.param.name); });

// The number matches the stored owner exactly, yet both calls refuse it because this list never
// handed it out; no library call is recorded, so Activate stops before reaching the communication.
TEST_F(RecordTest, ForeignNumberEqualToTheOwnerPassesNoOwnerTest) {
  // The owner's number typed in by someone who did not receive it.
  const std::int32_t owner = list.HandOutInstance();
  Spectrometer record = Enter(0, kSerial);
  ASSERT_TRUE(record.Reserve(owner));
  record.Block().ownerHandle = owner + 50;  // as another process would store its number
  EXPECT_FALSE(list.UnReserve(owner + 50, kSerial));
  EXPECT_FALSE(list.Activate(owner + 50, kSerial));
  EXPECT_TRUE(fake.calls.empty());
}

// The list call runs first and the record call second on the same entry, so `recordResult` sees
// the state the list call left behind.
struct UnReserveCase {
  const char* name;
  bool valid;
  Owner owner;
  bool removed;
  bool listResult;    // through the list operation
  bool recordResult;  // the record's own answer
  bool freeAfter;
  bool validAfter;
};

class UnReserveTest : public OwnershipTest, public ::testing::WithParamInterface<UnReserveCase> {};

TEST_P(UnReserveTest, AnswersAndState) {
  const UnReserveCase& c = GetParam();
  const std::int32_t caller = list.HandOutInstance();
  const std::int32_t other = list.HandOutInstance();
  Spectrometer record = EnterOwned(c.owner, caller, other);
  // Marks a device unplugged while reserved; releasing such an entry also invalidates it, as
  // OwnerAfterRemoval expects with validAfter false.
  record.Block().removedWhileReserved = c.removed ? 1 : 0;
  record.Block().valid = c.valid ? 1 : 0;
  EXPECT_EQ(list.UnReserve(caller, kSerial), c.listResult);
  EXPECT_EQ(record.UnReserve(caller), c.recordResult);
  EXPECT_EQ(record.Block().ownerHandle == 0, c.freeAfter);
  EXPECT_EQ(record.Block().valid != 0, c.validAfter);
}

// Traced: in Owner the list call frees the entry and the record call on the now free entry still
// answers true; in OwnerAfterRemoval the list call clears valid, so the record call answers false;
// in NotOwner the entry stays with `other`.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnReserveTest,
    ::testing::Values(
        UnReserveCase{"Owner", true, Owner::kCaller, false, true, true, true, true},
        UnReserveCase{"OwnerAfterRemoval", true, Owner::kCaller, true, true, false, true, false},
        UnReserveCase{"NotOwner", true, Owner::kOtherHere, false, false, true, false, true},
        UnReserveCase{"Free", true, Owner::kNone, false, false, true, true, true},
        UnReserveCase{"Invalid", false, Owner::kCaller, false, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The fake answers activate with handle 7, and the record then stores what the fake reports for
// firmware, pixel count and integration limits, and opens the shutter on that handle.
TEST_F(RecordTest, ActivationReadsPropertiesAndOpensTheShutter) {
  const std::int32_t me = list.HandOutInstance();
  Spectrometer record = Ready(0, kSerial, me);
  EXPECT_TRUE(record.ActivatedHere());
  EXPECT_EQ(record.Block().hmqHandle, 7);
  EXPECT_STREQ(record.Block().firmware, "001.002");
  EXPECT_EQ(record.Block().noPixel, 2048u);
  EXPECT_EQ(record.Block().maxIntegrationTime, 60000.0f);
  EXPECT_EQ(record.Block().minIntegrationTime, 1.0f);
  EXPECT_TRUE(fake.Called("activate SN0001"));
  EXPECT_TRUE(fake.Called("useShutter 7 1 0"));
  EXPECT_TRUE(logs->Has(
      "TRACE",
      FormatLogText("activate -- Spektrometer %s konnte in dll aktiviert und Eigenschaften "
                    "korrekt ausgelesen werden",
                    kSerial)));
  // Clears the recorded calls so the next check proves a second activation by the owner answers
  // true without calling the library again.
  fake.calls.clear();
  EXPECT_TRUE(record.Activate(me, true));
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(logs->Has(
      "TRACE", FormatLogText("activate -- Spektrometer %s ist bereits aktiviert", kSerial)));
}

// The list refuses activation by a number that is not the owner's, calls nothing in the library
// and logs both numbers.
TEST_F(RecordTest, ActivationByANonOwnerCallsNothing) {
  const std::int32_t owner = list.HandOutInstance();
  const std::int32_t other = list.HandOutInstance();
  Spectrometer record = Enter(0, kSerial);
  ASSERT_TRUE(record.Reserve(owner));
  EXPECT_FALSE(list.Activate(other, kSerial));
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(logs->Has(
      "WARN",
      FormatLogText("activate -- Spektrometer %s konnte nicht aktiviert werden, Besitzer=%d, "
                    "Reservierender Prozess %d",
                    kSerial, owner, other)));
}

// kNoDevice, -20 and -10000 are activate answers treated as failures with no handle to release, so
// no deactivate is expected; with handle 5 the failure comes later and the record releases that
// handle in the library.
struct FailedActivationCase {
  const char* name;
  std::int32_t handle;    // what the library's activate answers
  int firmwareResult;     // what the first property read answers
  std::uint8_t channels;  // channels the device reports
  bool deactivatedInLibrary;
};

class FailedActivationTest : public RecordTest,
                             public ::testing::WithParamInterface<FailedActivationCase> {};

// After any failure the entry is reset: not activated, invalid, released, without a handle and
// with an empty wavelength table.
TEST_P(FailedActivationTest, GivesTheSlotUpForReuse) {
  const FailedActivationCase& c = GetParam();
  fake.activateHandle = c.handle;
  fake.firmwareResult = c.firmwareResult;
  fake.channels = c.channels;
  const std::int32_t first = list.HandOutInstance();
  Spectrometer record = Enter(3, kSerial);
  ASSERT_TRUE(record.Reserve(first));
  EXPECT_FALSE(list.Activate(first, kSerial));
  const SpectrometerBlock& r = record.Block();
  EXPECT_EQ(r.activated, 0);
  EXPECT_EQ(r.valid, 0);
  EXPECT_EQ(r.ownerHandle, 0);
  EXPECT_EQ(r.hmqHandle, kNoHandle);
  EXPECT_EQ(fake.Called("deactivate " + std::to_string(c.handle)), c.deactivatedInLibrary);
  EXPECT_TRUE(record.Shadow().wavelengthTable.empty());
  // The device list enters the device again into its old slot, and another
  // instance can take it.
  {
    // Held like the device list holds it on arrival. Slot 3 is used so the answer 3 shows the
    // serial is found in its old slot rather than in a lower invalid one.
    ListLock lock(list.Mutex());
    EXPECT_EQ(list.GetNextInvalidSpecNumber(kSerial), 3);
  }
  // Re-enters the device as the device list would and switches the fake to answers that succeed
  // (handle 8, one channel), so a second number can reserve, activate and release it.
  record.Block().valid = 1;
  fake.activateHandle = 8;
  fake.firmwareResult = 0;
  fake.channels = 1;
  const std::int32_t second = list.HandOutInstance();
  EXPECT_TRUE(list.Reserve(second, kSerial));
  EXPECT_TRUE(list.Activate(second, kSerial));
  EXPECT_TRUE(list.UnReserve(second, kSerial));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedActivationTest,
    ::testing::Values(FailedActivationCase{"LibraryRefuses", kNoDevice, 0, 1, false},
                      FailedActivationCase{"LibraryWithoutManager", -20, 0, 1, false},
                      FailedActivationCase{"LibraryMissing", -10000, 0, 1, false},
                      FailedActivationCase{"PropertyReadFails", 5, -3, 1, true},
                      FailedActivationCase{"MoreThanEightChannels", 5, 0, 9, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Type 0 has no entry in the fixture's table, so activation fails without any library call and the
// reservation is dropped (owner 0) instead of leaving the device held.
TEST_F(RecordTest, ActivationWithoutALibraryFailsWithoutLockingTheDeviceOut) {
  const std::int32_t me = list.HandOutInstance();
  Spectrometer record = Enter(0, kSerial, 0);
  ASSERT_TRUE(record.Reserve(me));
  EXPECT_FALSE(record.Activate(me, true));
  EXPECT_EQ(record.Block().ownerHandle, 0);
  EXPECT_TRUE(fake.calls.empty());
}

struct DeactivateCase {
  const char* name;
  bool valid;
  bool activate;
  bool callerOwns;
  bool libraryAnswer;
  bool expected;
  bool stillActivated;
};

class DeactivateTest : public RecordTest, public ::testing::WithParamInterface<DeactivateCase> {};

// Reserves for `owner`, optionally activates, then calls Deactivate as the owner or as `other`
// with the library answering `libraryAnswer`.
TEST_P(DeactivateTest, AnswersAndState) {
  const DeactivateCase& c = GetParam();
  const std::int32_t owner = list.HandOutInstance();
  const std::int32_t other = list.HandOutInstance();
  Spectrometer record = Enter(0, kSerial);
  ASSERT_TRUE(record.Reserve(owner));
  if (c.activate) {
    ASSERT_TRUE(record.Activate(owner, true));
  }
  record.Block().valid = c.valid ? 1 : 0;
  fake.deactivateResult = c.libraryAnswer;
  fake.calls.clear();
  EXPECT_EQ(record.Deactivate(c.callerOwns ? owner : other), c.expected);
  EXPECT_EQ(record.Block().activated != 0, c.stillActivated);
  // The handle stays 7 only while still activated; a deactivated or never activated entry holds
  // kNoHandle.
  EXPECT_EQ(record.Block().hmqHandle, c.stillActivated ? 7 : (c.activate ? kNoHandle : kNoHandle));
  // The library is reached only for a valid, activated entry deactivated by its owner.
  EXPECT_EQ(fake.Called("deactivate 7"), c.valid && c.activate && c.callerOwns);
}

// LibraryRefuses answers true yet keeps the entry activated with handle 7; NotActivatedOtherOwner
// answers true without any library call; NotOwner and Invalid answer false.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeactivateTest,
    ::testing::Values(DeactivateCase{"Owner", true, true, true, true, true, false},
                      DeactivateCase{"LibraryRefuses", true, true, true, false, true, true},
                      DeactivateCase{"NotOwner", true, true, false, true, false, true},
                      DeactivateCase{"NotActivatedOtherOwner", true, false, false, true, true,
                                     false},
                      DeactivateCase{"Invalid", false, true, true, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The table follows wavelength = 300 + 0.5 × pixel: pixel 2047 gives 1323.5, and the maximum is
// floor(10 × 1323.5 − 1) / 10 = 1323.4. A fractional pixel interpolates: 1.5 gives 300.75.
TEST_F(RecordTest, WavelengthTableOfTheWorkedExample) {
  const std::int32_t me = list.HandOutInstance();
  Spectrometer record = Ready(0, kSerial, me);
  const std::vector<double>& table = record.Shadow().wavelengthTable;
  ASSERT_EQ(table.size(), 2048u);
  EXPECT_EQ(table[0], 300.0);
  EXPECT_EQ(table[2047], 300.0 + 0.5 * 2047);
  EXPECT_DOUBLE_EQ(record.Block().minWavelength, 300.1);
  EXPECT_DOUBLE_EQ(record.Block().maxWavelength, std::floor(10 * (300.0 + 0.5 * 2047) - 1) / 10);
  EXPECT_DOUBLE_EQ(record.PixelToWavelength(1.5f), 300.75);
}

// The table keeps its 2048 entries, but the maximum uses the claimed last pixel: floor(10 × 2300 −
// 1) / 10 = 2299.9.
TEST_F(RecordTest, RangesBeyondTheDetectorStayOutOfTheTable) {
  fake.lastPixel = 4000;  // the device claims more pixels than it has
  const std::int32_t me = list.HandOutInstance();
  Spectrometer record = Ready(0, kSerial, me);
  EXPECT_EQ(record.Shadow().wavelengthTable.size(), 2048u);
  EXPECT_DOUBLE_EQ(record.Block().maxWavelength, std::floor(10 * (300.0 + 0.5 * 4000) - 1) / 10);
}

// Port p sets bit p − 1, so port 3 gives 0x4 and port 10 gives 0x200 (its value 5 counts as on),
// which makes 0x204 = 516. A failing library answer (-2) is returned and the stored state of port
// 3 stays 1.
TEST_F(RecordTest, DigitalOutputsAndTheirLines) {
  const std::int32_t me = list.HandOutInstance();
  Spectrometer record = Ready(0, kSerial, me);
  EXPECT_EQ(record.SetDigitalOut(3, 1), 0);
  EXPECT_EQ(record.SetDigitalOut(10, 5), 0);
  EXPECT_EQ(record.GetOutputLines(), 0x204);
  EXPECT_EQ(record.GetDigitalOut(3), 1);
  EXPECT_TRUE(logs->Has("TRACE", "getOutputLines -- Rückgabe 516"));
  fake.digitalOutResult = -2;
  EXPECT_EQ(record.SetDigitalOut(3, 0), -2);
  EXPECT_EQ(record.GetDigitalOut(3), 1);
}

// A reserved but not activated entry answers kNeutralNumber to each output and coefficient call,
// without any library call, and warns with its valid and activated flags.
TEST_F(RecordTest, OutputsOfADeviceNotActivatedHere) {
  const std::int32_t me = list.HandOutInstance();
  Spectrometer record = Enter(0, kSerial);
  ASSERT_TRUE(record.Reserve(me));
  EXPECT_EQ(record.SetDigitalOut(1, 1), kNeutralNumber);
  EXPECT_EQ(record.SetAnalogOut(1, 2.5f), kNeutralNumber);
  EXPECT_EQ(record.ResetWlCoeff(0), kNeutralNumber);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(logs->Has(
      "WARN", FormatLogText("setDigitalOut -- kann nicht durchgeführt werden, Spektrometer %s, "
                            "valid=1, activated=0",
                            kSerial)));
}

// Every operation with a channel or port outside the record writes nothing.
struct OutOfRangeCase {
  const char* name;
  // Each case maps its call to an int; WlCoeffOf answers a pointer, so null is turned into
  // kNeutralNumber.
  int (*operation)(Spectrometer&);
};

class OutOfRangeTest : public RecordTest, public ::testing::WithParamInterface<OutOfRangeCase> {};

// Slot 1 sits between two records, so a write spilling into either neighbour still falls inside
// the whole shared block compared byte for byte.
TEST_P(OutOfRangeTest, AnswersNeutralAndWritesNothing) {
  const std::int32_t me = list.HandOutInstance();
  Spectrometer record = Ready(1, kSerial, me);
  std::vector<unsigned char> before(sizeof(PrismolBlock));
  std::memcpy(before.data(), &list.Block(), before.size());
  EXPECT_EQ(GetParam().operation(record), kNeutralNumber);
  EXPECT_EQ(std::memcmp(before.data(), &list.Block(), before.size()), 0);
}

// Five coefficients per channel; the cases place channels 0 to 7 and ports 1 to 10 outside the
// rejected values 8, -1, 200, 0 and 11.
constexpr float kCoefficients[5] = {1, 2, 3, 4, 5};
INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfRangeTest,
    ::testing::Values(
        OutOfRangeCase{"SetCoefficientsChannel8",
                       [](Spectrometer& r) { return r.SetWlCoeff(kCoefficients, 8); }},
        OutOfRangeCase{"SetCoefficientsChannelMinus1",
                       [](Spectrometer& r) { return r.SetWlCoeff(kCoefficients, -1); }},
        OutOfRangeCase{"SetCoefficientsChannel200",
                       [](Spectrometer& r) { return r.SetWlCoeff(kCoefficients, 200); }},
        OutOfRangeCase{"ResetCoefficientsChannel8",
                       [](Spectrometer& r) { return r.ResetWlCoeff(8); }},
        OutOfRangeCase{"ResetCoefficientsChannelMinus1",
                       [](Spectrometer& r) { return r.ResetWlCoeff(-1); }},
        OutOfRangeCase{
            "CoefficientsOfChannel8",
            [](Spectrometer& r) { return r.WlCoeffOf(8) == nullptr ? kNeutralNumber : 0; }},
        OutOfRangeCase{
            "CoefficientsOfChannelMinus1",
            [](Spectrometer& r) { return r.WlCoeffOf(-1) == nullptr ? kNeutralNumber : 0; }},
        OutOfRangeCase{"DigitalOutPort0", [](Spectrometer& r) { return r.GetDigitalOut(0); }},
        OutOfRangeCase{"DigitalOutPort11", [](Spectrometer& r) { return r.GetDigitalOut(11); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Coefficients {200, 1, 0, 0, 0} give 200 + pixel, so pixel 10 reads 210; resetting channel 0
// restores the device's 300 + 0.5 × 10 = 305.
TEST_F(RecordTest, CoefficientsInRange) {
  const std::int32_t me = list.HandOutInstance();
  Spectrometer record = Ready(0, kSerial, me);
  const float coefficients[5] = {200.0f, 1.0f, 0, 0, 0};
  EXPECT_EQ(record.SetWlCoeff(coefficients, 0), 0);
  EXPECT_EQ(record.Shadow().wavelengthTable[10], 210.0);
  EXPECT_EQ(record.WlCoeffOf(0)[0], 200.0f);
  EXPECT_EQ(record.ResetWlCoeff(0), 0);
  EXPECT_EQ(record.Shadow().wavelengthTable[10], 305.0);
}

// The serial keeps its first 10 characters and the firmware its first 15 plus a terminator, so
// list calls must use the shortened serial.
TEST_F(RecordTest, TextsAreBoundedAndTerminated) {
  fake.firmware = "0123456789ABCDEFGHIJ";  // fills the device's buffer without a terminator
  const std::int32_t me = list.HandOutInstance();
  Spectrometer record = Enter(0, "SN456789012345");
  EXPECT_EQ(std::string(record.Block().serialNumber), "SN45678901");
  ASSERT_TRUE(list.Reserve(me, "SN45678901"));
  ASSERT_TRUE(list.Activate(me, "SN45678901"));
  EXPECT_EQ(std::string(record.Block().firmware), "0123456789ABCDE");
}

// ResetEntry keeps the owner but restores the reset values and handle, clears the serial and
// outputs, and empties the shadow buffers.
TEST_F(RecordTest, ResetEntryStoresTheResetValuesAndReleasesOwnBuffers) {
  const std::int32_t me = list.HandOutInstance();
  Spectrometer record = Ready(0, kSerial, me);
  record.Sample().Resize(16);
  record.SetDigitalOut(2, 1);
  ASSERT_FALSE(record.Shadow().wavelengthTable.empty());
  record.ResetEntry();
  const SpectrometerBlock& r = record.Block();
  EXPECT_EQ(r.ownerHandle, me);  // kept
  EXPECT_EQ(r.hmqHandle, kNoHandle);
  EXPECT_EQ(r.serialNumber[0], '\0');
  EXPECT_EQ(r.startWL, 400.0);
  EXPECT_EQ(r.endWL, 1000.0);
  EXPECT_EQ(r.intTime, 6.0f);
  EXPECT_EQ(r.average, 10);
  EXPECT_EQ(r.sample.base.size, 0);
  EXPECT_EQ(r.sample.base.kind, kKindSample);
  EXPECT_EQ(r.digitalOut[1], 0);
  EXPECT_TRUE(record.Shadow().wavelengthTable.empty());
  EXPECT_TRUE(record.Shadow().sample.absorbance.empty());
}

// Each kind allocates its own arrays: a sample gets WL, C and S, a reference only CD, a dark
// spectrum none in the shadow but its size in the block. Resizing to 0 empties the arrays yet
// leaves the offset.
TEST_F(RecordTest, SpectrumResetPerKind) {
  Spectrometer record = Enter(0, kSerial);
  record.Sample().Resize(5);
  record.Reference().Resize(4);
  record.Dark().Resize(3);
  EXPECT_EQ(record.Shadow().sample.transmittance.size(), 5u);
  EXPECT_EQ(record.Shadow().reference.countsDark.size(), 4u);
  EXPECT_TRUE(record.Shadow().reference.countsRef.empty());
  EXPECT_TRUE(record.Shadow().dark.countsDark.empty());
  EXPECT_EQ(record.Block().dark.size, 3);
  EXPECT_TRUE(logs->Has("TRACE", "resetData -- Spektrumgrösse WL, C, S auf 5 Pixel alloziert"));
  EXPECT_TRUE(logs->Has("DEBUG", "resetData -- Spektrumgrösse CD auf 4 Pixel alloziert"));
  record.Block().sample.base.offset = 9;
  record.Sample().Resize(0);
  EXPECT_TRUE(record.Shadow().sample.counts.empty());
  EXPECT_EQ(record.Block().sample.base.offset, 9);
}

// With every slot valid, no place is left for D21. Once 5 and 9 are invalid, D9 gets back its own
// slot 9 although 5 is lower, and a new serial gets the lowest invalid slot, 5.
TEST_F(RecordTest, NextInvalidSlotForArrivingDevices) {
  ListLock lock(list.Mutex());
  for (int slot = 0; slot < kSlotCount; ++slot) Enter(slot, "D" + std::to_string(slot));
  EXPECT_EQ(list.GetNextInvalidSpecNumber("D21"), kNoSlot);
  EXPECT_TRUE(logs->Has(
      "WARN", "getNextInvalidSpecNumber -- kein freier Spektrometerplatz mehr vorhanden"));
  list.Record(5).Block().valid = 0;  // unplugged
  list.Record(9).Block().valid = 0;
  EXPECT_EQ(list.GetNextInvalidSpecNumber("D9"), 9);
  EXPECT_TRUE(
      logs->Has("DEBUG",
                "getNextInvalidSpecNumber -- Spektrometer D9 an Position 9 gefunden, braucht nicht "
                "neu eingefügt werden"));
  EXPECT_EQ(list.GetNextInvalidSpecNumber("NEW"), 5);
  EXPECT_TRUE(logs->Has(
      "DEBUG", "getNextInvalidSpecNumber -- Spektrometer NEW an Position 5 neu einzufügen"));
}

// FindBySerial also finds invalid entries and compares case-sensitively; FindByHandle needs both
// the handle and the communication type to match.
TEST_F(RecordTest, LookUps) {
  const std::int32_t me = list.HandOutInstance();
  Ready(4, kSerial, me);
  Enter(6, "ABSENT").Block().valid = 0;
  EXPECT_EQ(list.FindBySerial("ABSENT"), 6);
  EXPECT_EQ(list.FindBySerial("sn0001"), kNoSlot);
  EXPECT_TRUE(logs->Has(
      "WARN", "getSpectrometer(sn) -- Spektrometer mit Seriennummer sn0001 nicht gefunden"));
  EXPECT_EQ(list.FindByHandle(7, kUsb2Communication), 4);
  EXPECT_EQ(list.FindByHandle(7, kUsb1Communication), kNoSlot);
  EXPECT_EQ(list.FindByHandle(99, kUsb2Communication), kNoSlot);
  EXPECT_TRUE(logs->Has(
      "WARN", "getSpectrometer(handle) -- Spektrometer mit hmq_handle 99 nicht gefunden"));
}

// A table with only a USB1 communication: Of answers null for any other type, and Call answers the
// default it is given for types 0, 2, 3 and -1, forwarding its arguments only to a present
// communication.
TEST(Dispatch, UnknownTypesAnswerNeutral) {
  FakeCommunication usb1;
  const CommunicationTable table(&usb1, nullptr);
  EXPECT_EQ(table.Of(kUsb1Communication), &usb1);
  EXPECT_EQ(table.Of(kUsb2Communication), nullptr);
  EXPECT_EQ(table.Of(0), nullptr);
  for (std::int32_t type : {0, 2, 3, -1}) {
    EXPECT_EQ(table.Call(type, kNeutralNumber, &Communication::Activate, "X"), kNeutralNumber);
    EXPECT_FALSE(table.Call(type, false, &Communication::Deactivate, 1));
  }
  EXPECT_EQ(table.Call(kUsb1Communication, kNeutralNumber, &Communication::Activate, "X"), 7);
  EXPECT_TRUE(usb1.Called("activate X"));
}

}  // namespace
}  // namespace prismol::testing
