// The USB transports of the HX2040 form on the simulated bus: listing,
// opening, frames each way, the error counting of the receive thread, claims,
// the WinUSB endpoint choice and closing during a pending read.
#include "spectrometer/link/tests/usb_transport_fixture.hpp"

#include "platform/error.hpp"
#include "spectrometer/link/usb_interface.hpp"
#include "spectrometer/link/usb_network.hpp"

namespace {

using namespace spectrometer::link;
using namespace usb_transport_test;
namespace win32 = platform::win32;
using usb::testbed::DeviceLayout;
using usb::testbed::SpectrometerLayout;

// A response frame (type 0x20, reserved byte, length 3 low then high, "ABC", and 0xFF as the pad
// byte its odd length needs), then an unsolicited frame (0x21, length 1, "X") whose pad byte never
// comes.
const std::vector<std::uint8_t> kTwoFrames = {0x20, 0x00, 0x03, 0x00, 0x41, 0x42, 0x43,
                                              0xFF, 0x21, 0x00, 0x01, 0x00, 0x58};

// Each test starts with device_ plugged, so it is listed as "usb:1-4".
class UsbPortTest : public UsbTransportTest {
 protected:
  void SetUp() override {
    UsbTransportTest::SetUp();
    ASSERT_TRUE(device_.Plug());
  }

  // The kernel-driver port of the device, opened.
  std::unique_ptr<PhysInterface<Hx2040Form>> OpenedPort(Network<Hx2040Form>& network,
                                                        const std::string& path) {
    // The port is chosen by its listed name because tests plug several devices and the list order
    // is not the plugging order.
    const int count = network.Enumerate(0);
    for (int i = 0; i < count; ++i) {
      if (network.Names()[static_cast<std::size_t>(i)] != path) continue;
      auto port = network.CreateInterface(static_cast<unsigned>(i));
      EXPECT_EQ(port->OpenPort(&receive_, &unsolicited_, &error_), win32::kSuccess);
      return port;
    }
    // ADD_FAILURE rather than ASSERT, because a fatal assertion cannot return a value here;
    // callers check for a null port.
    ADD_FAILURE() << path << " not listed";
    return nullptr;
  }

  bool WaitPendingRead(std::uint8_t endpoint = kIn) {
    // True once exactly one IN transfer is outstanding on the endpoint, that is, once the receive
    // thread has posted its read.
    return WaitUntil([&] { return platform_usb_sim_pending(device_.Id(), endpoint) == 1; });
  }

  // Kernel-driver id, bus 1, port path {4}.
  SimDevice device_{SpectrometerLayout(usb::kHx2040KernelDriverId), 1, {4}};
};

TEST_F(UsbPortTest, EnumerateListsTheFilteredDevicesByPathAndCreatesPortsForThem) {
  SimDevice second(SpectrometerLayout(usb::kHx2040KernelDriverId), 1, {2, 1});
  SimDevice winUsb(SpectrometerLayout(usb::kHx2040WinUsbId), 1, {3});
  ASSERT_TRUE(second.Plug());
  ASSERT_TRUE(winUsb.Plug());
  UsbNetwork<Hx2040Form> network;
  // Only the two kernel-driver devices pass this network's filter; the WinUSB one is left to
  // WinUsbNetwork.
  ASSERT_EQ(network.Enumerate(0), 2);
  // device_, plugged first, is listed after "usb:1-2.1".
  EXPECT_EQ(network.Names(), (std::vector<std::string>{"usb:1-2.1", "usb:1-4"}));
  auto port = network.CreateInterface(1);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->GetPortName(), "usb:1-4");
  // The port created from list index 1 reports port number 0, not its index.
  EXPECT_EQ(port->GetPortNumber(), 0);
  // Index 2 lies past the two listed devices, so no port is created.
  EXPECT_FALSE(network.CreateInterface(2));
  WinUsbNetwork winNetwork;
  ASSERT_EQ(winNetwork.Enumerate(0), 1);
  EXPECT_EQ(winNetwork.Names()[0], "usb:1-3");
}

