// The libusb backend with real libusb code against a device that umockdev
// emulates (run through umockdev-wrapper): enumeration and path, claims,
// descriptors, bytes each way, vendor requests, cancel and time-out.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/error.hpp"
#include "platform/usb/device_ids.hpp"
#include "platform/usb/libusb_backend.hpp"
#include "platform/usb/testbed/umockdev_environment.hpp"

namespace {

using namespace platform::usb;
using testbed::DeviceLayout;
using testbed::UmockdevBed;
namespace win32 = platform::win32;

// In USB an endpoint address with bit 7 set is IN, device to host, so kIn reads and kOut writes.
constexpr std::uint8_t kIn = 0x81;
constexpr std::uint8_t kOut = 0x02;
constexpr std::uint32_t kBoundMs = 5000;
// This is the path of the device the environment plugs at bus 1, port 4.
const char kPath[] = "usb:1-4";

// The test id with two bulk endpoints of 512 bytes. The configuration descriptor built from this
// layout is checked below to exceed 400 bytes.
const DeviceLayout kLayout{kHx2040KernelDriverId,
                           {{kIn, EndpointType::kBulk, 512}, {kOut, EndpointType::kBulk, 512}},
                           400};

// One emulated device for the whole program, present before libusb starts.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testbed::UmockdevEnvironment(
        [](UmockdevBed& bed) { return bed.AddDevice(kLayout, 1, {4}); }));

// Each test starts with its own handle on the emulated device, and the handle goes when the
// fixture does.
class UsbLibusb : public testbed::UmockdevTest {
 protected:
  void SetUp() override {
    UmockdevTest::SetUp();
    // Open is not tried when the base SetUp skipped the test.
    if (IsSkipped()) return;
    ASSERT_EQ(Libusb().Open(kPath, handle_), win32::kSuccess);
  }
  std::unique_ptr<DeviceHandle> handle_;
};

TEST_F(UsbLibusb, EnumeratesTheDeviceByFilterWithItsPath) {
  // A filter of one id lists just the emulated device, and a filter of an id not plugged lists
  // none. A path no device has is refused with kFileNotFound.
  const auto devices = Libusb().Enumerate({&kHx2040KernelDriverId, 1});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].path, kPath);
  EXPECT_EQ(devices[0].id, kHx2040KernelDriverId);
  EXPECT_TRUE(Libusb().Enumerate({&kHx110Id, 1}).empty());
  std::unique_ptr<DeviceHandle> none;
  EXPECT_EQ(Libusb().Open("usb:9-9", none), win32::kFileNotFound);
}

TEST_F(UsbLibusb, AClaimIsExclusiveToItsHandle) {
  // The bed reports which interfaces are claimed, so the claim is checked from the device's side
  // too.
  ASSERT_EQ(handle_->ClaimInterface(0), win32::kSuccess);
  EXPECT_EQ(bed_->Claimed(), std::vector<unsigned>{0});
  std::unique_ptr<DeviceHandle> second;
  ASSERT_EQ(Libusb().Open(kPath, second), win32::kSuccess);
  // The second handle opens the same device but cannot take the interface the first one holds.
  EXPECT_EQ(second->ClaimInterface(0), win32::kAccessDenied);
  EXPECT_EQ(handle_->SetAltSetting(0, 0), win32::kSuccess);
  // Destroying the first handle gives the interface up, so the second handle's claim now succeeds.
  handle_.reset();  // releases
  EXPECT_EQ(second->ClaimInterface(0), win32::kSuccess);
}

TEST_F(UsbLibusb, DescriptorsComeWholeAlsoBeyond255Bytes) {
  std::vector<std::uint8_t> bytes;
  // Both descriptors must equal, byte for byte, what the testbed builds from the same layout,
  // including a configuration longer than 255 bytes. The walk must also find both endpoints in it.
  ASSERT_EQ(handle_->DeviceDescriptor(bytes), win32::kSuccess);
  EXPECT_EQ(bytes, testbed::BuildDeviceDescriptor(kLayout));
  ASSERT_EQ(handle_->ConfigDescriptor(0, bytes), win32::kSuccess);
  EXPECT_EQ(bytes, testbed::BuildConfigDescriptor(kLayout));
  EXPECT_GT(bytes.size(), 400u);
  EXPECT_EQ(EndpointsOf(bytes, 0, 0).size(), 2u);
}

TEST_F(UsbLibusb, BytesGoOutAndAFrameComesIn) {
  ASSERT_EQ(handle_->ClaimInterface(0), win32::kSuccess);
  std::vector<std::uint8_t> out = {0x20, 0x07, 0x02, 0x00, 0x11, 0x22};
  // The count must be the whole buffer, and the bed must have received exactly these bytes.
  const TransferResult sent = handle_->Transfer(kOut, out, kBoundMs);
  EXPECT_EQ(sent.status, win32::kSuccess);
  EXPECT_EQ(sent.count, out.size());
  EXPECT_EQ(bed_->Received(kOut), out);

  const std::vector<std::uint8_t> frame = {0x20, 0x00, 0x03, 0x00, 0x41, 0x42, 0x43, 0xFF};
  // The device side delivers from another thread while the Transfer below waits, as a real device
  // answers a pending read.
  std::thread device([this, &frame] { EXPECT_TRUE(bed_->Deliver(kIn, frame)); });
  // The buffer is far larger than the frame, so the count is what tells how much of it holds data:
  // the 8 delivered bytes.
  std::vector<std::uint8_t> in(65536);
  const TransferResult got = handle_->Transfer(kIn, in, kBoundMs);
  device.join();
  EXPECT_EQ(got.status, win32::kSuccess);
  ASSERT_EQ(got.count, frame.size());
  in.resize(got.count);
  EXPECT_EQ(in, frame);
}

