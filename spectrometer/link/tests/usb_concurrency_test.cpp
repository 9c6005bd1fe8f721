// The receive thread, sends from several threads, hotplug and closing, all at
// once on the simulated bus (run under ThreadSanitizer in the threaded tree).
#include "spectrometer/link/tests/usb_transport_fixture.hpp"

#include <atomic>
#include <thread>

#include "platform/window.hpp"
#include "spectrometer/link/usb_frame.hpp"
#include "spectrometer/link/usb_network.hpp"

namespace {

using namespace spectrometer::link;
using namespace usb_transport_test;
using usb::testbed::SpectrometerLayout;

// Each of the device thread and the two senders runs kRounds times, while the hotplug thread runs
// kRounds / 10 = 10 plug and unplug cycles.
constexpr int kRounds = 100;
constexpr char kWindowClass[] = "UsbConcurrencyTest";

// Answers every message with 0; the window is the notification target handed to
// RegisterNotification below.
std::intptr_t Procedure(platform::WindowId, std::uint32_t, std::uintptr_t, std::intptr_t) {
  return 0;
}

TEST_F(UsbTransportTest, ReceivingSendingHotplugAndClosingTogether) {
  platform::RegisterWindowClass(kWindowClass, &Procedure);
  const platform::WindowId window = platform::CreateMessageWindow(kWindowClass);
  ASSERT_NE(window, platform::kNoWindow);
  SimDevice device(SpectrometerLayout(usb::kHx2040KernelDriverId), 7, {1});
  ASSERT_TRUE(device.Plug());
  UsbNetwork<Hx2040Form> network;
  ASSERT_TRUE(network.RegisterNotification(window));
  ASSERT_EQ(network.Enumerate(0), 1);
  auto port = network.CreateInterface(0);
  ASSERT_EQ(port->OpenPort(&receive_, &unsolicited_, &error_), 0u);

  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  const std::uint8_t payload[] = {1, 2, 3, 4, 5, 6};  // even: no pad byte
  const auto frame = BuildUsbFrame(kFrameUnsolicited, 0, payload);
  // Queues kRounds copies of the same unsolicited frame on the IN endpoint while the port's
  // receive thread is reading it.
  std::thread deviceSide([&] {
    for (int i = 0; i < kRounds; ++i) device.QueueIn(kIn, frame);
  });
  std::thread consumer([&] {
    while (!stop.load()) {
      // After each wake the consumer drains every queued message, so messages that arrive under
      // one setting of the event are all counted.
      if (unsolicited_.Wait(1)) {
        while (auto message = port->GetUnsolMsg()) ++taken;
      }
    }
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < 2; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kRounds; ++i) {
        SendMessageBuf message;
        const std::uint8_t data[] = {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(i)};
        message.Build(1, 0, data);
        // Sender 0 goes through SendMsg and sender 1 through SendAckMsg, so both send paths run at
        // the same time.
        s == 0 ? port->SendMsg(&message) : port->SendAckMsg(&message);
      }
    });
  }
  std::thread hotplug([&] {
    for (int i = 0; i < kRounds / 10; ++i) {
      // A second simulated device, plugged and unplugged while the first device's port is in use.
      SimDevice other(SpectrometerLayout(usb::kHx2040KernelDriverId), 7, {2});
      other.Plug();
      other.Unplug();
    }
  });
  deviceSide.join();
  for (auto& sender : senders) sender.join();
  hotplug.join();
  // Everything queued arrives, or the bound is reached.
  WaitUntil([&] { return taken.load() == kRounds; });
  port->ClosePort();  // while the consumer still asks the queues
  stop.store(true);
  consumer.join();
  EXPECT_EQ(taken.load(), kRounds);
  // The assertion expects each send to be one frame of header plus 4 bytes, so 2 senders times 100
  // rounds give 200 such frames.
  EXPECT_EQ(device.Received(kOut).size(), 2u * kRounds * (kUsbFrameHeaderSize + 4));
  platform::WindowMessage message;
  // Drains the window's pending messages without waiting, before the window is destroyed.
  while (platform::NextMessage(message, 0) == platform::NextMessageResult::kMessage) {
  }
  platform::DestroyWindow(window);
}

}  // namespace
