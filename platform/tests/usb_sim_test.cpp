// The simulated backend: enumeration, paths, open, claims, descriptors,
// control requests and hotplug.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/error.hpp"
#include "platform/usb/backend.hpp"
#include "platform/usb/testbed/sim_device.hpp"

// Defined in the probe library, which reaches the simulated bus through its own copy of the
// platform layer.
extern "C" int usb_sim_probe_count(unsigned vendor, unsigned product);

namespace {

using namespace platform::usb;
using platform::usb::testbed::DeviceLayout;
using platform::usb::testbed::SimDevice;
using platform::usb::testbed::SpectrometerLayout;
namespace win32 = platform::win32;

// A and B are matched by the filters below; kIdOther never is.
constexpr DeviceId kIdA{0x1209, 0x0101};
constexpr DeviceId kIdB{0x1209, 0x0102};
constexpr DeviceId kIdOther{0x1209, 0x0103};

// A failed open records the path in a failed check and returns an empty handle, so the caller
// decides whether to stop.
std::unique_ptr<DeviceHandle> OpenOrFail(const std::string& path) {
  std::unique_ptr<DeviceHandle> handle;
  EXPECT_EQ(Simulated().Open(path, handle), win32::kSuccess) << path;
  return handle;
}

TEST(UsbSimBus, EnumeratesByFilterInPathOrder) {
  // Plugged out of order; listed by bus, then port chain, numerically.
  SimDevice d1(SpectrometerLayout(kIdA), 2, {1});
  SimDevice d2(SpectrometerLayout(kIdB), 1, {10});
  SimDevice d3(SpectrometerLayout(kIdA), 1, {2, 3});
  SimDevice d4(SpectrometerLayout(kIdOther), 1, {1});
  SimDevice d5(SpectrometerLayout(kIdA), 1, {2});
  for (SimDevice* d : {&d1, &d2, &d3, &d4, &d5}) ASSERT_TRUE(d->Plug());

  // Paths compare numerically part by part. On bus 1, port 2 comes before 2.3 and both come before
  // 10, and bus 1 comes before bus 2. d4 is left out by the filter.
  const DeviceId filter[] = {kIdA, kIdB};
  const auto devices = Simulated().Enumerate(filter);
  std::vector<std::string> paths;
  for (const auto& d : devices) paths.push_back(d.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"usb:1-2", "usb:1-2.3", "usb:1-10", "usb:2-1"}));
  // devices[2] is the kIdB device at usb:1-10.
  EXPECT_EQ(devices[2].id, kIdB);
  EXPECT_EQ(devices[0].id, kIdA);
  // An empty filter matches every device, here all five plugged.
  EXPECT_EQ(Simulated().Enumerate({}).size(), 5u);
}