TEST_F(UsbPortTest, FramesSplitAtEveryPositionGiveAResponseAndAnUnsolicitedMessage) {
  // A silence long enough that a frame is never cut between the two reads.
  ASSERT_TRUE(
      platform::SetTimingOverrides(std::string(kShortTimings) + ";hx2040.usbFrameSilence=5000"));
  UsbNetwork<Hx2040Form> network;
  // cut runs from 0 to 12. At 0 everything goes in one read; otherwise the first read ends after
  // `cut` bytes. For example, cut 5 sends the header and "A" first, then "BC", the pad and the
  // second frame.
  for (std::size_t cut = 0; cut < kTwoFrames.size(); ++cut) {
    // A fresh port each time: after "X" the parser waits for its pad byte.
    auto port = OpenedPort(network, device_.Path());
    ASSERT_TRUE(port);
    // The first block is queued only once the receive thread's read is pending.
    ASSERT_TRUE(WaitPendingRead());
    if (cut > 0) {
      ASSERT_EQ(device_.QueueIn(kIn, std::span(kTwoFrames).first(cut)), win32::kSuccess);
    }
    ASSERT_EQ(device_.QueueIn(kIn, std::span(kTwoFrames).subspan(cut)), win32::kSuccess);
    // Responses and unsolicited messages have separate events, and both must be set at every cut.
    ASSERT_TRUE(receive_.Wait(kBoundMs)) << cut;
    ASSERT_TRUE(unsolicited_.Wait(kBoundMs)) << cut;
    EXPECT_TRUE(port->HasReceivedMsg());
    auto response = port->GetReceivedMsg();
    ASSERT_TRUE(response);
    EXPECT_EQ(MessageBytes(*response), Text("ABC")) << cut;
    auto unsolicited = port->GetUnsolMsg();
    ASSERT_TRUE(unsolicited);
    EXPECT_EQ(MessageBytes(*unsolicited), Text("X")) << cut;
    // Both manual-reset events read clear once their messages are taken.
    EXPECT_FALSE(receive_.IsSet());
    EXPECT_FALSE(unsolicited_.IsSet());
    EXPECT_FALSE(port->GetReceivedMsg());
    EXPECT_TRUE(port->IsLinkAlive());
  }
  // None of the 13 cut positions may set the error event.
  EXPECT_FALSE(error_.IsSet());
}

TEST_F(UsbPortTest, AFrameCutShortIsDeliveredAfterTheSilenceAndEmptyFramesNeverQueue) {
  UsbNetwork<Hx2040Form> network;
  auto port = OpenedPort(network, device_.Path());
  ASSERT_TRUE(port);
  ASSERT_TRUE(WaitPendingRead());
  // A length-0 frame, then a response announcing 8 bytes of which only "hal" comes; the 20 ms
  // frame silence of kShortTimings then cuts it.
  const std::vector<std::uint8_t> cut = {0x20, 0x00, 0x00, 0x00, 0x20, 0x00,
                                         0x08, 0x00, 'h',  'a',  'l'};
  ASSERT_EQ(device_.QueueIn(kIn, cut), win32::kSuccess);
  // The event comes from "hal", delivered short at the silence, not from the empty frame.
  ASSERT_TRUE(receive_.Wait(kBoundMs));
  auto message = port->GetReceivedMsg();
  ASSERT_TRUE(message);
  EXPECT_EQ(MessageBytes(*message), Text("hal"));
  EXPECT_FALSE(port->GetReceivedMsg());  // the length-0 frame was not queued
  // The parser starts over: the next frames arrive whole.
  ASSERT_TRUE(WaitPendingRead());
  ASSERT_EQ(device_.QueueIn(kIn, kTwoFrames), win32::kSuccess);
  ASSERT_TRUE(unsolicited_.Wait(kBoundMs));
  message = port->GetReceivedMsg();
  ASSERT_TRUE(message);
  EXPECT_EQ(MessageBytes(*message), Text("ABC"));
}

