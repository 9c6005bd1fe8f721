// The device engine on the HX110 USB port with the library's receive
// thread, against the HX110 device model on the simulated bus: the
// identification answer (327 bytes in one read) arrives as one message.
#include <gtest/gtest.h>

#include <string>

#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"
#include "simulators/hx110/hx110_model.hpp"
#include "spectrometer/hx110/device.hpp"
#include "spectrometer/hx110/usb_receive_thread.hpp"
#include "spectrometer/link/usb_hx110_interface.hpp"

namespace spectrometer::hx110 {
namespace {

namespace sim = simulators::hx110;

constexpr std::uint8_t kBus = 6;

TEST(DeviceOnUsb, IdentifiesThroughTheReceiveThread) {
  platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
  ASSERT_TRUE(platform::SetTimingOverrides("hx110.usbReceivePause=1;hx110.identifyTimeout=2000"));
  link::SetHx110UsbReceiverFactory(&UsbReceiveThread::Create);
  {
    sim::ModelOptions options;
    options.description.serial = "HX110USB1";
    sim::Hx110Model model(options);
    ASSERT_TRUE(model.PlugUsb(kBus, {1}));
    link::UsbNetworkInterface<link::Hx110Form> port(model.UsbPath());
    Device device;
    ASSERT_EQ(device.Connect(&port), 0);
    char serial[10] = {};
    ASSERT_EQ(device.GetSerialNumber(serial), 0);
    EXPECT_EQ(std::string(serial), "HX110USB1");
    EXPECT_EQ(device.GetPortNumber(), 0);
    device.Disconnect();
    device.Terminate();
  }
  link::SetHx110UsbReceiverFactory(nullptr);
  platform::SetTimingOverrides("");
}

}  // namespace
}  // namespace spectrometer::hx110
