// A host for the bridge's tests and benchmarks that wait for measurements:
// the interrupts of the waiting thread are counted, with a bounded wait for
// a count; the device events reach nobody (a derived host may record
// them).  Needs nothing of the test framework.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "prismol/list/callbacks.hpp"

namespace prismol::testing {

class InterruptCountingHost : public JavaCallbacks {
 public:
  // Bound of a wait that only guards against a hang.
  static constexpr std::chrono::seconds kSafety{30};

  void SendEvent(int, const std::string&) override {}
  void InterruptMeasurement(void*) override {
    std::lock_guard lock(interruptMutex_);
    ++interrupts_;
    interrupted_.notify_all();
  }
  // Waits at most kSafety until `count` interrupts came.
  bool WaitInterrupts(int count) {
    std::unique_lock lock(interruptMutex_);
    return interrupted_.wait_for(lock, kSafety, [&] { return interrupts_ >= count; });
  }
  int Interrupts() {
    std::lock_guard lock(interruptMutex_);
    return interrupts_;
  }

 private:
  std::mutex interruptMutex_;
  std::condition_variable interrupted_;
  int interrupts_ = 0;
};

}  // namespace prismol::testing
