// The engine through the real libusb backend: the device model answers an
// emulated USB device under umockdev; the engine finds it by its VID/PID,
// identifies it, brings it up and receives one scan.  Runs only inside
// umockdev-wrapper.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <span>

#include "engine_test_util.hpp"
#include "platform/clock.hpp"
#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"
#include "platform/usb/sim_model.hpp"
#include "platform/usb/testbed/umockdev_bed.hpp"
#include "recording_sink.hpp"
#include "simulators/hx2040/hx2040_model.hpp"
#include "spectrometer/hx2040/engine/commands.hpp"
#include "spectrometer/link/usb_network.hpp"

namespace hx2040_test {
namespace {

namespace model = simulators::hx2040;
using platform::usb::testbed::UmockdevBed;
using spectrometer::link::Hx2040Form;

constexpr std::uint8_t kInEndpoint = 0x81;

// The model's USB face as a model of the test bed: what the host writes
// goes to the model, the model's frames go to the IN endpoint.
class BedModel final : public platform::usb::SimModel {
 public:
  explicit BedModel(model::Hx2040Model& device)
      : SimModel(device.Usb().DeviceDescriptor(), device.Usb().ConfigDescriptor()),
        device_(device) {
    device_.SetUsbFrameTap(
        [this](std::span<const std::uint8_t> frame) { QueueIn(kInEndpoint, frame); });
  }
  ~BedModel() override {
    device_.SetUsbFrameTap(nullptr);
    Unplug();
  }

 protected:
  std::uint32_t OnOut(std::uint8_t, const std::uint8_t* data, std::size_t length) override {
    device_.Usb().DeliverOut({data, length});
    return 0;
  }

 private:
  model::Hx2040Model& device_;
};

TEST(LibusbSmoke, IdentifiesAndReceivesOneScan) {
  if (!UmockdevBed::Available()) GTEST_SKIP() << "not under umockdev-wrapper";
  char pattern[] = "/tmp/hx2040-smoke-registry-XXXXXX";
  if (const char* root = mkdtemp(pattern)) setenv("SYSTEM_REGISTRY_ROOT", root, 1);
  platform::usb::SelectBackend(platform::usb::BackendKind::kLibusb);
  ASSERT_TRUE(platform::SetTimingOverrides("hx2040.usbFirstReadPause=1;hx2040.connectSettle=1"));

  model::DeviceDescription description;
  description.nrPixels = 64;
  model::Hx2040Model device(description);
  BedModel bedModel(device);
  UmockdevBed bed;
  ASSERT_TRUE(bed.AddModel(bedModel, 1, {2}));

  spectrometer::link::UsbNetwork<Hx2040Form> network;
  ASSERT_EQ(network.Enumerate(0), 1);
  auto port = network.CreateInterface(0);
  ASSERT_NE(port, nullptr);

  auto sink = std::make_unique<RecordingSink>();
  RecordingSink* recorded = sink.get();
  {
    hx::Device engine(1, std::move(sink));
    ASSERT_EQ(engine.Connect(port.get()), 0);
    ASSERT_EQ(engine.BringUp(), 0);
    char serial[10];
    ASSERT_TRUE(engine.GetSerial(serial));
    EXPECT_STREQ(serial, "SIM000001");

    engine.SetExpectedUnsolicited(hx::UNSOL_MEAS);
    ASSERT_EQ(StartScans(engine, 63, 2.0f, 1), 0);
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard lock(recorded->mutex);
      return !recorded->scans.empty();
    }));
    std::lock_guard lock(recorded->mutex);
    const auto expected = device.ScanMessage(1, 2.0);
    ASSERT_EQ(recorded->scans[0].size(), expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(recorded->scans[0].begin() + 2, recorded->scans[0].end()),
              std::vector<std::uint8_t>(expected.begin() + 2, expected.end()));
  }
  port.reset();
  platform::SetTimingOverrides("");
}

}  // namespace
}  // namespace hx2040_test