TEST(UsbSimBus, APlaceTakenOrBadDescriptorsRefuseThePlug) {
  SimDevice first(SpectrometerLayout(kIdA), 4, {1});
  SimDevice second(SpectrometerLayout(kIdB), 4, {1});
  ASSERT_TRUE(first.Plug());
  // The second device asks for bus 4, port 1, which the first already holds.
  EXPECT_FALSE(second.Plug());

  const auto device = testbed::BuildDeviceDescriptor(SpectrometerLayout(kIdA));
  auto config = testbed::BuildConfigDescriptor(SpectrometerLayout(kIdA));
  platform_usb_sim_model model{};
  model.device_descriptor = device.data();
  model.config_descriptor = config.data();
  // The configuration is given one byte shorter than the total length its header states, so the
  // plug is refused and returns 0.
  model.config_length = config.size() - 1;  // shorter than its wTotalLength
  const std::uint8_t port = 2;
  EXPECT_EQ(platform_usb_sim_plug(&model, 4, &port, 1), 0u);
  // The length is restored, so the next refusal comes only from the chain of eight ports.
  model.config_length = config.size();
  const std::uint8_t tooDeep[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(platform_usb_sim_plug(&model, 4, tooDeep, 8), 0u);
}

TEST(UsbSimBus, OpenOfAMissingOrUnpluggedDeviceGives2AndAGoneDevice1167) {
  std::unique_ptr<DeviceHandle> handle;
  // No device is at usb:9-9.
  EXPECT_EQ(Simulated().Open("usb:9-9", handle), win32::kFileNotFound);
  SimDevice device(SpectrometerLayout(kIdA), 5, {1});
  ASSERT_TRUE(device.Plug());
  handle = OpenOrFail(device.Path());
  ASSERT_TRUE(handle);
  // After unplug the path can no longer be opened. The handle opened before reports
  // kDeviceNotConnected for descriptors, claims and transfers.
  device.Unplug();
  std::unique_ptr<DeviceHandle> again;
  EXPECT_EQ(Simulated().Open("usb:5-1", again), win32::kFileNotFound);
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(handle->DeviceDescriptor(bytes), win32::kDeviceNotConnected);
  EXPECT_EQ(handle->ClaimInterface(0), win32::kDeviceNotConnected);
  std::uint8_t buffer[4];
  EXPECT_EQ(handle->Transfer(0x81, buffer, 0).status, win32::kDeviceNotConnected);
}

TEST(UsbSimBus, AClaimIsExclusiveToItsHandle) {
  SimDevice device(SpectrometerLayout(kIdA), 5, {2});
  ASSERT_TRUE(device.Plug());
  auto first = OpenOrFail(device.Path());
  auto second = OpenOrFail(device.Path());
  ASSERT_EQ(first->ClaimInterface(0), win32::kSuccess);
  // A claim repeated through the handle that already holds it succeeds.
  EXPECT_EQ(first->ClaimInterface(0), win32::kSuccess);  // again through the same handle
  EXPECT_EQ(second->ClaimInterface(0), win32::kAccessDenied);
  // While the first handle holds the interface, the other handle can neither claim it nor change
  // the configuration. Releasing what it does not hold gives kInvalidParameter.
  EXPECT_EQ(second->SetConfiguration(1), win32::kAccessDenied);
  EXPECT_EQ(second->ReleaseInterface(0), win32::kInvalidParameter);
  first.reset();  // closing releases
  EXPECT_EQ(second->ClaimInterface(0), win32::kSuccess);
  EXPECT_EQ(second->ReleaseInterface(0), win32::kSuccess);

  // With 1 the device counts as held outside this bus's handles, so the claim is refused. With 0
  // it is free again.
  platform_usb_sim_hold_elsewhere(device.Id(), 1);
  EXPECT_EQ(second->ClaimInterface(0), win32::kAccessDenied);
  platform_usb_sim_hold_elsewhere(device.Id(), 0);
  EXPECT_EQ(second->ClaimInterface(0), win32::kSuccess);
}

TEST(UsbSimBus, TheModelMayRefuseEachRequest) {
  SimDevice device(SpectrometerLayout(kIdA), 5, {3});
  ASSERT_TRUE(device.Plug());
  auto handle = OpenOrFail(device.Path());
  // Each refuse field is the code the model answers that request with; 0 lets the request through,
  // as the claim after the refusals shows.
  device.refuseConfiguration = win32::kGenFailure;
  device.refuseClaim = win32::kAccessDenied;
  device.refuseAltSetting = win32::kInvalidParameter;
  device.refuseReset = win32::kDeviceNotConnected;
  EXPECT_EQ(handle->SetConfiguration(1), win32::kGenFailure);
  EXPECT_EQ(handle->ClaimInterface(0), win32::kAccessDenied);
  EXPECT_EQ(handle->SetAltSetting(0, 0), win32::kInvalidParameter);
  EXPECT_EQ(handle->ResetDevice(), win32::kDeviceNotConnected);
  // The reset reached the model once even though it was refused.
  EXPECT_EQ(device.resets.load(), 1);
  // A refused claim leaves the interface free.
  device.refuseClaim = 0;
  auto other = OpenOrFail(device.Path());
  EXPECT_EQ(other->ClaimInterface(0), win32::kSuccess);
}

TEST(UsbSimBus, DescriptorsComeBackWholeWhateverTheirLength) {
  // Three endpoints with the interrupt one in the middle. The configuration descriptor comes back
  // longer than 700 bytes.
  DeviceLayout layout{kIdA,
                      {{0x81, EndpointType::kBulk, 512},
                       {0x83, EndpointType::kInterrupt, 16},
                       {0x02, EndpointType::kBulk, 512}},
                      700};
  SimDevice device(layout, 6, {1});
  ASSERT_TRUE(device.Plug());
  auto handle = OpenOrFail(device.Path());
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(handle->DeviceDescriptor(bytes), win32::kSuccess);
  EXPECT_EQ(bytes, testbed::BuildDeviceDescriptor(layout));
  ASSERT_EQ(handle->ConfigDescriptor(0, bytes), win32::kSuccess);
  EXPECT_EQ(bytes, testbed::BuildConfigDescriptor(layout));
  EXPECT_GT(bytes.size(), 700u);
  // The header's total length, bytes 2 and 3 low byte first, equals what came back, so nothing was
  // cut.
  EXPECT_EQ(bytes[2] | (bytes[3] << 8), static_cast<int>(bytes.size()));
  const auto endpoints = EndpointsOf(bytes, 0, 0);
  ASSERT_EQ(endpoints.size(), 3u);
  EXPECT_EQ(endpoints[1].address, 0x83);
  EXPECT_EQ(endpoints[1].type, EndpointType::kInterrupt);
  EXPECT_EQ(endpoints[1].maxPacketSize, 16);
  // Arguments other than 0, 0 find no endpoints, and only configuration index 0 exists.
  EXPECT_TRUE(EndpointsOf(bytes, 0, 1).empty());
  EXPECT_EQ(handle->ConfigDescriptor(1, bytes), win32::kFileNotFound);
}

TEST(UsbSimBus, EndpointsOfAMalformedDescriptorAreNone) {
  auto config = testbed::BuildConfigDescriptor(SpectrometerLayout(kIdA));
  struct Case {
    const char* what;
    std::size_t keep;    // bytes kept
    std::size_t zeroAt;  // a length byte set to 0 (0: none)
    std::size_t expected;
  };
  // The whole descriptor has two endpoints. Cutting 3 bytes ends inside the second one, so only
  // the first is found, and a header alone or 4 bytes find none. Byte 9 is the interface's length
  // byte right after the 9-byte header; set to 0, the walk cannot step on and gives nothing.
  const Case cases[] = {
      {"whole", config.size(), 0, 2},
      {"cut inside the second endpoint", config.size() - 3, 0, 1},
      {"header only", 9, 0, 0},
      {"too short for a header", 4, 0, 0},
      {"zero length byte of the interface", config.size(), 9, 0},
  };
  for (const Case& c : cases) {
    auto bytes = config;
    bytes.resize(c.keep);
    if (c.zeroAt) bytes[c.zeroAt] = 0;
    EXPECT_EQ(EndpointsOf(bytes, 0, 0).size(), c.expected) << c.what;
  }
}

TEST(UsbSimBus, VendorRequestsEachWayWithAShortIn) {
  SimDevice device(SpectrometerLayout(kIdA), 6, {2});
  ASSERT_TRUE(device.Plug());
  auto handle = OpenOrFail(device.Path());
  std::uint8_t out[] = {1, 2, 3};
  const ControlSetup outSetup{kRequestTypeVendor, SimDevice::kEchoRequest, 0x1234, 0};
  // Sends three bytes to the echo request with value 0x1234.
  EXPECT_EQ(handle->Control(outSetup, out, 100).status, win32::kSuccess);
  std::uint8_t in[8] = {};
  const ControlSetup inSetup{kRequestTypeVendor | kRequestDirIn, SimDevice::kEchoRequest, 0, 0};
  // The in request offers 8 bytes and receives the 3 sent before, so the count is 3 and the last
  // byte is in in[2].
  const TransferResult result = handle->Control(inSetup, in, 100);
  EXPECT_EQ(result.status, win32::kSuccess);
  ASSERT_EQ(result.count, 3u);  // short answer
  EXPECT_EQ(in[2], 3);
  const ControlSetup unknown{kRequestTypeVendor | kRequestDirIn, 0x7F, 0, 0};
  // An unknown request is answered with kGenFailure.
  EXPECT_EQ(handle->Control(unknown, in, 100).status, win32::kGenFailure);
}

// Collects hotplug events.
struct HotplugLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, bool>> events;
  // The lambda keeps a pointer to this log, so the log must outlive the registration. The tests
  // remove the registration before the log goes.
  HotplugFn Callback() {
    return [this](const DeviceInfo& d, bool arrived) {
      std::lock_guard lock(mutex);
      events.emplace_back(d.path, arrived);
      changed.notify_all();
    };
  }
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    // Waits up to 5 s until at least n events have come, and returns false if they have not.
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= n; });
  }
};

