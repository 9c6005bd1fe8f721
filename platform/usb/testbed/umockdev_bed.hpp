// A USB device emulated under umockdev, for testing the libusb backend with
// real libusb code: the device appears in the testbed's sysfs (with its
// descriptors) and as a usbfs node whose ioctls this bed answers, as the
// kernel would: claims, alternate settings, halts, resets, and URBs that are
// submitted, completed, cancelled and reaped.
//
// IN data is handed to the pending IN URB of an endpoint: Deliver completes
// it with the bytes (a short transfer), Partial only fills it (a transfer
// that a time-out or a cancel then ends with those bytes).  OUT data and
// vendor requests are recorded; a vendor IN request is answered with the
// bytes of the last vendor OUT request (request kEchoRequest).
//
// A device model (platform/usb/sim_model.hpp) can stand in for the bed's own
// answers: AddModel presents its descriptors, hands it the configuration,
// claim, alternate-setting and reset requests, every control request but
// GET_DESCRIPTOR, and every OUT URB; its IN data waits in packets per
// endpoint (as on the simulated bus) for the IN URBs submitted.
//
// Works only inside umockdev-wrapper (Available() tells); one bed per
// process at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/sim_model.hpp"
#include "platform/usb/testbed/descriptor_builder.hpp"

namespace platform::usb::testbed {

class UmockdevBed {
 public:
  static constexpr std::uint8_t kEchoRequest = 0x01;

  // Whether the process runs under umockdev-wrapper.
  static bool Available();

  UmockdevBed();
  ~UmockdevBed();
  UmockdevBed(const UmockdevBed&) = delete;
  UmockdevBed& operator=(const UmockdevBed&) = delete;

  // Adds a device at bus `bus`, port chain "<bus>-<ports>" with the layout;
  // false when umockdev refuses.  Sends an "add" uevent.
  bool AddDevice(const DeviceLayout& layout, std::uint8_t bus,
                 const std::vector<std::uint8_t>& ports);
  // Adds a device that `model` answers for (it stays attached until the
  // device is removed or the model unplugs).
  bool AddModel(SimModel& model, std::uint8_t bus, const std::vector<std::uint8_t>& ports);
  // Removes it again (with a "remove" uevent).
  void RemoveDevice();

  // IN data for the endpoint's pending URB (waits, bounded, for one).
  bool Deliver(std::uint8_t endpoint, const std::vector<std::uint8_t>& data,
               std::uint32_t boundMs = 5000);
  bool Partial(std::uint8_t endpoint, const std::vector<std::uint8_t>& data,
               std::uint32_t boundMs = 5000);

  // Everything written to an OUT endpoint.
  std::vector<std::uint8_t> Received(std::uint8_t endpoint);
  // Interfaces currently claimed through the usbfs node.
  std::vector<unsigned> Claimed();
  // URBs submitted and not yet completed on an endpoint.
  std::size_t Pending(std::uint8_t endpoint);
  // The last vendor OUT request's setup (request, value, index) and data.
  struct VendorOut {
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::vector<std::uint8_t> data;
  };
  VendorOut LastVendorOut();

  struct State;  // shared with the ioctl handler

 private:
  bool Fill(std::uint8_t endpoint, const std::vector<std::uint8_t>& data, bool complete,
            std::uint32_t boundMs);
  bool AddRecord(const std::vector<std::uint8_t>& device, const std::vector<std::uint8_t>& config,
                 DeviceId id, std::uint8_t bus, const std::vector<std::uint8_t>& ports);
  std::shared_ptr<State> state_;
  std::string sysfsPath_;
  std::string devicePath_;
};

}  // namespace platform::usb::testbed