TEST_F(UsbPortTest, SentFramesCarryOneCounterForAllPortsThatGoesOnAfterReopening) {
  SimDevice other(SpectrometerLayout(usb::kHx2040KernelDriverId), 1, {5});
  ASSERT_TRUE(other.Plug());
  UsbNetwork<Hx2040Form> network;
  auto first = OpenedPort(network, device_.Path());
  auto second = OpenedPort(network, other.Path());
  ASSERT_TRUE(first && second);

  // `ack` chooses SendAckMsg (frame type 0x21) over SendMsg (0x20). The payload is id, 0x55 and
  // the three data bytes.
  const auto send = [](PhysInterface<Hx2040Form>& port, bool ack, std::uint8_t id) {
    SendMessageBuf message;
    const std::uint8_t data[] = {0xA0, 0xA1, 0xA2};
    EXPECT_TRUE(message.Build(id, 0x55, data));
    EXPECT_TRUE(ack ? port.SendAckMsg(&message) : port.SendMsg(&message));
    EXPECT_EQ(message.Length(), 0u);  // the storage was released
  };
  send(*first, false, 1);
  send(*second, true, 2);
  first->ClosePort();
  ASSERT_EQ(first->OpenPort(&receive_, &unsolicited_, &error_), win32::kSuccess);
  send(*first, false, 3);

  const auto a = device_.Received(kOut);
  const auto b = other.Received(kOut);
  // Each frame is 4 header bytes plus the 5-byte payload, giving 9 bytes: two frames reach device_
  // and one reaches `other`.
  ASSERT_EQ(a.size(), 18u);
  ASSERT_EQ(b.size(), 9u);
  // The sequence counter's start value is not fixed, so it is read from the first frame. The uint8
  // casts keep the wrap at 256: s = 255 is followed by 0.
  const std::uint8_t s = a[1];
  EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.begin() + 9),
            (std::vector<std::uint8_t>{0x20, s, 5, 0, 1, 0x55, 0xA0, 0xA1, 0xA2}));
  // The second port's frame carries s + 1, so one counter serves all ports.
  EXPECT_EQ(b, (std::vector<std::uint8_t>{0x21, static_cast<std::uint8_t>(s + 1), 5, 0, 2, 0x55,
                                          0xA0, 0xA1, 0xA2}));
  EXPECT_EQ(a[9], 0x20);
  // After ClosePort and OpenPort, the first port goes on at s + 2 instead of starting again.
  EXPECT_EQ(a[10], static_cast<std::uint8_t>(s + 2));
  EXPECT_FALSE(first->SendMsg(nullptr));
}

TEST_F(UsbPortTest, AnOutHeldPastTheWriteTimeOutGivesFalseAfterOneReset) {
  UsbNetwork<Hx2040Form> network;
  auto port = OpenedPort(network, device_.Path());
  ASSERT_TRUE(port);
  // Held OUT transfers stay pending, so the write runs into the 30 ms write time-out of
  // kShortTimings.
  device_.HoldOut(true);
  SendMessageBuf message;
  const std::uint8_t data[] = {1, 2, 3, 4};
  ASSERT_TRUE(message.Build(9, 0, data));
  EXPECT_FALSE(port->SendMsg(&message));
  EXPECT_EQ(device_.OutTransfers(kOut), 1u);  // one attempt, ended by the reset
  EXPECT_EQ(platform_usb_sim_pending(device_.Id(), kOut), 0u);
  // The link itself stays usable.
  device_.HoldOut(false);
  ASSERT_TRUE(message.Build(9, 0, data));
  EXPECT_TRUE(port->SendMsg(&message));
  // 0 on an open port; a closed port gives kInvalidHandle, as a later test shows.
  EXPECT_EQ(port->ResetPort(), 0);
}

