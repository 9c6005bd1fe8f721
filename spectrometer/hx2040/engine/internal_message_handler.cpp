/*
 * Runs deferred actions one at a time on a worker thread that the first Post starts. Post queues
 * an item under lock_ and sets the auto-reset event. Run drains the whole queue, holding lock_
 * only while taking an item, so Post never waits for a running action. stopping_ is checked before
 * each item.
 */
#include "spectrometer/hx2040/engine/internal_message_handler.hpp"

#include <exception>
#include <string>
#include <utility>

#include "platform/notice.hpp"
#include "spectrometer/link/form.hpp"

namespace spectrometer::hx2040 {

InternalMessageHandler::InternalMessageHandler(Action action) : action_(std::move(action)) {}

InternalMessageHandler::~InternalMessageHandler() { Stop(); }

bool InternalMessageHandler::Post(DeferredMode mode, std::uint32_t value) {
  std::lock_guard lock(lock_);
  if (stopping_) return false;
  // If the thread cannot be started, started_ stays false and the item is not queued; a later Post
  // tries again.
  if (!started_) {
    started_ = thread_.Start({"hx2040-deferred"}, [this] { Run(); });
    if (!started_) return false;
  }
  queue_.push_back({mode, value});
  wake_.Set();
  return true;
}

void InternalMessageHandler::Stop() noexcept {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.Set();
  thread_.Join();
}

void InternalMessageHandler::Run() {
  while (true) {
    wake_.Wait(platform::kInfinite);
    // One Set of the auto-reset event may stand for several posted items, hence this drain loop.
    while (true) {
      Item item{};
      {
        std::lock_guard lock(lock_);
        if (stopping_) return;
        if (queue_.empty()) break;
        item = queue_.front();
        queue_.pop_front();
      }
      // An action's std::exception is reported as a notice and the worker goes on with the next
      // item.
      try {
        action_(item.mode, item.value);
      } catch (const std::exception& e) {
        platform::Notice(link::Hx2040Form::kLibrary, "Error",
                         std::string("Exception: deferred action ") + e.what());
      }
    }
  }
}

}  // namespace spectrometer::hx2040
