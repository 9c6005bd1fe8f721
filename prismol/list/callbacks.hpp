// Calls from the bridge into the host: device arrival and removal, and the
// interruption of the host thread that waits for a measurement.
//
// No call into the virtual machine may run while "SpektrometerListMutex" is
// held (a host handler that calls a native method would otherwise wait for
// it, across processes): list updates collect their callbacks while they
// hold the mutex, and DeliverAfterRelease makes the calls once it is free.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "prismol/list/list_mutex.hpp"

struct JNIEnv_;

namespace prismol {

// Event kinds of SendEvent.
inline constexpr int kDeviceAdded = 1;
inline constexpr int kDeviceRemoved = 2;

class JavaCallbacks {
 public:
  virtual ~JavaCallbacks() = default;
  // deviceAdded (kind 1) or deviceRemoved (kind 2) with the serial number.
  virtual void SendEvent(int kind, const std::string& serialNumber) = 0;
  // interrupt of the waiting thread; the global reference is released.
  virtual void InterruptMeasurement(void* threadReference) = 0;
  // A reference to the host thread that will wait for a measurement, which
  // InterruptMeasurement or ReleaseThreadReference releases; null when none
  // can be made.  Without a virtual machine the thread object stands for
  // itself.
  virtual void* NewThreadReference(JNIEnv_* env, void* thread) {
    (void)env;
    return thread;
  }
  // Releases such a reference without interrupting the thread.
  virtual void ReleaseThreadReference(void* threadReference) { (void)threadReference; }
  // Whether the host left a Java exception pending on a host thread, so
  // that no further callback of this delivery may run.
  virtual bool StopDelivery() { return false; }
};

class PendingCallbacks {
 public:
  void AddEvent(int kind, std::string serialNumber);
  void AddInterrupt(void* threadReference);
  bool Empty() const noexcept { return calls_.empty(); }

  // Makes the collected calls in order and forgets them; stops early when
  // the callbacks ask for it.
  void Deliver(JavaCallbacks& callbacks);

 private:
  struct Call {
    int kind;  // an event kind, or 0 for an interrupt
    std::string serialNumber;
    void* threadReference;
  };
  std::vector<Call> calls_;
};

// Claims the list mutex, lets `update` work on the list and collect its
// callbacks, releases the mutex and then delivers them.  False (nothing
// run) when the mutex could not be had.
bool DeliverAfterRelease(ListMutex& mutex, const std::function<void(PendingCallbacks&)>& update,
                         JavaCallbacks& callbacks);

}  // namespace prismol
