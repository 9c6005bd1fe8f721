// A model of the maker's instrument on the simulated USB bus
// (platform/usb/sim_bus.h): interface 0 with bulk IN 0x84, bulk OUT 0x03
// and interrupt IN 0x82.
//
//   - bulk echo: every OUT transfer on 0x03 comes back on 0x84 in packets
//     (followed by a zero-length packet when asked for);
//   - interrupt events: 4-byte packets carrying a running sequence number
//     (little-endian), one at a time or in bursts;
//   - vendor OUT requests are recorded; vendor IN requests are answered
//     with VendorPattern bytes, at most vendorInLimit of them;
//   - standard GET_CONFIGURATION answers the active configuration (0 until
//     one is set, again 0 after a reset);
//   - scripted faults: extra descriptors (long, duplicate or malformed ones),
//     missing endpoints, refused configurations, no bulk answer, stalls,
//     interrupt transfer errors, unplug, a reset that re-enumerates.
//
// It plugs into the simulated bus, or attaches to another harness that
// emulates the device (platform/usb/sim_model.hpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/usb/sim_model.hpp"
#include "simulators/device_frame/bounded_log.hpp"

namespace simulators::instrument {

inline constexpr std::uint8_t kBulkIn = 0x84;
inline constexpr std::uint8_t kBulkOut = 0x03;
inline constexpr std::uint8_t kInterruptIn = 0x82;
inline constexpr std::uint16_t kVendorId = 0x1209;  // the default instrument ids
inline constexpr std::uint16_t kProductId = 0x0004;
inline constexpr std::size_t kEventSize = 4;

struct InstrumentLayout {
  bool highSpeed = false;          // 512/512/64 instead of 64/64/8
  std::uint16_t bulkInPacket = 0;  // 0: by speed
  std::uint16_t bulkOutPacket = 0;
  std::uint16_t interruptPacket = 0;
  std::vector<std::uint8_t> omitEndpoints{};  // endpoints left out of the configuration
  // Vendor-class descriptors before the endpoints, to make the configuration long.
  std::size_t fillerBytes = 0;
  // Raw bytes appended after the endpoints (duplicates, malformed descriptors).
  std::vector<std::uint8_t> trailing{};
};

// The byte at `position` of a vendor IN answer.
constexpr std::uint8_t VendorPattern(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                     std::size_t position) {
  return static_cast<std::uint8_t>(request + 3 * (value & 0xFF) + 5 * (value >> 8) +
                                   7 * (index & 0xFF) + 11 * (index >> 8) + position);
}

// A 7-byte endpoint descriptor.
std::vector<std::uint8_t> EndpointDescriptor(std::uint8_t address, std::uint8_t attributes,
                                             std::uint16_t maxPacket);

class InstrumentModel : public platform::usb::SimModel {
 public:
  struct VendorRequest {
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::vector<std::uint8_t> data;
  };

  explicit InstrumentModel(InstrumentLayout layout = {});
  ~InstrumentModel() override;  // unplugs

  // Plugs into the simulated bus at `bus`, root port `port`; false when the
  // place is taken.
  bool Plug(std::uint8_t bus, std::uint8_t port);

  // Interrupt events: `count` packets with the next sequence numbers.
  std::uint32_t EmitEvents(std::size_t count);
  // Ends the oldest pending interrupt IN transfer with `status`.
  std::uint32_t FailInterrupt(std::uint32_t status);
  std::uint32_t Stall(std::uint8_t endpoint, bool stalled);
  // Interrupt IN transfers waiting at the model.
  std::size_t PendingInterrupt() const;
  // Bytes to queue on bulk IN directly.
  std::uint32_t QueueBulkIn(std::span<const std::uint8_t> bytes);

  // Sizes of the OUT transfers on 0x03 and the vendor OUT requests, in
  // order: the last device_frame::kLogCapacity of each since ClearLog.
  std::vector<std::size_t> OutTransfers();
  std::vector<VendorRequest> VendorOuts();
  void ClearLog();
  int Resets() const { return resets_.load(); }

  std::atomic<bool> echo{true};  // false: no bulk answer
  std::atomic<bool> zeroLengthAfterEcho{false};
  std::atomic<int> refuseConfigurations{0};  // the next n configurations are refused
  std::atomic<std::size_t> vendorInLimit{0xFFFF};
  // A port reset makes the device leave the bus and come back in the same
  // place as a new device (the host's handles to the old one fail).
  std::atomic<bool> reenumerateOnReset{false};
  // Every bulk OUT transfer is also answered with one interrupt event.
  std::atomic<bool> eventAfterOut{false};

 protected:
  std::uint32_t OnConfiguration(int value) override;
  std::uint32_t OnReset() override;
  std::uint32_t OnControl(const platform_usb_sim_setup& setup, std::uint8_t* data,
                          std::size_t& count) override;
  std::uint32_t OnOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) override;

 private:
  std::uint8_t bus_ = 0;
  std::uint8_t port_ = 0;
  std::atomic<int> activeConfiguration_{0};
  std::atomic<int> resets_{0};
  std::atomic<std::uint32_t> sequence_{0};
  std::mutex mutex_;
  simulators::device_frame::BoundedLog<std::size_t> outTransfers_;
  simulators::device_frame::BoundedLog<VendorRequest> vendorOuts_;
};

}  // namespace simulators::instrument