TEST(UsbSimBus, HotplugReportsMatchingArrivalsAndRemovalsUntilRemoved) {
  HotplugLog log;
  const DeviceId filter[] = {kIdA};
  const std::uint64_t id = Simulated().AddHotplug(filter, log.Callback());
  ASSERT_NE(id, 0u);
  // other is outside the filter, so only device's arrival and removal reach log.
  SimDevice other(SpectrometerLayout(kIdOther), 7, {1});
  SimDevice device(SpectrometerLayout(kIdA), 7, {2});
  ASSERT_TRUE(other.Plug());
  ASSERT_TRUE(device.Plug());
  device.Unplug();
  other.Unplug();
  ASSERT_TRUE(log.WaitFor(2));
  // After removal, the plug and unplug of device below must add nothing to log.
  Simulated().RemoveHotplug(id);
  ASSERT_TRUE(device.Plug());
  device.Unplug();
  // Every event is delivered in order on the bus's one event thread: a later
  // registration's event marks that the earlier ones were processed.
  HotplugLog marker;
  const std::uint64_t markerId = Simulated().AddHotplug({}, marker.Callback());
  SimDevice last(SpectrometerLayout(kIdOther), 7, {3});
  // last's arrival can only reach marker after the events of the earlier plug and unplug were
  // handed out, so log can be read now.
  ASSERT_TRUE(last.Plug());
  ASSERT_TRUE(marker.WaitFor(1));
  Simulated().RemoveHotplug(markerId);
  // The log's lock is held while reading events, which the callback writes under the same lock.
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.events,
            (std::vector<std::pair<std::string, bool>>{{"usb:7-2", true}, {"usb:7-2", false}}));
}