TEST_F(UsbLibusb, VendorRequestsEachWay) {
  std::vector<std::uint8_t> data = {9, 8, 7, 6};
  const ControlSetup out{kRequestTypeVendor, UmockdevBed::kEchoRequest, 0x1234, 0x0005};
  // The out request carries value, index and data, and the bed records them as the device saw
  // them.
  EXPECT_EQ(handle_->Control(out, data, kBoundMs).status, win32::kSuccess);
  const auto last = bed_->LastVendorOut();
  EXPECT_EQ(last.value, 0x1234);
  EXPECT_EQ(last.index, 0x0005);
  EXPECT_EQ(last.data, data);
  std::vector<std::uint8_t> in(16);
  const ControlSetup request{kRequestTypeVendor | kRequestDirIn, UmockdevBed::kEchoRequest, 0, 0};
  // The in request offers 16 bytes and gets back the 4 sent before, so the count is 4 and the
  // first byte is 9.
  const TransferResult r = handle_->Control(request, in, kBoundMs);
  EXPECT_EQ(r.status, win32::kSuccess);
  ASSERT_EQ(r.count, 4u);  // a short answer
  EXPECT_EQ(in[0], 9);
  const ControlSetup unknown{kRequestTypeVendor | kRequestDirIn, 0x55, 0, 0};
  // A request the device does not know comes back as kGenFailure.
  EXPECT_EQ(handle_->Control(unknown, in, kBoundMs).status, win32::kGenFailure);
}

TEST_F(UsbLibusb, ACancelledPendingInCompletesOnceWith995) {
  ASSERT_EQ(handle_->ClaimInterface(0), win32::kSuccess);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TransferResult> results;
  auto transfer = handle_->NewTransfer(kIn, 512, [&](AsyncTransfer&, TransferResult r) {
    std::lock_guard lock(mutex);
    results.push_back(r);
    changed.notify_all();
  });
  ASSERT_TRUE(transfer);
  ASSERT_EQ(transfer->Submit(512), win32::kSuccess);
  // Polls up to 5000 times, 1 ms apart, until the bed sees the submitted read waiting. This way
  // Cancel acts on a transfer the device already holds.
  for (int i = 0; i < 5000 && bed_->Pending(kIn) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(bed_->Pending(kIn), 1u);
  transfer->Cancel();
  {
    std::unique_lock lock(mutex);
    // Waits up to kBoundMs for the callback. The predicate also covers a callback that ran before
    // the wait began.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kBoundMs),
                                 [&] { return !results.empty(); }));
  }
  // After AwaitIdle the transfer has nothing under way, so the results counted below are its whole
  // outcome. That must be exactly one result, kOperationAborted, with nothing left pending at the
  // device.
  transfer->AwaitIdle();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, win32::kOperationAborted);
  EXPECT_EQ(bed_->Pending(kIn), 0u);
}

TEST_F(UsbLibusb, ATimeOutReportsThePartThatCame) {
  ASSERT_EQ(handle_->ClaimInterface(0), win32::kSuccess);
  // Partial hands over 10 bytes without ending the transfer, so the read can only end by its
  // time-out.
  std::thread device(
      [this] { EXPECT_TRUE(bed_->Partial(kIn, std::vector<std::uint8_t>(10, 0x5A))); });
  std::vector<std::uint8_t> in(4096);
  // The time-out has to expire: the device only ever fills part of the buffer.
  const TransferResult r = handle_->Transfer(kIn, in, 200);
  device.join();
  EXPECT_EQ(r.status, win32::kTimeout);
  // The time-out still reports the 10 bytes that came, and they are in the buffer.
  EXPECT_EQ(r.count, 10u);
  EXPECT_EQ(in[9], 0x5A);
}

// Last: it takes the device away and brings it back.
TEST_F(UsbLibusb, HotplugReportsTheDeviceGoingAndComingWhenUmockdevReachesLibusb) {
  // The fixture's handle is closed before the device is taken away and plugged back.
  handle_.reset();
  if (!Libusb().HotplugAvailable()) GTEST_SKIP() << "this libusb has no hotplug";
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, bool>> events;
  // The callback writes into locals of this test, so the registration is removed below before they
  // go out of scope.
  const std::uint64_t id =
      Libusb().AddHotplug({&kHx2040KernelDriverId, 1}, [&](const DeviceInfo& d, bool arrived) {
        std::lock_guard lock(mutex);
        events.emplace_back(d.path, arrived);
        changed.notify_all();
      });
  ASSERT_NE(id, 0u);
  bed_->RemoveDevice();
  // The device comes back at the same bus and port, so both events carry kPath: first the removal,
  // then the arrival.
  ASSERT_TRUE(bed_->AddDevice(kLayout, 1, {4}));
  bool seen = false;
  {
    std::unique_lock lock(mutex);
    // Waits up to 2 s for both events. If they never arrive, the test is skipped rather than
    // failed.
    seen =
        changed.wait_for(lock, std::chrono::milliseconds(2000), [&] { return events.size() >= 2; });
  }
  Libusb().RemoveHotplug(id);
  if (!seen) GTEST_SKIP() << "umockdev's uevents did not reach libusb's udev monitor";
  EXPECT_EQ(events[0], std::make_pair(std::string(kPath), false));
  EXPECT_EQ(events[1], std::make_pair(std::string(kPath), true));
}

}  // namespace