TEST_F(UsbPortTest, AStalledOutPipeFailsTheSendAndAGoneDeviceRefusesIt) {
  UsbNetwork<Hx2040Form> network;
  auto port = OpenedPort(network, device_.Path());
  ASSERT_TRUE(port);
  SendMessageBuf message;
  const std::uint8_t data[] = {1};
  // The simulated OUT endpoint is stalled, so the next write fails.
  platform_usb_sim_stall(device_.Id(), kOut, 1);
  ASSERT_TRUE(message.Build(9, 0, data));
  EXPECT_FALSE(port->SendMsg(&message));
  EXPECT_EQ(port->ResetPort(), 0);  // clears the halt
  ASSERT_TRUE(message.Build(9, 0, data));
  EXPECT_TRUE(port->SendMsg(&message));
  device_.Unplug();
  ASSERT_TRUE(message.Build(9, 0, data));
  EXPECT_FALSE(port->SendMsg(&message));
}

TEST_F(UsbPortTest, FourByteLessFailuresInARowFailTheLinkThreeThenDataDoNot) {
  struct Case {
    int failures;
    bool dataAfter;
    bool linkFails;
  };
  // Three byteless read failures followed by data leave the link alive; four in a row end it and
  // set the error event.
  const Case cases[] = {{3, true, false}, {4, false, true}};
  for (const Case& c : cases) {
    UsbNetwork<Hx2040Form> network;
    auto port = OpenedPort(network, device_.Path());
    ASSERT_TRUE(port);
    // Each failure waits for a fresh pending read, so the receive thread must read again after
    // every failure it tolerates.
    for (int i = 0; i < c.failures; ++i) {
      ASSERT_TRUE(WaitPendingRead());
      // A different failure each time: every byteless failure counts.
      const std::uint32_t statuses[] = {win32::kPipeNotConnected, win32::kGenFailure,
                                        win32::kOperationAborted, win32::kTimeout};
      // Completes the pending IN read with the given status and 0 bytes: a byteless failure.
      ASSERT_EQ(platform_usb_sim_complete_pending(device_.Id(), kIn, statuses[i % 4], 0),
                win32::kSuccess);
    }
    if (c.dataAfter) {
      ASSERT_TRUE(WaitPendingRead());
      ASSERT_EQ(device_.QueueIn(kIn, kTwoFrames), win32::kSuccess);
      // The unsolicited event shows kTwoFrames was parsed; the next pending read shows the thread
      // kept reading.
      ASSERT_TRUE(unsolicited_.Wait(kBoundMs));
      ASSERT_TRUE(WaitPendingRead());
    } else {
      ASSERT_TRUE(error_.Wait(kBoundMs));
    }
    EXPECT_EQ(port->IsLinkAlive(), !c.linkFails) << c.failures;
    if (!c.linkFails) {
      EXPECT_FALSE(error_.IsSet());
    }
    port->ClosePort();
    EXPECT_FALSE(port->IsLinkAlive());
    // The manual-reset events are cleared by hand for the next case; error_ is auto-reset and
    // cleared itself when its Wait succeeded.
    unsolicited_.Reset();
    receive_.Reset();
  }
}

TEST_F(UsbPortTest, AClaimHeldElsewhereOrByAnotherPortOfTheProcessGives5) {
  UsbNetwork<Hx2040Form> network;
  ASSERT_EQ(network.Enumerate(0), 1);
  auto first = network.CreateInterface(0);
  auto second = network.CreateInterface(0);
  ASSERT_EQ(first->OpenPort(&receive_, &unsolicited_, &error_), win32::kSuccess);
  // Both ports come from the same list entry; while the first holds the claim, the second is
  // denied.
  EXPECT_EQ(second->OpenPort(&receive_, &unsolicited_, &error_), win32::kAccessDenied);
  first->ClosePort();
  // The simulation marks the device as claimed outside this process.
  platform_usb_sim_hold_elsewhere(device_.Id(), 1);
  EXPECT_EQ(second->OpenPort(&receive_, &unsolicited_, &error_), win32::kAccessDenied);
  platform_usb_sim_hold_elsewhere(device_.Id(), 0);
  EXPECT_EQ(second->OpenPort(&receive_, &unsolicited_, &error_), win32::kSuccess);
  // Opening a port that is already open gives kAlreadyExists, not success.
  EXPECT_EQ(second->OpenPort(&receive_, &unsolicited_, &error_), win32::kAlreadyExists);
}

