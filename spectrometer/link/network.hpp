// Network and PhysInterface: the base classes of a transport and of one of
// its ports.
//
// A Network finds the ports of one kind of transport and creates one
// PhysInterface per port; a PhysInterface opens and closes its port, frames
// and sends messages and hands over what its receive thread collected.
// The device engine talks to its port only through these operations.
//
// The HX2040 form's port offers OpenPort with the engine's three events,
// the unsolicited queue, two send operations (frame types 0x20 and 0x21) and
// ResetPort; the HX110 form's port opens without events and takes the
// receive event with each send.  The slots common to both are declared once
// in PhysInterface; the form's own in PortSlots<Form>.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "spectrometer/link/form.hpp"
#include "spectrometer/link/message.hpp"

namespace platform {
class Event;
}

namespace spectrometer::link {

// A window as the platform's window service names it (0: none).
using WindowHandle = std::uintptr_t;

template <class Form>
class PortSlots;

template <>
class PortSlots<Hx2040Form> {
 public:
  virtual ~PortSlots() = default;

  // Opens the port and starts its receive thread, which sets `receive` when
  // a response is queued and `unsolicited` when unsolicited data is queued
  // (manual-reset events of the engine); a USB receive thread sets `error`
  // (auto-reset) when the link fails.  0 when the port is open and its
  // receive thread runs and has reported ready, else a Win32 error number
  // (183 already open, 1460 receive thread not ready, ...).  The events
  // must outlive the port's open state (until ClosePort or destruction).
  virtual std::uint32_t OpenPort(platform::Event* receive, platform::Event* unsolicited,
                                 platform::Event* error) = 0;

  // Takes the oldest message of the unsolicited queue (null when there is
  // none or no receive thread runs); writes "<transport>: GetUnsolMsg" (512).
  virtual std::unique_ptr<RecMessageBuf> GetUnsolMsg() = 0;

  // Whether the unsolicited queue holds a message, writing no line: the
  // engine's own look at the port, which must not log an empty take.  A
  // port that cannot tell answers true (take to see).
  virtual bool HasUnsolMsg() { return true; }

  // Frames the message with frame type 0x20 (SendMsg) or 0x21 (SendAckMsg)
  // and writes it; true when every byte was written.  Both release the
  // message's storage once before they return, whatever the outcome; a null
  // message gives false.
  virtual bool SendMsg(Message* message) = 0;
  virtual bool SendAckMsg(Message* message) = 0;

  // Discards what is pending on the link (serial: purge both buffers; USB:
  // reset or abort the outgoing pipe); 0 or a Win32 error number.
  virtual int ResetPort() = 0;
};

template <>
class PortSlots<Hx110Form> {
 public:
  virtual ~PortSlots() = default;

  // Opens the port and starts its receive thread; 0 or a Win32 error number.
  virtual std::uint32_t OpenPort() = 0;

  // Stores `receiveEvent` in the receive thread as the event that the next
  // complete message sets, then frames and writes the message; true when
  // every byte was written.  Releases the message's storage once whatever
  // the outcome; false on a closed port (no receive thread takes the event).
  // The event must outlive the port's open state.
  virtual bool SendMsg(platform::Event* receiveEvent, Message* message) = 0;
};

template <class Form>
class PhysInterface : public PortSlots<Form> {
 public:
  explicit PhysInterface(std::string portName) : portName_(std::move(portName)) {}
  // Each transport's destructor closes an open port first (as ClosePort)
  // and releases every handle it owns.
  ~PhysInterface() override = default;
  PhysInterface(const PhysInterface&) = delete;
  PhysInterface& operator=(const PhysInterface&) = delete;

  // A copy of the port name: the network's list entry when the port was
  // created ("\\.\COM<n>" or the USB device path).
  std::string GetPortName() const { return portName_; }

  // Stops the receive thread and closes the port; harmless on a closed port
  // and when repeated.
  virtual void ClosePort() = 0;

  // Whether the link still works (serial: always true; USB: a receive thread
  // exists and has not seen the link fail).
  virtual bool IsLinkAlive() = 0;

  // The queue test: whether the response queue's first message holds at
  // least one byte.
  virtual bool HasReceivedMsg() = 0;

  // Takes the oldest message of the response queue (null when there is none
  // or no receive thread runs); writes "<transport>: GetReceivedMsg" (512).
  // The message belongs to the caller.
  virtual std::unique_ptr<RecMessageBuf> GetReceivedMsg() = 0;

  // The serial port number (the last digit of the COM number), 0 for USB.
  virtual int GetPortNumber() = 0;

  // What the receive thread has counted lost so far, whether or not a
  // message carried it yet (nothing without a receive thread).
  virtual LossCount LinkLosses() { return {}; }

  // When the receive thread last saw a frame begun that may be unsolicited,
  // of which no message came and after which no frame began (monotonic ms;
  // 0: none): a serial frame it holds because its DLE ETX has not come (only
  // that or the next frame's start end it), a USB frame a silence cut in
  // its length.  Where nothing follows such a frame, this is all that shows
  // of it.
  virtual std::uint64_t UnfinishedFrameSince() { return 0; }

 private:
  const std::string portName_;
};

template <class Form>
class Network {
 public:
  Network() = default;
  virtual ~Network() = default;
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Empties the name list, finds the ports (port < 1: all; else only that
  // port, for serial transports) and returns how many names the list holds.
  virtual int Enumerate(int port) {
    (void)port;
    names_.clear();
    return 0;
  }

  // A new, closed port object for the name at `index` of the last
  // enumeration, owned by the caller; null when the index is not below the
  // count of the last enumeration.
  virtual std::unique_ptr<PhysInterface<Form>> CreateInterface(unsigned index) {
    (void)index;
    return nullptr;
  }

  // Registers the window for device arrival and removal notifications of
  // this transport.
  virtual bool RegisterNotification(WindowHandle window) {
    (void)window;
    return false;
  }

  // The names found by the last enumeration.
  const std::vector<std::string>& Names() const noexcept { return names_; }

 protected:
  // Whether `index` names an entry of the last enumeration.
  bool HasIndex(unsigned index) const noexcept { return index < names_.size(); }

  std::vector<std::string> names_;
};

}  // namespace spectrometer::link
