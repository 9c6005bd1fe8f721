// The receive thread of the HX110 form's USB port is UsbReceiveThread
// (usb_receive_thread.hpp) with the HX110 library's reads (one read is one
// message, no frame); the port starts it through the factory that the
// library installs.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sync.hpp"
#include "platform/usb/backend.hpp"
#include "spectrometer/link/form.hpp"
#include "spectrometer/link/receive_queues.hpp"

namespace spectrometer::link {

class Hx110UsbReceiver {
 public:
  // Terminates and joins the thread; the queue goes with it.
  virtual ~Hx110UsbReceiver() = default;
  // Starts the thread; it sets the ready event with its first read (as the
  // HX2040 form's receive thread does); false when it could not start.
  virtual bool Start() = 0;
  virtual void Terminate() noexcept = 0;
  virtual void Join() noexcept = 0;
  virtual ReceiveQueues<Hx110Form>& Queues() noexcept = 0;
  virtual bool Alive() const noexcept = 0;
  // 997 while the first read is pending, else its failure.
  virtual std::uint32_t LastReadError() const noexcept = 0;
};

struct Hx110UsbReceiverSetup {
  std::shared_ptr<platform::usb::DeviceHandle> device;
  std::uint8_t inEndpoint = 0;
  platform::Event* ready = nullptr;
};

using Hx110UsbReceiverFactory =
    std::unique_ptr<Hx110UsbReceiver> (*)(const Hx110UsbReceiverSetup& setup);

// Installs the factory (null removes it).  Without one, OpenPort fails with 50.
void SetHx110UsbReceiverFactory(Hx110UsbReceiverFactory factory) noexcept;

}  // namespace spectrometer::link