TEST_F(UsbPortTest, EachTransportPicksItsBulkPipesAndIgnoresTheInterruptEndpoint) {
  const DeviceLayout layout{usb::kHx2040WinUsbId,
                            {{0x81, usb::EndpointType::kBulk, 64},
                             {0x83, usb::EndpointType::kInterrupt, 8},
                             {0x84, usb::EndpointType::kBulk, 64},
                             {0x02, usb::EndpointType::kBulk, 64},
                             {0x05, usb::EndpointType::kBulk, 64}},
                            0};
  struct Case {
    UsbFlavor flavor;
    std::uint8_t in;
    std::uint8_t out;
  };
  // From one endpoint list, the kernel-driver flavour takes 0x81 and 0x02, WinUSB takes the last
  // bulk pair 0x84 and 0x05, and neither takes the interrupt endpoint 0x83.
  const Case cases[] = {{UsbFlavor::kKernelDriver, 0x81, 0x02}, {UsbFlavor::kWinUsb, 0x84, 0x05}};
  for (const Case& c : cases) {
    UsbPipes pipes;
    ASSERT_TRUE(ChooseUsbPipes(layout.endpoints, c.flavor, pipes));
    EXPECT_EQ(pipes.in, c.in);
    EXPECT_EQ(pipes.out, c.out);
  }
  const std::vector<usb::Endpoint> interruptOnly = {{0x81, usb::EndpointType::kInterrupt, 8},
                                                    {0x02, usb::EndpointType::kBulk, 64}};
  UsbPipes pipes;
  // The only IN endpoint is an interrupt one, so there is no bulk IN pipe and the choice fails.
  EXPECT_FALSE(ChooseUsbPipes(interruptOnly, UsbFlavor::kWinUsb, pipes));

  // Through the WinUSB port: data on the last bulk IN endpoint arrives, the
  // frame goes out on the last bulk OUT endpoint.
  SimDevice device(layout, 2, {1});
  ASSERT_TRUE(device.Plug());
  WinUsbNetwork network;
  auto port = OpenedPort(network, device.Path());
  ASSERT_TRUE(port);
  ASSERT_TRUE(WaitUntil([&] { return platform_usb_sim_pending(device.Id(), 0x84) == 1; }));
  // The bulk endpoint 0x81 gets no read from the WinUSB port.
  EXPECT_EQ(platform_usb_sim_pending(device.Id(), 0x81), 0u);
  ASSERT_EQ(device.QueueIn(0x84, kTwoFrames), win32::kSuccess);
  ASSERT_TRUE(receive_.Wait(kBoundMs));
  SendMessageBuf message;
  const std::uint8_t data[] = {7};
  ASSERT_TRUE(message.Build(1, 0, data));
  EXPECT_TRUE(port->SendMsg(&message));
  // 7 bytes: the 4-byte header plus the payload of id 1, 0 and the data byte 7.
  EXPECT_EQ(device.Received(0x05).size(), 7u);
  EXPECT_TRUE(device.Received(0x02).empty());
}

