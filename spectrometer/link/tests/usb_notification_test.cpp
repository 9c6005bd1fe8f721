// Device notifications of the USB transports: a window registered with a
// network gets WM_DEVICECHANGE when a device of its filter comes or goes.
#include "spectrometer/link/tests/usb_transport_fixture.hpp"

#include "platform/messages.hpp"
#include "platform/window.hpp"
#include "spectrometer/link/usb_network.hpp"

namespace {

using namespace spectrometer::link;
using namespace usb_transport_test;
using usb::testbed::SpectrometerLayout;

// Class name for the message window that receives the notifications; each SetUp registers it again
// before creating the window.
constexpr char kWindowClass[] = "UsbNotificationTest";

// Handles nothing and answers 0: the tests take WM_DEVICECHANGE off the thread's queue with
// platform::NextMessage.
std::intptr_t Procedure(platform::WindowId, std::uint32_t, std::uintptr_t, std::intptr_t) {
  return 0;
}

// The next WM_DEVICECHANGE of the calling thread's windows (its wParam), or
// 0 when none comes within the bound.
std::uintptr_t NextDeviceChange(std::uint32_t boundMs = kBoundMs) {
  platform::WindowMessage message;
  // Other messages are skipped. The bound applies to each NextMessage call, so a stream of other
  // messages can stretch the total wait beyond boundMs.
  while (platform::NextMessage(message, boundMs) == platform::NextMessageResult::kMessage) {
    if (message.message == platform::WM_DEVICECHANGE) return message.wParam;
  }
  // Tests that expect no notification pass a short bound, such as 50, and compare the result with
  // 0.
  return 0;
}

class UsbNotificationTest : public UsbTransportTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first, so the simulated backend and short timings are in place before
    // the window exists.
    UsbTransportTest::SetUp();
    platform::RegisterWindowClass(kWindowClass, &Procedure);
    window_ = platform::CreateMessageWindow(kWindowClass);
    // A failed creation is fatal in SetUp, so the test body does not run.
    ASSERT_NE(window_, platform::kNoWindow);
  }
  void TearDown() override {
    // The window goes before the base TearDown clears the timing overrides.
    platform::DestroyWindow(window_);
    UsbTransportTest::TearDown();
  }
  platform::WindowId window_ = platform::kNoWindow;
};

TEST_F(UsbNotificationTest, ArrivalAndRemovalOfAMatchingDeviceReachTheRegisteredWindow) {
  UsbNetwork<Hx2040Form> network;
  ASSERT_TRUE(network.RegisterNotification(window_));
  SimDevice other(SpectrometerLayout(usb::kHx2040WinUsbId), 6, {1});
  SimDevice device(SpectrometerLayout(usb::kHx2040KernelDriverId), 6, {2});
  ASSERT_TRUE(other.Plug());  // not of this network's filter: no message
  ASSERT_TRUE(device.Plug());
  // Should `other` also notify, its arrival would be read here, and the device's arrival would
  // then fail the removal check below.
  EXPECT_EQ(NextDeviceChange(), platform::DBT_DEVICEARRIVAL);
  device.Unplug();
  EXPECT_EQ(NextDeviceChange(), platform::DBT_DEVICEREMOVECOMPLETE);
  other.Unplug();
  // The removal of `other` must bring nothing within the short bound.
  EXPECT_EQ(NextDeviceChange(50), 0u);
}

TEST_F(UsbNotificationTest, RegisteringAgainReplacesTheEarlierRegistrationAndAnUnknownWindowFails) {
  // WinUsbNetwork lists the WinUSB id, so the device below matches its filter.
  WinUsbNetwork network;
  ASSERT_TRUE(network.RegisterNotification(window_));
  // The same window registered twice must be notified once, not once per registration.
  ASSERT_TRUE(network.RegisterNotification(window_));
  SimDevice device(SpectrometerLayout(usb::kHx2040WinUsbId), 6, {3});
  ASSERT_TRUE(device.Plug());
  EXPECT_EQ(NextDeviceChange(), platform::DBT_DEVICEARRIVAL);
  EXPECT_EQ(NextDeviceChange(50), 0u);  // once, not twice
  EXPECT_FALSE(network.RegisterNotification(platform::kNoWindow));
}

TEST_F(UsbNotificationTest, AnUnpluggedDeviceFailsItsOpenPortAndTheWindowHearsOfIt) {
  UsbNetwork<Hx2040Form> network;
  SimDevice device(SpectrometerLayout(usb::kHx2040KernelDriverId), 6, {4});
  ASSERT_TRUE(device.Plug());
  // Registered after the device was plugged: only its removal is awaited.
  ASSERT_TRUE(network.RegisterNotification(window_));
  ASSERT_EQ(network.Enumerate(0), 1);
  auto port = network.CreateInterface(0);
  ASSERT_EQ(port->OpenPort(&receive_, &unsolicited_, &error_), 0u);
  device.Unplug();
  EXPECT_EQ(NextDeviceChange(), platform::DBT_DEVICEREMOVECOMPLETE);
  // The window message and the port's auto-reset error event are checked separately; the one
  // unplugging must bring both.
  ASSERT_TRUE(error_.Wait(kBoundMs));
  EXPECT_FALSE(port->IsLinkAlive());
}

}  // namespace
