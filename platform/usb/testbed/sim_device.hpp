// A device on the simulated bus for tests: plugs a layout through the bus's
// C interface, records what the host sends, answers control requests and can
// refuse each request, hold OUT transfers pending, stall and be unplugged.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "platform/usb/sim_bus.h"
#include "platform/usb/testbed/descriptor_builder.hpp"

namespace platform::usb::testbed {

class SimDevice {
 public:
  // Vendor requests the device answers: IN kEchoRequest returns the bytes of
  // the last OUT kEchoRequest (or, before one, wValue's low byte repeated).
  static constexpr std::uint8_t kEchoRequest = 0x01;

  SimDevice(DeviceLayout layout, std::uint8_t bus, std::vector<std::uint8_t> ports);
  ~SimDevice();  // unplugs
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  bool Plug();      // false when the place is taken
  void Unplug();
  bool Plugged() const { return id_ != 0; }
  std::uint64_t Id() const { return id_; }
  std::string Path() const;

  // IN data as packets of wMaxPacketSize, or one packet exactly.
  std::uint32_t QueueIn(std::uint8_t endpoint, std::span<const std::uint8_t> data);
  std::uint32_t QueuePacket(std::uint8_t endpoint, std::span<const std::uint8_t> data);

  // Everything the host wrote to an OUT endpoint, and a bounded wait for it.
  std::vector<std::uint8_t> Received(std::uint8_t endpoint);
  bool WaitReceived(std::uint8_t endpoint, std::size_t bytes, std::uint32_t timeoutMs);
  // How many OUT transfers arrived (accepted or held) on the endpoint.
  std::size_t OutTransfers(std::uint8_t endpoint);

  // While held, OUT transfers stay pending (their data is not recorded) until
  // platform_usb_sim_complete_pending or the host cancels them.
  void HoldOut(bool held) { holdOut_ = held; }

  // Statuses to refuse requests with (0 accepts).
  std::atomic<std::uint32_t> refuseConfiguration{0};
  std::atomic<std::uint32_t> refuseClaim{0};
  std::atomic<std::uint32_t> refuseAltSetting{0};
  std::atomic<std::uint32_t> refuseReset{0};
  std::atomic<std::uint32_t> refuseControl{0};
  std::atomic<int> resets{0};

 private:
  static uint32_t OnConfiguration(void* context, int value);
  static uint32_t OnClaim(void* context, uint8_t number);
  static uint32_t OnAltSetting(void* context, uint8_t number, uint8_t alternate);
  static uint32_t OnReset(void* context);
  static uint32_t OnControl(void* context, const platform_usb_sim_setup* setup, uint8_t* data, size_t* count);
  static uint32_t OnOut(void* context, uint8_t endpoint, const uint8_t* data, size_t length);

  std::vector<std::uint8_t> deviceDescriptor_;
  std::vector<std::uint8_t> config_;
  std::uint8_t bus_;
  std::vector<std::uint8_t> ports_;
  std::uint64_t id_ = 0;
  std::atomic<bool> holdOut_{false};
  std::mutex mutex_;
  std::condition_variable received_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> out_;
  std::map<std::uint8_t, std::size_t> outTransfers_;
  std::vector<std::uint8_t> echo_;
};

}  // namespace platform::usb::testbed
