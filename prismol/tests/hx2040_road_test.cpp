// The bridge over the real newer-electronics library and a simulated device
// on the simulated USB bus: activation and properties, dark, reference,
// sample and intensity spectra completed on the communication's window
// thread, the measurement record the device receives, unplugging while a
// measurement waits, and the races of stop, restart and re-preparation.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/timing.hpp"
#include "prismol/devices/usb2_communication.hpp"
#include "prismol/list/callbacks.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/measure/measurement.hpp"
#include "prismol/tests/road_host.hpp"
#include "prismol/tests/test_support.hpp"
#include "simulators/hx2040/hx2040_model.hpp"

namespace prismol::testing {
namespace {

namespace model = simulators::hx2040;

constexpr char kTimings[] =
    "hx2040.managerPause=1;hx2040.presencePoll=50;hx2040.usbFirstReadPause=1;hx2040.deviceIdleWait="
    "100;"
    "hx2040.openRetryWait=5;hx2040.connectSettle=1;hx2040.REC_GET_IDENT=2000;"
    "prismol.activatePause=0;prismol.shutterSettle=1;prismol.previousMeasurementWait=20";
constexpr std::uint8_t kBus = 5;
constexpr const char* kSerial = "RD0000001";
constexpr std::uint8_t kHams9201 = 4;
constexpr std::uint16_t kPixels = 256;
constexpr float kTime = 2.0f;
constexpr unsigned char kShutterOutput = 3;
// The library divides the device's samples by 4 (its 16-bit scaling is off).
constexpr double kLibraryDivisor = 4.0;

model::DeviceDescription Description() {
  model::DeviceDescription d;
  d.serial = kSerial;
  d.sensorType = kHams9201;  // no dark pixels: samples reach the bridge as the model makes them
  d.nrPixels = kPixels;
  d.light.continuumCentre = 128;
  d.light.continuumWidth = 80;
  d.light.linePixel = {60, 190};
  return d;
}

void* const kThread = reinterpret_cast<void*>(std::uintptr_t{0x2040});

class Hx2040Road : public RoadFixture {
 protected:
  Hx2040Road() {
    UseTestEnvironment("hx2040");
    EXPECT_TRUE(platform::SetTimingOverrides(kTimings));
    logs = CaptureLogs();
    device = std::make_unique<model::Hx2040Model>(Description());
    EXPECT_TRUE(device->PlugUsb(kBus, {1}));
    communication = std::make_unique<Usb2Communication>(PRISMOL_HX2040_LIBRARY);
    Wire(*communication, CommunicationTable(nullptr, communication.get()));
  }
  ~Hx2040Road() override {
    communication->Exit(nullptr);
    communication.reset();
    device.reset();
    platform::SetTimingOverrides("");
  }

  Spectrometer Activated() { return ActivatedRecord(kSerial); }
  // Prepares, starts and waits for the completion on the window thread.
  void Measured(Spectrometer& record, std::int32_t type, double start, double end,
                float time = kTime) {
    ASSERT_EQ(record.PrepareMeasure(type, start, end, time, 1, 0, 0), 0);
    const int before = host.Interrupts();
    ASSERT_EQ(record.Measure(nullptr, kThread), 0);
    ASSERT_TRUE(host.WaitInterrupts(before + 1));
  }
  static double Sample(std::uint32_t pixel, double ms, bool open) {
    return std::min(65535.0, std::round(model::ModelSample(Description().light, pixel, ms, open))) /
           kLibraryDivisor;
  }

