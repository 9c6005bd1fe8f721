// ReceiveThread: reads one open serial port, cuts the bytes into messages
// and fills the port's receive queues.
//
// HX2040 form: each read takes what is there (the parser never depends on
// block boundaries).  HX110 form: reads are blocks that end at 2048 bytes or
// after the read interval without a byte, and a block that is a lone 0x0A
// is ignored.
//
// A vanished peer (the device's side of the line gone) is written as one
// error line; the thread then only waits to be terminated, the link counts
// as lost, and in the HX2040 form the engine's error event is set once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/serial/serial_port.hpp"
#include "platform/sync.hpp"
#include "platform/thread.hpp"
#include "spectrometer/link/form.hpp"
#include "spectrometer/link/receive_queues.hpp"
#include "spectrometer/link/serial_parser.hpp"

namespace spectrometer::link {

template <class Form>
class ReceiveThread {
 public:
  // The engine's events; the HX110 form has none at the start (the receive
  // event comes with each send).
  struct Events {
    platform::Event* receive = nullptr;
    platform::Event* unsolicited = nullptr;
    platform::Event* error = nullptr;
  };

  // Sets `ready` once it runs and has purged the port.
  ReceiveThread(std::shared_ptr<platform::serial::SerialPort> port, platform::Event& ready,
                Events events);
  // Terminates and joins the thread; the queues go with it.
  ~ReceiveThread();
  ReceiveThread(const ReceiveThread&) = delete;
  ReceiveThread& operator=(const ReceiveThread&) = delete;

  // Starts the thread; false when it could not be started.
  bool Start();

  // Sets the terminate flag and wakes the pending read.
  void Terminate() noexcept;
  void Join() noexcept;

  ReceiveQueues<Form>& Queues() noexcept { return queues_; }

  // Whether the peer has vanished.
  bool PeerVanished() const noexcept { return vanished_.load(); }
  // What the parser has counted lost so far.
  LossCount Losses() const noexcept { return parser_.Losses(); }
  // When the last bytes came of a frame the parser holds begun and not
  // ended that may be unsolicited (monotonic ms; 0: none).
  std::uint64_t UnfinishedFrameSince() const noexcept { return unfinishedSince_.load(); }

 private:
  void Execute();
  void ProcessData(std::span<const std::uint8_t> block);
  void PeerGone(std::uint32_t error);

  std::shared_ptr<platform::serial::SerialPort> port_;
  platform::Event& ready_;
  platform::Event* error_;
  ReceiveQueues<Form> queues_;
  SerialParser<Form> parser_;
  std::vector<std::uint8_t> buffer_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> vanished_{false};
  std::atomic<std::uint64_t> unfinishedSince_{0};
  platform::Event stop_{platform::EventReset::kManual};
  platform::Thread thread_;
};

extern template class ReceiveThread<Hx2040Form>;
extern template class ReceiveThread<Hx110Form>;

}  // namespace spectrometer::link
