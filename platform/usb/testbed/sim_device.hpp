// A device on the simulated bus for tests: plugs a layout through the bus's
// C interface, records what the host sends, answers control requests and can
// refuse each request, hold OUT transfers pending, stall and be unplugged.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/usb/sim_model.hpp"
#include "platform/usb/testbed/descriptor_builder.hpp"

namespace platform::usb::testbed {

class SimDevice : public SimModel {
 public:
  // Vendor requests the device answers: IN kEchoRequest returns the bytes of
  // the last OUT kEchoRequest (or, before one, wValue's low byte repeated).
  static constexpr std::uint8_t kEchoRequest = 0x01;

  SimDevice(DeviceLayout layout, std::uint8_t bus, std::vector<std::uint8_t> ports);
  ~SimDevice() override;  // unplugs

  bool Plug() {
    return Plugged() || SimModel::Plug(bus_, ports_);
  }  // false when the place is taken
  std::string Path() const;

  // IN data as packets of wMaxPacketSize (QueueIn), or one packet exactly
  // (QueuePacket): SimModel's.

  // Everything the host wrote to an OUT endpoint.
  std::vector<std::uint8_t> Received(std::uint8_t endpoint);
  // How many OUT transfers arrived (accepted or held) on the endpoint.
  std::size_t OutTransfers(std::uint8_t endpoint);

  // While held, OUT transfers stay pending (their data is not recorded) until
  // platform_usb_sim_complete_pending or the host cancels them.
  void HoldOut(bool held) { holdOut_ = held; }
  // The device vanishes as it takes the next OUT transfer (after recording
  // its data, or holding it), as a device that resets on a command does.
  void UnplugOnOut(bool unplug) { unplugOnOut_ = unplug; }

  // Statuses to refuse requests with (0 accepts).
  std::atomic<std::uint32_t> refuseConfiguration{0};
  std::atomic<std::uint32_t> refuseClaim{0};
  std::atomic<std::uint32_t> refuseAltSetting{0};
  std::atomic<std::uint32_t> refuseReset{0};
  std::atomic<std::uint32_t> refuseControl{0};
  std::atomic<int> resets{0};

 protected:
  std::uint32_t OnConfiguration(int value) override;
  std::uint32_t OnClaim(std::uint8_t number) override;
  std::uint32_t OnAltSetting(std::uint8_t number, std::uint8_t alternate) override;
  std::uint32_t OnReset() override;
  std::uint32_t OnControl(const platform_usb_sim_setup& setup, std::uint8_t* data,
                          std::size_t& count) override;
  std::uint32_t OnOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) override;

 private:
  std::uint8_t bus_;
  std::vector<std::uint8_t> ports_;
  std::atomic<bool> holdOut_{false};
  std::atomic<bool> unplugOnOut_{false};
  std::mutex mutex_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> out_;
  std::map<std::uint8_t, std::size_t> outTransfers_;
  std::vector<std::uint8_t> echo_;
};

}  // namespace platform::usb::testbed
