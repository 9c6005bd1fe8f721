// The reader of a connection's interrupt IN pipe: five buffers of the
// endpoint's packet size, error limit 3; every packet that arrives whole is
// appended to the interrupt queue under one hold of its lock, then the data
// event is set.  After Stop neither is touched again.
#pragma once

#include <atomic>
#include <cstddef>

#include "fennick/byte_queue.hpp"
#include "fennick/reader.hpp"
#include "platform/sync.hpp"

namespace fennick {

class InterruptReader {
 public:
  static constexpr std::size_t kBuffers = 5;
  static constexpr unsigned kErrorLimit = 3;

  InterruptReader(ByteQueue& queue, std::size_t bufferSize, platform::Event* dataEvent)
      : queue_(queue), bufferSize_(bufferSize), dataEvent_(dataEvent) {}
  ~InterruptReader() { Stop(); }
  InterruptReader(const InterruptReader&) = delete;
  InterruptReader& operator=(const InterruptReader&) = delete;

  driver::Pipe& Pipe() noexcept { return pipe_; }

  // Starts the reader on the bound pipe (0, or the driver's failure).
  driver::Status Start();
  // Stops the reader and unbinds the pipe; returns when no transfer is in flight.
  void Stop() noexcept;
  bool Running() const noexcept { return reader_.Running(); }

 private:
  void Deliver(std::span<const std::uint8_t> bytes);

  ByteQueue& queue_;
  std::size_t bufferSize_;
  platform::Event* dataEvent_;
  driver::Pipe pipe_;
  driver::Reader reader_;
  std::atomic<bool> priorityTried_{false};
};

}  // namespace fennick