TEST(UsbSimBus, ADevicePluggedHereIsSeenFromAnotherLibrary) {
  const DeviceId id{0x1209, 0x0104};
  // The probe library counts devices with this id through its own copy of the layer. 0 before the
  // plug and 1 after show that both copies see one bus.
  EXPECT_EQ(usb_sim_probe_count(id.vendor, id.product), 0);
  SimDevice device(SpectrometerLayout(id), 8, {1});
  ASSERT_TRUE(device.Plug());
  EXPECT_EQ(usb_sim_probe_count(id.vendor, id.product), 1);
}

TEST(UsbSimBus, PathsAndFilters) {
  const std::uint8_t chain[] = {2, 3, 11};
  // The bus comes first, then the port chain joined by dots.
  EXPECT_EQ(PathOf(1, chain), "usb:1-2.3.11");
  // Parts compare as numbers, so 2.3 comes before 10, and a path comes before its own extension, 2
  // before 2.1. The bus is compared before the ports, so 2-1 is not before 1-9.
  EXPECT_TRUE(PathLess("usb:1-2.3", "usb:1-10"));
  EXPECT_TRUE(PathLess("usb:1-2", "usb:1-2.1"));
  EXPECT_FALSE(PathLess("usb:2-1", "usb:1-9"));
  const DeviceId filter[] = {kIdA};
  EXPECT_TRUE(Matches(filter, kIdA));
  EXPECT_FALSE(Matches(filter, kIdB));
  // An empty filter matches any id.
  EXPECT_TRUE(Matches({}, kIdB));
}

}  // namespace