TEST_F(UsbPortTest, APortWhosePathIsGoneFailsWith2AndNeverOpensAnotherDevice) {
  SimDevice winUsb(SpectrometerLayout(usb::kHx2040WinUsbId), 2, {2});
  SimDevice stays(SpectrometerLayout(usb::kHx2040WinUsbId), 2, {3});
  ASSERT_TRUE(winUsb.Plug());
  ASSERT_TRUE(stays.Plug());
  WinUsbNetwork winNetwork;
  ASSERT_EQ(winNetwork.Enumerate(0), 2);
  auto winPort = winNetwork.CreateInterface(0);
  UsbNetwork<Hx2040Form> network;
  ASSERT_EQ(network.Enumerate(0), 1);
  auto port = network.CreateInterface(0);
  // Both devices are unplugged after their ports were created from the listings.
  winUsb.Unplug();
  device_.Unplug();
  // The port opens by its listed path; with that path gone it fails, even though `stays`, with the
  // same id, is still plugged.
  EXPECT_EQ(winPort->OpenPort(&receive_, &unsolicited_, &error_), win32::kFileNotFound);
  EXPECT_EQ(port->OpenPort(&receive_, &unsolicited_, &error_), win32::kFileNotFound);
  EXPECT_EQ(platform_usb_sim_pending(stays.Id(), kIn), 0u);  // the other device was not touched
  // A device without bulk pipes cannot be opened either.
  SimDevice noPipes(
      DeviceLayout{usb::kHx2040KernelDriverId, {{0x81, usb::EndpointType::kInterrupt, 8}}, 0}, 2,
      {4});
  ASSERT_TRUE(noPipes.Plug());
  // With device_ unplugged, the listing holds noPipes alone.
  ASSERT_EQ(network.Enumerate(0), 1);
  EXPECT_EQ(network.CreateInterface(0)->OpenPort(&receive_, &unsolicited_, &error_),
            win32::kFileNotFound);
}

TEST_F(UsbPortTest, ClosingDuringAPendingReadEndsItAndIsHarmlessWhenRepeated) {
  UsbNetwork<Hx2040Form> network;
  auto port = OpenedPort(network, device_.Path());
  ASSERT_TRUE(port);
  ASSERT_TRUE(WaitPendingRead());
  port->ClosePort();
  // ClosePort ends the pending IN read before it returns.
  EXPECT_EQ(platform_usb_sim_pending(device_.Id(), kIn), 0u);
  port->ClosePort();
  EXPECT_FALSE(port->GetReceivedMsg());
  EXPECT_FALSE(port->GetUnsolMsg());
  EXPECT_FALSE(port->HasReceivedMsg());
  // The cast is needed because ResetPort returns int.
  EXPECT_EQ(port->ResetPort(), static_cast<int>(win32::kInvalidHandle));
  SendMessageBuf message;
  const std::uint8_t data[] = {1};
  ASSERT_TRUE(message.Build(1, 0, data));
  EXPECT_FALSE(port->SendMsg(&message));
  // A port destroyed while open closes first.
  ASSERT_EQ(port->OpenPort(&receive_, &unsolicited_, &error_), win32::kSuccess);
  ASSERT_TRUE(WaitPendingRead());
  port.reset();
  EXPECT_EQ(platform_usb_sim_pending(device_.Id(), kIn), 0u);
}

TEST_F(UsbPortTest, UnpluggingFailsTheLinkAndSetsTheErrorEvent) {
  UsbNetwork<Hx2040Form> network;
  auto port = OpenedPort(network, device_.Path());
  ASSERT_TRUE(port);
  ASSERT_TRUE(WaitPendingRead());
  device_.Unplug();
  ASSERT_TRUE(error_.Wait(kBoundMs));
  EXPECT_FALSE(port->IsLinkAlive());
}

TEST_F(UsbPortTest, AReceiveThreadThatIsNotReadyInTimeGives1460) {
  ASSERT_TRUE(platform::SetTimingOverrides(std::string(kShortTimings) +
                                           ";hx2040.usbFirstReadPause=5000;hx2040.usbReadyWait=1"));
  UsbNetwork<Hx2040Form> network;
  ASSERT_EQ(network.Enumerate(0), 1);
  auto port = network.CreateInterface(0);
  // A 5000 first-read pause against a ready wait of 1 means the receive thread is not reading in
  // time, so OpenPort gives kTimeout.
  EXPECT_EQ(port->OpenPort(&receive_, &unsolicited_, &error_), win32::kTimeout);
  EXPECT_FALSE(port->IsLinkAlive());
  // Closed again: the claim is free.
  ASSERT_TRUE(platform::SetTimingOverrides(kShortTimings));
  EXPECT_EQ(port->OpenPort(&receive_, &unsolicited_, &error_), win32::kSuccess);
}

}  // namespace