  std::unique_ptr<model::Hx2040Model> device;
  std::unique_ptr<Usb2Communication> communication;
};

// Indices of the shutter commands and of the start in the device's log.
struct ShutterOrder {
  int closed = -1, start = -1, opened = -1;
};
ShutterOrder OrderOf(const std::vector<model::Hx2040Model::Command>& log) {
  ShutterOrder order;
  for (int i = 0; i < static_cast<int>(log.size()); ++i) {
    const auto& c = log[static_cast<std::size_t>(i)];
    const bool shutter = c.code == model::wire::REC_SET_DIG_OUT && c.payload.size() == 2 &&
                         c.payload[0] == kShutterOutput;
    if (shutter && c.payload[1] == 0 && order.closed < 0) order.closed = i;
    if (c.code == model::wire::REC_START_MEAS && order.start < 0) order.start = i;
    if (shutter && c.payload[1] == 1 && order.start >= 0 && order.opened < 0) order.opened = i;
  }
  return order;
}

TEST_F(Hx2040Road, FromActivationToDarkReferenceSampleAndIntensity) {
  Spectrometer record = Activated();
  SpectrometerBlock& r = record.Block();
  EXPECT_STREQ(r.firmware, "000.020.000.000");
  EXPECT_STREQ(r.detectorType, "HAMS9201");
  EXPECT_EQ(r.noChannel, 1);
  EXPECT_EQ(r.noPixel, kPixels);
  EXPECT_EQ(r.channelStartPixel[0], 0);
  EXPECT_EQ(r.channelEndPixel[0], kPixels - 1);
  ASSERT_EQ(record.Shadow().wavelengthTable.size(), kPixels);
  for (std::uint32_t p = 0; p < kPixels; p += 51)
    EXPECT_NEAR(record.Shadow().wavelengthTable[p], 300.0 + static_cast<double>(0.3f) * p, 1e-9)
        << p;
  EXPECT_DOUBLE_EQ(r.minWavelength, 300.1);
  EXPECT_DOUBLE_EQ(r.maxWavelength, 376.4);
  EXPECT_EQ(r.minIntegrationTime, 0.52f);
  EXPECT_EQ(r.maxIntegrationTime, 600000.0f);
  EXPECT_EQ(device->DigitalOut(kShutterOutput),
            std::optional<std::uint8_t>(1));  // opened on activation

  // Dark: the device sees its shutter closed during the scan, open after.
  device->ClearLog();
  Measured(record, kSpecDark, 310, 370);
  const ShutterOrder order = OrderOf(device->Log());
  EXPECT_GE(order.closed, 0);
  EXPECT_GT(order.start, order.closed);
  EXPECT_GT(order.opened, order.start);
  ASSERT_EQ(r.dark.valid, 1);
  EXPECT_EQ(r.dark.startPix, 33);
  EXPECT_EQ(r.dark.endPix, 235);
  Spectrum dark = record.Dark();
  for (std::uint16_t i = 0; i < r.dark.size; ++i) {
    ASSERT_EQ(dark.Buffers().counts[i], Sample(33u + i, kTime, false)) << i;
  }

  // Reference: the light above the dark.
  Measured(record, kSpecReference, 310, 370);
  ASSERT_EQ(r.reference.base.valid, 1);
  for (std::uint16_t i = 0; i < r.reference.base.size; ++i) {
    ASSERT_EQ(record.Reference().Buffers().counts[i],
              Sample(33u + i, kTime, true) - Sample(33u + i, kTime, false))
        << i;
  }

  // A sample in the dark (the shutter closed by its output line) transmits
  // nothing; with the line on again (any non-zero value) everything.
  ASSERT_EQ(record.SetDigitalOut(kShutterOutput + 1, 0), 0);
  Measured(record, kSpecSample, 320, 360);
  ASSERT_EQ(r.sample.base.valid, 1);
  const std::uint16_t sampleStart = r.sample.base.startPix;
  EXPECT_EQ(r.sample.base.offset, sampleStart - 33);
  for (std::uint16_t i = 0; i < r.sample.base.size; ++i) {
    ASSERT_EQ(record.Sample().Buffers().counts[i], 0.0) << i;
    ASSERT_EQ(record.Sample().Buffers().transmittance[i], 0.01) << i;
    ASSERT_DOUBLE_EQ(record.Sample().Buffers().absorbance[i], 4000.0) << i;
  }
  ASSERT_EQ(record.SetDigitalOut(kShutterOutput + 1, 5), 0);
  EXPECT_EQ(device->DigitalOut(kShutterOutput), std::optional<std::uint8_t>(1));
  EXPECT_EQ(record.GetOutputLines() & (1 << kShutterOutput), 1 << kShutterOutput);
  Measured(record, kSpecSample, 320, 360);
  for (std::uint16_t i = 0; i < r.sample.base.size; ++i) {
    ASSERT_EQ(record.Sample().Buffers().counts[i],
              Sample(sampleStart + i, kTime, true) - Sample(sampleStart + i, kTime, false));
    ASSERT_EQ(record.Sample().Buffers().transmittance[i], 100.0) << i;
    ASSERT_EQ(record.Sample().Buffers().absorbance[i], 0.0) << i;
  }

  // Intensities: the raw light, over a range or the whole detector.
  Measured(record, kSpecIntensity, 340, 350);
  ASSERT_EQ(r.intensity.valid, 1);
  for (std::uint16_t i = 0; i < r.intensity.size; ++i)
    ASSERT_EQ(record.Intensity().Buffers().counts[i], Sample(r.intensity.startPix + i, kTime, true))
        << i;
  Measured(record, kSpecCalibration, 0, 0);
  ASSERT_EQ(r.intensity.size, kPixels);
  EXPECT_EQ(r.intensity.specType, kSpecCalibration);
  EXPECT_EQ(record.Intensity().Buffers().counts[kPixels - 1], Sample(kPixels - 1, kTime, true));
  EXPECT_EQ(record.Intensity().Buffers().wavelength[0], record.Shadow().wavelengthTable[0]);
}

TEST_F(Hx2040Road, TheDeviceReceivesTheRecordOfItsDetectorType) {
  Spectrometer record = Activated();
  record.SetStrobe(3);
  Measured(record, kSpecIntensity, 310, 320, 1.5f);
  const std::optional<model::MeasSetup> prepared = device->Prepared();
  ASSERT_TRUE(prepared.has_value());
  const MeasConfig expected =
      BuildMeasConfig(kHams9201, record.Block().startPixel, record.Block().endPixel, 1.5f, 1, 0, 3);
  EXPECT_EQ(prepared->startPixel, +expected.StartPixel);
  EXPECT_EQ(prepared->stopPixel, +expected.StopPixel);
  EXPECT_EQ(prepared->integrationMs, 1.5f);
  EXPECT_EQ(prepared->integrationDelay, 1u);
  EXPECT_EQ(prepared->nrAverages, 1u);
  EXPECT_EQ(prepared->darkCorrection, 0);
  EXPECT_EQ(prepared->forgetPercentage, 0);
  EXPECT_EQ(prepared->saturationDetection, 1);
  EXPECT_EQ(prepared->strobeControl, 3);
  EXPECT_EQ(prepared->laserDelay, 0u);
  EXPECT_EQ(prepared->storeToRam, 0);

  // The integration limits of this device.
  const std::int32_t handle = record.Block().hmqHandle;
  const struct {
    float time;
    bool valid;
  } times[] = {{0.55f, true}, {0.52f, true}, {0.51f, false}, {600000.0f, true}, {600001.0f, false}};
  for (const auto& t : times)
    EXPECT_EQ(communication->IntTimeIsValid(handle, t.time), t.valid) << t.time;
}

TEST(Hx2040Records, MeasurementRecordAndLimitsByDetectorType) {
  const struct {
    int type;
    std::int32_t average;
    std::uint8_t dark, forget, saturation;
    float minimum;
    const char* name;
  } rows[] = {
      {1, 1, 0, 0, 1, 0.56f, "HAMS8378_256"},
      {3, 1, 1, 100, 2, 1.1f, "ILX554"},
      {3, 2, 1, 100, 1, 1.1f, "ILX554"},
      {4, 1, 0, 0, 1, 0.52f, "HAMS9201"},
      {5, 1, 1, 100, 1, 0.01f, "TCD1304"},
      {9, 1, 1, 100, 1, 2.17f, "HAMS9840"},
      {10, 4, 1, 100, 1, 1.1f, "ILX511"},
      {0, 1, 0, 0, 1, kUnknownMinimum, "???????"},
      {11, 1, 0, 0, 1, kUnknownMinimum, "???????"},
  };
  for (const auto& row : rows) {
    const MeasConfig c = BuildMeasConfig(row.type, 5, 99, 7.5f, row.average, 3, 2);
    EXPECT_EQ(+c.DarkCorrectionEnable, row.dark) << row.type;
    EXPECT_EQ(+c.ForgetPercentage, row.forget) << row.type;
    EXPECT_EQ(+c.SaturationDetection, row.saturation) << row.type << " " << row.average;
    EXPECT_EQ(+c.IntegrationDelay, 1u);
    EXPECT_EQ(+c.NrAverages, static_cast<std::uint32_t>(row.average));
    EXPECT_EQ(+c.SmoothPix, 3);
    EXPECT_EQ(+c.StrobeControl, 2);
    EXPECT_EQ(MinIntegrationTimeOf(row.type), row.minimum) << row.type;
    EXPECT_STREQ(DetectorName(row.type), row.name);
  }
  // 0.55 ms is too short for a HAMS8378_256, long enough for a HAMS9201.
  EXPECT_LT(0.55f, MinIntegrationTimeOf(1));
  EXPECT_GE(0.55f, MinIntegrationTimeOf(4));
}

TEST_F(Hx2040Road, UnpluggedWhileMeasuringEndsTheWaitAndMeasuresAgainAfterReplug) {
  Spectrometer record = Activated();
  // A long scan: the device leaves before it is done.
  ASSERT_EQ(record.PrepareMeasure(kSpecIntensity, 310, 320, 600.0f, 1, 0, 0), 0);
  ASSERT_EQ(record.Measure(nullptr, kThread), 0);
  device->UnplugUsb();
  ASSERT_TRUE(host.WaitEvent(std::string("2 ") + kSerial));
  ASSERT_TRUE(host.WaitInterrupts(1));
  EXPECT_EQ(record.Block().activated, 0);
  EXPECT_FALSE(record.Shadow().measureThread.Running());
  EXPECT_TRUE(record.UnReserve(instance));
  EXPECT_EQ(record.Block().valid, 0);

  // The model's scan runs on without its bus; a device back on the bus
  // starts afresh.
  ASSERT_TRUE(device->WaitUntilQuiet(5000));
  ASSERT_TRUE(device->ReplugUsb());
  ASSERT_TRUE(host.WaitEvent(std::string("1 ") + kSerial));
  Spectrometer again = Activated();
  Measured(again, kSpecIntensity, 310, 320);
  EXPECT_EQ(again.Block().intensity.valid, 1);
}

// Unplugged and plugged again while reserved: whether the device is back
// before or after its owner releases it, it is announced and usable again.
TEST_F(Hx2040Road, AReplugIsAnnouncedInEitherOrderAndTheDeviceServesAgain) {
  ReplugRoads(
      kSerial, [&] { device->UnplugUsb(); }, [&] { ASSERT_TRUE(device->ReplugUsb()); },
      [&](Spectrometer& record) {
        Measured(record, kSpecIntensity, 310, 320);
        EXPECT_EQ(record.Block().intensity.valid, 1);
        EXPECT_TRUE(record.Deactivate(instance));
        EXPECT_TRUE(record.UnReserve(instance));
      });
}

// Each completion the bridge sees leaves one of these lines: handled or
// dropped because nobody waits.
std::size_t Completions(CaptureAppender& logs) {
  std::size_t count = 0;
  for (const LogLine& line : logs.Lines()) {
    if (line.text.rfind("newData -- WindowsEvent", 0) == 0 ||
        line.text.find("measureThread==NULL") != std::string::npos)
      ++count;
  }
  return count;
}

TEST_F(Hx2040Road, StopThenLateCompletionLeavesTheNextMeasurementIntact) {
  Spectrometer record = Activated();
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(record.PrepareMeasure(kSpecIntensity, 310, 320, kTime, 1, 0, 0), 0);
    const int before = host.Interrupts();
    const std::uint32_t sent = device->ScansSent();
    const std::size_t completions = Completions(*logs);
    ASSERT_EQ(record.Measure(nullptr, kThread), 0);
    record.StopMeasuring();
    ASSERT_TRUE(host.WaitInterrupts(before + 1));
    // A scan that left the device before the stop still completes, late:
    // the library cannot tell it from the next run's, so the next run waits
    // until the bridge has handled or dropped it.
    ASSERT_TRUE(device->WaitUntilQuiet(5000));
    const std::size_t late = device->ScansSent() - sent;
    for (int i = 0; i < 5000 && Completions(*logs) < completions + late; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Completions(*logs), completions + late) << round;
    Measured(record, kSpecIntensity, 330, 340);  // never 4711
    auto data = record.LockData();
    EXPECT_EQ(record.Block().intensity.startPix, record.Block().startPixel) << round;
  }
}

TEST_F(Hx2040Road, APreparationDuringTheMeasurementDoesNotChangeItsCompletion) {
  Spectrometer record = Activated();
  ASSERT_EQ(record.PrepareMeasure(kSpecIntensity, 310, 315, 30.0f, 1, 0, 0), 0);
  const std::uint16_t start = record.Block().startPixel;
  const std::uint16_t end = record.Block().endPixel;
  ASSERT_EQ(record.Measure(nullptr, kThread), 0);
  ASSERT_EQ(record.PrepareMeasure(kSpecIntensity, 301, 376, 30.0f, 1, 0, 0), 0);
  ASSERT_TRUE(host.WaitInterrupts(1));
  auto data = record.LockData();
  EXPECT_EQ(record.Block().intensity.startPix, start);
  EXPECT_EQ(record.Block().intensity.size, end - start + 1);
}

TEST_F(Hx2040Road, AFailedScanWakesTheHostAndTheLibrarysRestartIsDropped) {
  Spectrometer record = Activated();
  Measured(record, kSpecIntensity, 310, 320);
  const double before = record.Intensity().Buffers().counts[0];
  device->Faults().Add({simulators::device_frame::FaultKind::kErrorReport, model::kScanKey, 1});
  ASSERT_EQ(record.Measure(nullptr, kThread), 0);
  ASSERT_TRUE(host.WaitInterrupts(2));
  // The library runs the scan again by itself; nobody waits for it.
  const std::string dropped = std::string("newData -- Spektrometer ") + kSerial +
                              " measureThread==NULL, sollte nicht auftreten";
  for (int i = 0; i < 3000 && !logs->Has("ERROR", dropped); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(logs->Has("ERROR", dropped));
  auto data = record.LockData();
  EXPECT_EQ(record.Intensity().Buffers().counts[0], before);
  EXPECT_EQ(host.Interrupts(), 2);
}

}  // namespace
}  // namespace prismol::testing
