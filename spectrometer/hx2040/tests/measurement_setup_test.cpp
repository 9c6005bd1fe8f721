// The checks of a measurement set-up and the choices that follow from it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "spectrometer/hx2040/engine/engine_results.hpp"
#include "spectrometer/hx2040/measure/measurement_setup.hpp"

namespace spectrometer::hx2040 {
namespace {

// Firmware words keep the major number in the top byte and the minor number in the next one, as
// the names and values line up: 0x13 is 19 and 0x14 is 20.
constexpr std::uint32_t kFirmware1_0 = 0x01000000;
constexpr std::uint32_t kFirmware0_19 = 0x00130000;
constexpr std::uint32_t kFirmware0_20 = 0x00140000;
constexpr std::uint32_t kFirmware0_1 = 0x00010000;
constexpr std::uint32_t kFirmwareNone = 0x000000FF;  // both upper bytes 0

// A set-up that every check accepts on firmware 1.0 with 2048 pixels and a ready device; each row
// below changes only what its case needs, so the result comes from that change alone.
MeasConfig Valid() {
  MeasConfig c{};
  c.StartPixel = 0;
  c.StopPixel = 2047;
  c.IntegrationTime = 10.0f;
  c.NrAverages = 1;
  return c;
}

// Besides single faults, rows with two faults pin which check wins: the measurement time is
// checked before the state, and the state before the pixel range.
TEST(MeasConfigChecks, InOrder) {
  struct Row {
    const char* name;
    void (*change)(MeasConfig&);
    // Rows that give only a name and a change run on firmware 1.0, ready, with 2048 pixels, and
    // expect 0.
    std::uint32_t firmware = kFirmware1_0;
    bool ready = true;
    std::uint16_t nrPixels = 2048;
    int result = 0;
  };
  // Store-to-RAM is refused on firmware 0.19 and 0.1 but accepted on 0.20 and 1.0, and on a word
  // whose two upper bytes are 0.
  const Row rows[] = {
      {"valid", [](MeasConfig&) {}},
      {"1000 x 3000 ms passes",
       [](MeasConfig& c) {
         // 1000 x 3000 ms is 3,000,000 ms and is accepted, while 1,000,000 x 3000 ms is
         // 3,000,000,000 ms and is refused, so the limit lies between the two.
         c.NrAverages = 1000;
         c.IntegrationTime = 3000;
       }},
      {"1000000 x 3000 ms is too long",
       [](MeasConfig& c) {
         c.NrAverages = 1000000;
         c.IntegrationTime = 3000;
       },
       kFirmware1_0, true, 2048, kResultMeasTimeTooLong},
      {"too long comes before the state",
       [](MeasConfig& c) {
         c.NrAverages = 1000000;
         c.IntegrationTime = 3000;
       },
       kFirmware1_0, false, 2048, kResultMeasTimeTooLong},
      {"second scan with averages",
       [](MeasConfig& c) {
         c.SaturationDetection = 2;
         c.NrAverages = 2;
       },
       kFirmware1_0, true, 2048, kResultSecondScanWithAverages},
      {"store with averages: -111, not -110",
       [](MeasConfig& c) {
         c.StoreToRam = 5;
         c.NrAverages = 2;
       },
       kFirmware1_0, true, 2048, kResultStoreToRamWithAverages},
      {"store with trigger source 1",
       [](MeasConfig& c) {
         c.StoreToRam = 5;
         c.TriggerSource = 1;
       },
       kFirmware1_0, true, 2048, kResultStoreToRamWithTriggerSource},
      {"store with trigger source type 1",
       [](MeasConfig& c) {
         c.StoreToRam = 5;
         c.TriggerSourceType = 1;
       },
       kFirmware1_0, true, 2048, kResultStoreToRamWithTriggerSourceType},
      {"store with second scan",
       [](MeasConfig& c) {
         c.StoreToRam = 5;
         c.SaturationDetection = 2;
       },
       kFirmware1_0, true, 2048, kResultStoreToRamWithSecondScan},
      {"store on firmware 0.19", [](MeasConfig& c) { c.StoreToRam = 5; }, kFirmware0_19, true, 2048,
       kResultStoreToRamNotInFirmware},
      {"store on firmware 0.1", [](MeasConfig& c) { c.StoreToRam = 5; }, kFirmware0_1, true, 2048,
       kResultStoreToRamNotInFirmware},
      {"store on firmware 0.20", [](MeasConfig& c) { c.StoreToRam = 5; }, kFirmware0_20},
      {"store on firmware 1.0", [](MeasConfig& c) { c.StoreToRam = 5; }, kFirmware1_0},
      {"store on firmware 0.0", [](MeasConfig& c) { c.StoreToRam = 5; }, kFirmwareNone},
      {"no store on firmware 0.19", [](MeasConfig&) {}, kFirmware0_19},
      {"not ready", [](MeasConfig&) {}, kFirmware1_0, false, 2048, kResultWrongState},
      {"not ready comes before the range", [](MeasConfig& c) { c.StopPixel = 2048; }, kFirmware1_0,
       false, 2048, kResultWrongState},
      {"StopPixel below StartPixel",
       [](MeasConfig& c) {
         // StopPixel may not fall below StartPixel, and start equal to stop is one pixel and
         // passes; StopPixel must also stay below NrPixels: 2047 of 2048 and 4095 of 4096 pass,
         // 2048 of 2048 fails, 4096 fails even with 4097 pixels, and zero pixels fail.
         c.StartPixel = 10;
         c.StopPixel = 9;
       },
       kFirmware1_0, true, 2048, kResultInvalidArgument},
      {"one pixel",
       [](MeasConfig& c) {
         c.StartPixel = 10;
         c.StopPixel = 10;
       }},
      {"StopPixel at NrPixels", [](MeasConfig& c) { c.StopPixel = 2048; }, kFirmware1_0, true, 2048,
       kResultInvalidArgument},
      {"the whole of 4096 pixels", [](MeasConfig& c) { c.StopPixel = 4095; }, kFirmware1_0, true,
       4096},
      {"beyond 4096 pixels", [](MeasConfig& c) { c.StopPixel = 4096; }, kFirmware1_0, true, 4097,
       kResultInvalidArgument},
      {"no pixels", [](MeasConfig& c) { c.StopPixel = 0; }, kFirmware1_0, true, 0,
       kResultInvalidArgument},
  };
  for (const Row& row : rows) {
    // Each row starts from a fresh Valid() set-up so that no change leaks into the next row.
    MeasConfig c = Valid();
    row.change(c);
    EXPECT_EQ(CheckMeasConfig(&c, row.firmware, row.ready, row.nrPixels), row.result) << row.name;
  }
  EXPECT_EQ(CheckMeasConfig(nullptr, kFirmware1_0, true, 2048), kResultInvalidArgument);
}

// 32-bit samples are chosen when NrAverages is 2 or more, or when TriggerMode and
// TriggerSourceType are both 1; NrAverages 0 behaves like 1, and either trigger field alone keeps
// 16 bits.
TEST(MeasConfigChoices, SampleWidth) {
  struct Row {
    std::uint32_t averages;
    std::uint8_t triggerMode, sourceType;
    SampleWidth width;
  };
  const Row rows[] = {{1, 0, 0, SampleWidth::k16Bit}, {0, 0, 0, SampleWidth::k16Bit},
                      {2, 0, 0, SampleWidth::k32Bit}, {1, 1, 1, SampleWidth::k32Bit},
                      {1, 1, 0, SampleWidth::k16Bit}, {1, 0, 1, SampleWidth::k16Bit}};
  for (const Row& r : rows) {
    MeasConfig c = Valid();
    c.NrAverages = r.averages;
    c.TriggerMode = r.triggerMode;
    c.TriggerSourceType = r.sourceType;
    // The unary + promotes the uint8_t fields so they print as numbers, not characters.
    EXPECT_EQ(ChooseSampleWidth(c), r.width)
        << r.averages << " " << +r.triggerMode << " " << +r.sourceType;
  }
  // 32-bit sums with NrAverages 1: 4 x pixels + 8 bytes.
  MeasConfig c = Valid();
  c.TriggerMode = 1;
  c.TriggerSourceType = 1;
  EXPECT_EQ(ScanBytes(ChooseSampleWidth(c), 100), 4u * 100 + 8);
}

// With a first argument of 9, 2.167 is taken off the time with a floor of 0.01: 2.17 gives about
// 0.003, 2.0 would go negative and gives 0.01, and 10.0 gives 7.833; with 3 the time passes
// unchanged.
TEST(MeasConfigChoices, IntegrationTimes) {
  EXPECT_NEAR(DeviceIntegrationTime(9, 2.17f), 0.003f, 1e-5);
  EXPECT_EQ(DeviceIntegrationTime(9, 2.0f), 0.01f);
  EXPECT_EQ(DeviceIntegrationTime(9, 10.0f), 10.0f - 2.167f);
  EXPECT_EQ(DeviceIntegrationTime(3, 2.0f), 2.0f);

  struct Row {
    float ms;
    std::uint32_t us;
  };
  // The second-scan time saturates at the uint32_t maximum for 1e12 ms and for infinity, and NaN
  // gives 1100 µs, the same as 2.0 ms.
  const Row rows[] = {
      {10.0f, 5000},
      {1.1f, 2100},
      {2.0f, 1100},
      {3.0f, 1500},
      {1e12f, std::numeric_limits<std::uint32_t>::max()},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<std::uint32_t>::max()},
      {std::nanf(""), 1100}};
  for (const Row& r : rows) EXPECT_EQ(SecondScanMicroseconds(r.ms), r.us) << r.ms;
}

// Revision 2 without high resolution gets the early-hardware saturation value and the default
// divisor; revision 3 with it gets the standard value and the high-resolution divisor. Sensor
// type, pixel count and defective pixels come from the device record in both.
TEST(MeasConfigChoices, ScanSetupFromTheDevice) {
  DeviceConfig device{};
  device.SensorType = 3;
  device.NrPixels = 2048;
  // Non-zero entries at index 0 and index 29 show that the defective-pixel list is carried over at
  // both of those positions.
  device.DefectivePixels[0] = 17;
  device.DefectivePixels[29] = 99;
  const MeasConfig c = Valid();
  const ScanSetup early = MakeScanSetup(c, device, 2, false);
  EXPECT_EQ(early.saturationValue, kSaturationValueEarlyHardware);
  EXPECT_EQ(early.divisor, kDivisorDefault);
  EXPECT_EQ(early.defectivePixels[0], 17);
  EXPECT_EQ(early.defectivePixels[29], 99);
  EXPECT_EQ(early.sensorType, 3);
  EXPECT_EQ(early.nrPixels, 2048);
  const ScanSetup later = MakeScanSetup(c, device, 3, true);
  EXPECT_EQ(later.saturationValue, kSaturationValue);
  EXPECT_EQ(later.divisor, kDivisorHighRes);
}

}  // namespace
}  // namespace spectrometer::hx2040
