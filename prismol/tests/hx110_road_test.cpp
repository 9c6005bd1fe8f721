// The bridge over the real older-electronics library and a simulated
// two-channel device on the simulated USB bus: activation and the device's
// properties, dark, reference and sample on channel 1 completed on the
// communication's window thread, each operation's library call and answer,
// the integration and average limits, the mapping of the bridge's digital
// ports to the library's outputs, and the answers without a library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/timing.hpp"
#include "prismol/devices/usb1_communication.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/measure/measurement.hpp"
#include "prismol/tests/road_host.hpp"
#include "prismol/tests/test_support.hpp"
#include "simulators/hx110/hx110_model.hpp"

namespace prismol::testing {
namespace {

namespace model = simulators::hx110;

// The model integrates a tenth of real time.
constexpr char kTimings[] =
    "hx110.usbReceivePause=1;hx110.identifyTimeout=600;hx110.idleWait=100;hx110.logLevelReread="
    "100000;"
    "hx110sim.integrationPace=100;prismol.shutterSettle=1;prismol.previousMeasurementWait=20";
constexpr std::uint8_t kBus = 6;
constexpr const char* kSerial = "HX1107001";
constexpr std::uint8_t kChannels = 2;
constexpr std::uint8_t kChannel = 1;  // the road measures on the second channel
constexpr std::uint16_t kPixels = 512;
constexpr float kTime = 200.0f;
constexpr std::uint8_t kShutterOutput = 8;
// The library's values are the device's counts divided by this.
constexpr double kCountsPerValue = 4.0;
// The library's answers.
constexpr int kBadChannel = -1100;
constexpr int kNoData = -1011;
constexpr int kRefused = -1;

// Two channels of 512 pixels of a detector without leading dark values,
// the shutter on output 8.
model::ModelOptions Options() {
  model::ModelOptions o;
  o.description = model::DefaultDescription(kChannels);
  o.description.serial = kSerial;
  o.description.detector = model::kHamamatsu;
  o.description.pixels = kPixels;
  for (unsigned c = 0; c < kChannels; ++c) o.description.channel[c].stop = kPixels - 1;
  o.shutterOutput = kShutterOutput;
  return o;
}

// What the library hands out for a pixel: the model's counts of a scan
// with the shutter open or closed and a share of the light.
double Value(unsigned channel, unsigned pixel, bool open, double transmission = 1.0) {
  model::LightModel light = Options().light;
  light.transmission = open ? transmission : 0.0;
  return model::ExpectedCounts(light, model::kHamamatsu, channel, pixel, pixel,
                               static_cast<std::uint32_t>(kTime)) /
         kCountsPerValue;
}

void* const kThread = reinterpret_cast<void*>(std::uintptr_t{0x110});

class Hx110Road : public RoadFixture {
 protected:
  Hx110Road() {
    UseTestEnvironment("hx110");
    EXPECT_TRUE(platform::SetTimingOverrides(kTimings));
    logs = CaptureLogs();
    device = std::make_unique<model::Hx110Model>(Options());
    EXPECT_TRUE(device->PlugUsb(kBus, {1}));
    communication = std::make_unique<Usb1Communication>(PRISMOL_HX110_LIBRARY);
    Wire(*communication, CommunicationTable(communication.get(), nullptr));
  }
  ~Hx110Road() override {
    communication->Exit(nullptr);
    communication.reset();
    device.reset();
    platform::SetTimingOverrides("");
  }

  Spectrometer Activated() { return ActivatedRecord(kSerial); }
  // Prepares on channel 1, starts and waits for the completion.
  void Measured(Spectrometer& record, std::int32_t type, double start, double end) {
    ASSERT_EQ(record.PrepareMeasure(type, start, end, kTime, 1, 0, kChannel), 0);
    const int before = host.Interrupts();
    ASSERT_EQ(record.Measure(nullptr, kThread), 0);
    ASSERT_TRUE(host.WaitInterrupts(before + 1));
  }
  std::int32_t Handle() { return Activated().Block().hmqHandle; }

