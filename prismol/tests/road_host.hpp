// The host side of a measurement road over a real interface library: the
// device events the bridge sends and the interrupts of the waiting thread,
// with bounded waits for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "prismol/callbacks.hpp"

namespace prismol::testing {

class RoadHost : public JavaCallbacks {
 public:
  // Bound of a wait that only guards against a hang.
  static constexpr std::chrono::seconds kSafety{30};

  void SendEvent(int kind, const std::string& serialNumber) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::to_string(kind) + " " + serialNumber);
    changed_.notify_all();
  }
  void InterruptMeasurement(void*) override {
    std::lock_guard lock(mutex_);
    ++interrupts_;
    changed_.notify_all();
  }
  bool WaitInterrupts(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kSafety, [&] { return interrupts_ >= count; });
  }
  // "<kind> <serial number>", kind 1 added, 2 removed.
  bool WaitEvent(const std::string& event) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kSafety, [&] {
      for (const std::string& e : events_)
        if (e == event) return true;
      return false;
    });
  }
  int Interrupts() {
    std::lock_guard lock(mutex_);
    return interrupts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  int interrupts_ = 0;
};

}  // namespace prismol::testing
