// The deferred-action worker of one device: the measurement side hands it
// actions that must not run on the device thread (the second scan of the
// saturation correction, restarting a run after a failed scan), and the
// worker runs them one after another on a thread of its own, through the
// device's sink.  The device owns it; Stop joins the thread after the
// action in progress, dropping actions still queued.  Posting never waits
// for the worker, so it may happen under any lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/sync.hpp"
#include "platform/thread.hpp"
#include "spectrometer/hx2040/engine/scan_sink.hpp"

namespace spectrometer::hx2040 {

class InternalMessageHandler {
 public:
  using Action = std::function<void(DeferredMode mode, std::uint32_t value)>;

  explicit InternalMessageHandler(Action action);
  ~InternalMessageHandler();  // Stop
  InternalMessageHandler(const InternalMessageHandler&) = delete;
  InternalMessageHandler& operator=(const InternalMessageHandler&) = delete;

  // Queues an action (the worker starts with the first); false once
  // stopped or when no thread could be started.
  bool Post(DeferredMode mode, std::uint32_t value);

  // Ends the worker and joins it; never call it from an action or with a
  // lock the action takes.
  void Stop() noexcept;

  // Whether the calling thread is the worker.
  bool IsWorker() const noexcept { return thread_.IsCurrent(); }

 private:
  struct Item {
    DeferredMode mode;
    std::uint32_t value;
  };
  void Run();

  const Action action_;
  std::mutex lock_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  bool started_ = false;
  platform::Event wake_{platform::EventReset::kAuto};
  platform::Thread thread_;
};

}  // namespace spectrometer::hx2040