  std::unique_ptr<model::Hx110Model> device;
  std::unique_ptr<Usb1Communication> communication;
};

// Positions of the shutter commands around the scan in the device's log.
struct ShutterOrder {
  int closed = -1, scan = -1, opened = -1;
};
ShutterOrder OrderOf(const std::vector<model::LoggedCommand>& log) {
  ShutterOrder order;
  for (int i = 0; i < static_cast<int>(log.size()); ++i) {
    const model::LoggedCommand& c = log[static_cast<std::size_t>(i)];
    const bool shutter =
        c.code == model::kSetOutput && c.bytes.size() == 3 && c.bytes[1] == kShutterOutput;
    if (shutter && c.bytes[2] == 0 && order.closed < 0) order.closed = i;
    if (c.code == model::kMeasure && order.scan < 0) order.scan = i;
    if (shutter && c.bytes[2] == 1 && order.scan >= 0 && order.opened < 0) order.opened = i;
  }
  return order;
}

TEST_F(Hx110Road, FromActivationToDarkReferenceAndSampleOnTheSecondChannel) {
  Spectrometer record = Activated();
  SpectrometerBlock& r = record.Block();
  const model::DeviceDescription d = Options().description;
  EXPECT_STREQ(r.firmware, "IE3A");
  EXPECT_STREQ(r.detectorType, "HAM-S5463-256N");
  EXPECT_EQ(r.noChannel, kChannels);
  EXPECT_EQ(r.noPixel, kPixels);
  for (int c = 0; c < kChannels; ++c) {
    EXPECT_EQ(r.channelStartPixel[c], 0) << c;
    EXPECT_EQ(r.channelEndPixel[c], kPixels - 1) << c;
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(r.wlCoeff[c][k], d.channel[c].coefficients[k]) << c << " " << k;
  }
  // Channel 1's row of the wavelength table follows its own coefficients.
  ASSERT_EQ(record.Shadow().wavelengthTable.size(), std::size_t{kChannels} * kPixels);
  const auto& a = d.channel[kChannel].coefficients;
  for (unsigned p = 0; p < kPixels; p += 73) {
    const double x = p;
    const double expected = a[0] + x * (a[1] + x * (a[2] + x * (double{a[3]} + x * double{a[4]})));
    EXPECT_NEAR(record.Shadow().wavelengthTable[kPixels + p], expected, 1e-6) << p;
  }
  EXPECT_EQ(r.minIntegrationTime, 2.0f);
  EXPECT_EQ(r.maxIntegrationTime, 60000.0f);
  EXPECT_EQ(device->Output(kShutterOutput), 1);  // opened on activation

  // Dark: the shutter is closed for the scan and opened after it.
  device->ClearLog();
  Measured(record, kSpecDark, 390, 420);
  const ShutterOrder order = OrderOf(device->Log());
  EXPECT_GE(order.closed, 0);
  EXPECT_GT(order.scan, order.closed);
  EXPECT_GT(order.opened, order.scan);
  EXPECT_EQ(device->Output(kShutterOutput), 1);
  ASSERT_EQ(r.dark.valid, 1);
  EXPECT_EQ(r.dark.channel, kChannel);
  const std::uint16_t first = r.dark.startPix;
  EXPECT_EQ(device->Selection(kChannel),
            std::make_pair(std::uint32_t{first}, std::uint32_t{r.dark.endPix}));
  EXPECT_GT(r.dark.size, 100);
  for (std::uint16_t i = 0; i < r.dark.size; ++i)
    ASSERT_EQ(record.Dark().Buffers().counts[i], Value(kChannel, first + i, false)) << i;

  // Reference: the light above the dark.
  Measured(record, kSpecReference, 390, 420);
  ASSERT_EQ(r.reference.base.valid, 1);
  for (std::uint16_t i = 0; i < r.reference.base.size; ++i) {
    ASSERT_EQ(record.Reference().Buffers().counts[i],
              Value(kChannel, first + i, true) - Value(kChannel, first + i, false))
        << i;
  }

  // A sample that lets 30 % of the light through.
  constexpr double kShare = 0.3;
  device->SetTransmission(kShare);
  Measured(record, kSpecSample, 395, 415);
  ASSERT_EQ(r.sample.base.valid, 1);
  EXPECT_EQ(r.sample.base.channel, kChannel);
  const std::uint16_t sampleStart = r.sample.base.startPix;
  for (std::uint16_t i = 0; i < r.sample.base.size; ++i) {
    const unsigned p = sampleStart + i;
    const double dark = Value(kChannel, p, false);
    const double sample = Value(kChannel, p, true, kShare) - dark;
    const double transmittance = sample / (Value(kChannel, p, true) - dark) * 100.0;
    ASSERT_EQ(record.Sample().Buffers().counts[i], sample) << i;
    ASSERT_NEAR(record.Sample().Buffers().transmittance[i], transmittance, 1e-9) << i;
    ASSERT_NEAR(record.Sample().Buffers().transmittance[i], kShare * 100.0, 0.5) << i;
    ASSERT_NEAR(record.Sample().Buffers().absorbance[i], (2.0 - std::log10(transmittance)) * 1000.0,
                1e-6)
        << i;
  }
}

TEST_F(Hx110Road, EachOperationPassesTheLibrarysAnswer) {
  const std::int32_t handle = Handle();
  const model::DeviceDescription d = Options().description;
  std::uint8_t channels = 0;
  EXPECT_EQ(communication->GetNoChannel(handle, &channels), 0);
  EXPECT_EQ(channels, kChannels);
  std::uint32_t pixels = 0;
  EXPECT_EQ(communication->GetNoPixel(handle, &pixels), 0);
  EXPECT_EQ(pixels, kPixels);

  // Channel arguments reach the library as they are; a channel the device
  // lacks is the library's own error.
  const struct {
    std::uint8_t channel;
    int result;
    int selection;  // the selection's answer
  } channelRows[] = {{0, 0, 0}, {1, 0, 0}, {2, kBadChannel, kRefused}, {7, kBadChannel, kRefused}};
  for (const auto& row : channelRows) {
    std::uint16_t start = 99, stop = 99;
    float coefficients[5] = {};
    EXPECT_EQ(communication->GetStartStopPixel(handle, row.channel, &start, &stop), row.result)
        << +row.channel;
    EXPECT_EQ(communication->GetWLCoeff(handle, row.channel, coefficients), row.result)
        << +row.channel;
    EXPECT_EQ(communication->SetPixelSelection(handle, row.channel, 10, 20), row.selection)
        << +row.channel;
    if (row.result != 0) continue;
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, kPixels - 1);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(coefficients[k], d.channel[row.channel].coefficients[k]);
    EXPECT_EQ(device->Selection(row.channel), std::make_pair(std::uint32_t{10}, std::uint32_t{20}));
  }

