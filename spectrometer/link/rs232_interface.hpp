// RS232NetworkInterface: one COM port of the serial transport, in both
// forms.  OpenPort opens the port exclusively at 115200 baud 8N1 (HX110
// form: RTS/CTS flow control) and starts its ReceiveThread; sends frame the
// message (serial_frame.hpp) and write it with the write loop.
//
// The write loop makes at most one attempt per frame byte; each attempt is
// bounded by 1 ms per byte still to write plus 100 ms (timing-table
// entries).  An attempt that writes nothing by its deadline ends the send,
// so a peer that stops reading cannot hold the caller; attempts that make
// progress go on, so a peer that pauses is still served.
//
// IsLinkAlive is true unless the receive thread has seen the peer vanish.
// GetPortNumber is the whole COM number.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/serial/serial_port.hpp"
#include "platform/sync.hpp"
#include "spectrometer/link/form.hpp"
#include "spectrometer/link/network.hpp"
#include "spectrometer/link/serial_receive_thread.hpp"

namespace spectrometer::link {

inline constexpr std::uint32_t kSerialBaudRate = 115200;

// What the ports of both forms share.
template <class Form>
class Rs232PortCore : public PhysInterface<Form> {
 public:
  explicit Rs232PortCore(std::string portName);
  ~Rs232PortCore() override;

  void ClosePort() override;
  bool IsLinkAlive() override;
  bool HasReceivedMsg() override;
  std::unique_ptr<RecMessageBuf> GetReceivedMsg() override;
  int GetPortNumber() override;
  LossCount LinkLosses() override {
    const auto thread = CurrentThread();
    return thread ? thread->Losses() : LossCount{};
  }
  std::uint64_t UnfinishedFrameSince() override {
    const auto thread = CurrentThread();
    return thread ? thread->UnfinishedFrameSince() : 0;
  }

 protected:
  // OpenPort's steps with the form's events.
  std::uint32_t Open(typename ReceiveThread<Form>::Events events);
  // Frames and writes the message; releases its storage in every case.
  bool DatalinkTransmit(Message* message, std::uint8_t frameType);
  // Purges both directions; 0, or 6 on a closed port, or the error.
  int Purge();
  // The running receive thread (null when closed).
  std::shared_ptr<ReceiveThread<Form>> CurrentThread() const;

 private:
  // ClosePort with lifecycle_ held.
  void CloseLocked();
  bool WriteFrame(platform::serial::SerialPort& port, std::span<const std::uint8_t> frame);

  std::mutex lifecycle_;      // OpenPort against ClosePort
  mutable std::mutex state_;  // port_ and thread_, read by sends and queue operations
  std::shared_ptr<platform::serial::SerialPort> port_;
  std::shared_ptr<ReceiveThread<Form>> thread_;
  bool open_ = false;  // under lifecycle_
  std::atomic<std::uint8_t> sequence_{0};
  std::atomic<int> portNumber_{0};
  platform::Event ready_{platform::EventReset::kAuto};
};

template <class Form>
class RS232NetworkInterface;

template <>
class RS232NetworkInterface<Hx2040Form> final : public Rs232PortCore<Hx2040Form> {
 public:
  using Rs232PortCore::Rs232PortCore;
  ~RS232NetworkInterface() override = default;

  // The error event is set once when the peer vanishes.
  std::uint32_t OpenPort(platform::Event* receive, platform::Event* unsolicited,
                         platform::Event* error) override;
  std::unique_ptr<RecMessageBuf> GetUnsolMsg() override;
  bool HasUnsolMsg() override;
  bool SendMsg(Message* message) override;
  bool SendAckMsg(Message* message) override;
  int ResetPort() override;
};

template <>
class RS232NetworkInterface<Hx110Form> final : public Rs232PortCore<Hx110Form> {
 public:
  using Rs232PortCore::Rs232PortCore;
  ~RS232NetworkInterface() override = default;

  std::uint32_t OpenPort() override;
  bool SendMsg(platform::Event* receiveEvent, Message* message) override;
};

extern template class Rs232PortCore<Hx2040Form>;
extern template class Rs232PortCore<Hx110Form>;

}  // namespace spectrometer::link