  // Texts are cut to the caller's buffer and always terminated.
  char text[32];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(communication->GetFirmware(handle, text, 3), 0);
  EXPECT_STREQ(text, "IE");
  EXPECT_EQ(communication->GetFirmware(handle, text, sizeof text), 0);
  EXPECT_STREQ(text, "IE3A");
  EXPECT_EQ(communication->GetDetectorType(handle, text, sizeof text), 0);
  EXPECT_STREQ(text, "HAM-S5463-256N");
  // A handle of no device: the library fails, the detector type does not.
  EXPECT_NE(communication->GetFirmware(handle + 1, text, sizeof text), 0);
  EXPECT_EQ(communication->GetDetectorType(handle + 1, text, sizeof text), 0);

  // No data before any scan: the library's code, flags left as they are.
  double counts[kPixels] = {};
  std::int32_t flags[kPixels];
  std::fill(std::begin(flags), std::end(flags), 7);
  EXPECT_EQ(communication->GetRawData(handle, kChannel, counts, flags, kPixels), kNoData);
  EXPECT_EQ(flags[0], 7);

  // Operations this library does not offer: no effect, success.
  EXPECT_EQ(communication->StopMeasure(handle), 0);
  EXPECT_EQ(communication->SetAnalogOut(handle, 1, 2.5f), 0);
  EXPECT_EQ(communication->Deactivate(handle + 1), false);
}

TEST_F(Hx110Road, IntegrationTimeAndAverageLimits) {
  const std::int32_t handle = Handle();
  const struct {
    float time;
    bool valid;
  } times[] = {{2.0f, true},      {60000.0f, true},       {1.5f, false},     {1.0f, false},
               {60001.0f, false}, {1e9f, false},          {10.5f, false},    {10.0f, true},
               {-2.0f, false},    {std::nanf(""), false}, {59999.5f, false}, {2.0001f, false}};
  for (const auto& t : times)
    EXPECT_EQ(communication->IntTimeIsValid(handle, t.time), t.valid) << t.time;
  const struct {
    std::int32_t average;
    bool valid;
  } averages[] = {{0, true},      {1, true},   {32767, true},
                  {32768, false}, {-1, false}, {INT32_MIN, false}};
  for (const auto& a : averages)
    EXPECT_EQ(communication->AverageIsValid(a.average), a.valid) << a.average;
  float limits[2] = {};
  communication->GetValidIntegrationLimits(handle, limits);
  EXPECT_EQ(limits[0], 60000.0f);
  EXPECT_EQ(limits[1], 2.0f);
}

TEST_F(Hx110Road, DigitalPortsDriveTheLibrarysOutputs) {
  Spectrometer record = Activated();
  const std::int32_t handle = record.Block().hmqHandle;
  const struct {
    int port;
    std::uint8_t output;
  } ports[] = {{1, 9}, {2, 0}, {3, 1}, {6, 4}, {9, 7}, {10, 8}};
  for (const auto& row : ports) {
    // Any value but 0 switches the line on, as the record counts it.
    for (const int value : {1, 0, 5, -1, 0}) {
      ASSERT_EQ(record.SetDigitalOut(row.port, value), 0) << row.port << " " << value;
      EXPECT_EQ(device->Output(row.output), value != 0 ? 1 : 0) << row.port << " " << value;
      EXPECT_EQ((record.GetOutputLines() >> (row.port - 1)) & 1, value != 0 ? 1 : 0) << row.port;
    }
  }
  // Port 10 is the shutter's output.
  ASSERT_EQ(communication->UseShutter(handle, 1, 0), 0);
  EXPECT_EQ(device->Output(kShutterOutput), 1);
  ASSERT_EQ(communication->UseShutter(handle, 0, 0), 0);
  EXPECT_EQ(device->Output(kShutterOutput), 0);
  for (const int port : {0, 11, -1, 255}) {
    logs->Clear();
    device->ClearLog();
    EXPECT_EQ(communication->SetDigitalOut(handle, port, 1), kNeutralNumber) << port;
    EXPECT_TRUE(logs->Has("WARN", "setDigitalOut -- portID unzulässig, gültig nur 1-10")) << port;
    EXPECT_TRUE(device->Log().empty()) << port;
  }
}

TEST_F(Hx110Road, AMeasurementSetUpStopsAtTheFirstRefusal) {
  const std::int32_t handle = Handle();
  // The selection runs past the pixels (the device refuses it), or names a
  // channel the device lacks (the library refuses it): no strobe, no scan.
  const struct {
    std::uint8_t channel;
    std::uint16_t last;
  } refusals[] = {{0, kPixels}, {2, 20}};
  for (const auto& row : refusals) {
    device->ClearLog();
    EXPECT_NE(communication->Measure(handle, row.channel, 0, row.last, 10.0f, 1, 0, 3), 0)
        << +row.channel;
    for (const model::LoggedCommand& c : device->Log()) {
      EXPECT_NE(c.code, model::kStrobeControl) << +row.channel;
      EXPECT_NE(c.code, model::kMeasure) << +row.channel;
    }
  }
  EXPECT_EQ(device->StrobeControl(), 0);
}

TEST_F(Hx110Road, UnpluggedWhileMeasuringEndsTheWaitAndMeasuresAgainAfterReplug) {
  Spectrometer record = Activated();
  // A long scan (60 s of device time, 6 s of the model's): the device
  // leaves before it is done.
  ASSERT_EQ(record.PrepareMeasure(kSpecIntensity, 390, 420, 60000.0f, 1, 0, kChannel), 0);
  ASSERT_EQ(record.Measure(nullptr, kThread), 0);
  device->UnplugUsb();
  ASSERT_TRUE(host.WaitEvent(std::string("2 ") + kSerial));
  ASSERT_TRUE(host.WaitInterrupts(1));
  EXPECT_EQ(record.Block().activated, 0);
  EXPECT_FALSE(record.Shadow().measureThread.Running());
  EXPECT_EQ(record.Block().intensity.valid, 0);
  EXPECT_TRUE(record.UnReserve(instance));
  EXPECT_EQ(record.Block().valid, 0);

  // Back on the bus, the device is listed, activated and measures afresh.
  ASSERT_TRUE(device->ReplugUsb());
  ASSERT_TRUE(host.WaitEvent(std::string("1 ") + kSerial));
  Spectrometer again = Activated();
  Measured(again, kSpecIntensity, 390, 420);
  EXPECT_EQ(again.Block().intensity.valid, 1);
}

// A completion after which the library holds no data leaves the spectrum
// as it was and wakes the host.
TEST_F(Hx110Road, ACompletionWithoutLibraryDataLeavesTheSpectrum) {
  Spectrometer record = Activated();
  // The library's data of a scan still running is not ready yet: the
  // device holds its answer back.
  device->Faults().Add({simulators::device_frame::FaultKind::kDelay, model::kMeasure, -1, 1500});
  ASSERT_EQ(record.PrepareMeasure(kSpecIntensity, 390, 420, 2000.0f, 1, 0, kChannel), 0);
  ASSERT_EQ(record.Measure(nullptr, kThread), 0);
  record.NewData(0);
  EXPECT_TRUE(host.WaitInterrupts(1));
  EXPECT_EQ(record.Block().intensity.valid, 0);
  EXPECT_TRUE(logs->Has("WARN", std::string("newData -- Spektrometer ") + kSerial +
                                    ", keine Rohdaten abgeholt (Rückgabe " +
                                    std::to_string(kNoData) + "), Spektrum bleibt unverändert"));
  // The scan's own completion finds nobody waiting.
  const std::string dropped = std::string("newData -- Spektrometer ") + kSerial +
                              " measureThread==NULL, sollte nicht auftreten";
  for (int i = 0; i < 3000 && !logs->Has("ERROR", dropped); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(logs->Has("ERROR", dropped));
  EXPECT_EQ(host.Interrupts(), 1);
  EXPECT_EQ(record.Block().intensity.valid, 0);
}

TEST(Hx110WithoutLibrary, EveryOperationAnswersItsFailure) {
  PrivateObjects objects;
  auto logs = CaptureLogs();
  Usb1Communication communication("/nonexistent/libhx110.so");
  EXPECT_TRUE(logs->Has("WARN", "USB1Communication -- Laden der hx110.dll nicht erfolgreich"));
  char text[16] = {};
  std::uint8_t channels = 0;
  std::uint32_t pixels = 0;
  std::uint16_t first = 0, last = 0;
  float coefficients[5] = {};
  double counts[4] = {};
  std::int32_t flags[4] = {};
  const struct {
    const char* name;
    std::function<int()> call;
    int result;
    bool warns;           // the operation's "not loaded" warning
    bool silent = false;  // no line at all
  } rows[] = {
      {"activate", [&] { return communication.Activate(kSerial); }, kNeutralNumber, true},
      {"deactivate", [&] { return communication.Deactivate(1) ? 1 : 0; }, 0, true},
      {"measure", [&] { return communication.Measure(1, 1, 0, 3, 10.0f, 1, 0, 0); }, kNeutralNumber,
       true},
      {"finishMeasurement", [&] { return communication.FinishMeasurement(1); }, kNeutralNumber,
       false, true},
      {"stopMeasure", [&] { return communication.StopMeasure(1); }, 0, false},
      {"setStrobe", [&] { return communication.SetStrobe(1, 2); }, kNeutralNumber, false, true},
      {"getFirmware", [&] { return communication.GetFirmware(1, text, sizeof text); },
       kNeutralNumber, true},
      {"getDetectorType", [&] { return communication.GetDetectorType(1, text, sizeof text); },
       kNeutralNumber, true},
      {"getNoChannel", [&] { return communication.GetNoChannel(1, &channels); }, kNeutralNumber,
       true},
      {"getNoPixel", [&] { return communication.GetNoPixel(1, &pixels); }, kNeutralNumber, true},
      {"getStartStopPixel", [&] { return communication.GetStartStopPixel(1, 1, &first, &last); },
       kNeutralNumber, true},
      {"setPixelSelection", [&] { return communication.SetPixelSelection(1, 1, 0, 10); },
       kNeutralNumber, true},
      {"getWLCoeff", [&] { return communication.GetWLCoeff(1, 1, coefficients); }, kNeutralNumber,
       true},
      {"intTimeIsValid", [&] { return communication.IntTimeIsValid(1, 10.0f) ? 1 : 0; }, 1, false},
      {"averageIsValid", [&] { return communication.AverageIsValid(100) ? 1 : 0; }, 1, false},
      {"useShutter", [&] { return communication.UseShutter(1, 1, 0); }, kNeutralNumber, true},
      {"getRawData", [&] { return communication.GetRawData(1, 1, counts, flags, 4); },
       kNeutralNumber, true},
      {"setAnalogOut", [&] { return communication.SetAnalogOut(1, 1, 1.0f); }, 0, false},
      {"setDigitalOut", [&] { return communication.SetDigitalOut(1, 3, 1); }, kNeutralNumber, true},
  };
  for (const auto& row : rows) {
    logs->Clear();
    EXPECT_EQ(row.call(), row.result) << row.name;
    EXPECT_EQ(
        logs->Has("WARN", std::string(row.name) + " -- Laden der hx110.dll nicht erfolgreich"),
        row.warns)
        << row.name;
    if (row.silent) {
      EXPECT_TRUE(logs->Lines().empty()) << row.name;
    }
  }
  float limits[2] = {};
  communication.GetValidIntegrationLimits(1, limits);
  EXPECT_EQ(limits[0], 60000.0f);
  EXPECT_EQ(limits[1], 2.0f);
  EXPECT_FALSE(communication.Init(nullptr));
}

// Unplugged and plugged again while reserved: whether the device is back
// before or after its owner releases it, it is announced and usable again.
TEST_F(Hx110Road, AReplugIsAnnouncedInEitherOrderAndTheDeviceServesAgain) {
  ReplugRoads(
      kSerial, [&] { device->UnplugUsb(); }, [&] { ASSERT_TRUE(device->ReplugUsb()); },
      [&](Spectrometer& record) {
        Measured(record, kSpecDark, 390, 420);
        EXPECT_EQ(record.Block().dark.valid, 1);
        EXPECT_TRUE(record.Deactivate(instance));
        EXPECT_TRUE(record.UnReserve(instance));
      });
}

TEST(Hx110Ports, PortsOneToTenMapToTheLibrarysOutputs) {
  const std::uint8_t outputs[] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (int port = 1; port <= 10; ++port)
    EXPECT_EQ(Usb1OutputOfPort(port), outputs[port - 1]) << port;
  EXPECT_EQ(Usb1OutputOfPort(10), kUsb1ShutterOutput);
}

}  // namespace
}  // namespace prismol::testing
