// Calls from the bridge into the host: device arrival and removal, and the
// interruption of the host thread that waits for a measurement (the
// wake-ups owed to host threads).
//
// No call into the virtual machine that can run Java code may run while
// the bridge holds a lock of its own, the entry mutex of the native methods
// aside (prismol/README.md lists the locks).  A host handler that calls a
// native method would otherwise wait for that lock, across processes for
// "SpektrometerListMutex": list updates collect their callbacks while they
// hold the mutex, and DeliverAfterRelease makes the calls once it is free;
// an owed wake-up is marked as being delivered under the mutex of
// OwedWakeUps and delivered after releasing it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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
  // The same, running `interrupted` once the interrupt has returned (or
  // could not be made), before the reference is released: until then the
  // reference still names its thread.
  virtual void InterruptThen(void* threadReference, const std::function<void()>& interrupted) {
    InterruptMeasurement(threadReference);
    interrupted();
  }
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
  // Whether such a reference names the thread object `thread`.
  virtual bool SameThread(JNIEnv_* env, void* threadReference, void* thread) {
    (void)env;
    return threadReference == thread;
  }
  // Whether the host left a Java exception pending on a host thread, so
  // that no further callback of this delivery may run.
  virtual bool StopDelivery() { return false; }
};

// A wake-up this process owes a host thread: its number among the owed
// wake-ups.
using WakeUp = std::uint64_t;
inline constexpr WakeUp kNoWakeUp = 0;

// The wake-ups this process owes host threads: each reference that a side
// took to end a measurement's wait, from the take until its interrupt is
// delivered (after the list mutex, possibly after a shutter's wait).  A
// wake-up is owed, then being delivered (from the moment its interrupt is
// begun until it has returned), then paid; or it is cancelled while still
// owed.  A host thread that starts a measurement again has stopped waiting
// for its earlier ones: Cancel takes back those still owed, and nothing
// interrupts the thread for them; one already being delivered can no
// longer be taken back, and AwaitDeliveries lets the thread wait a while
// for it.
//
// The mutex is never held while host code runs: the interrupt (the host's
// interrupt(), which may call native methods, cancel or deliver wake-ups)
// runs after it is released.
class OwedWakeUps {
 public:
  static OwedWakeUps& OfProcess();

  // Owes the thread of `threadReference` a wake-up (null: none).
  WakeUp Owe(void* threadReference);
  // Interrupts the thread of `wakeUp` and so releases its reference,
  // unless the wake-up was cancelled or is already being delivered;
  // without callbacks it is only forgotten.
  void Deliver(WakeUp wakeUp, JavaCallbacks* callbacks);
  // Cancels every wake-up still owed to a thread that `same` names; their
  // references, to be released without an interrupt.  Wake-ups being
  // delivered stay.
  std::vector<void*> Cancel(const std::function<bool(void*)>& same);
  // Waits at most `bound` until no other thread is delivering a wake-up to
  // a thread that `same` names (one this thread delivers is not waited
  // for); whether none is.  Only for a thread that holds no lock of the
  // bridge, the entry mutex included, and is not a window thread, which the
  // end of the bridge waits for.  The delivered host code may still need
  // something the waiting thread holds (a host monitor): the bound ends
  // such a wait.
  bool AwaitDeliveries(const std::function<bool(void*)>& same,
                       std::chrono::milliseconds bound = std::chrono::milliseconds{1000});

 private:
  struct Owed {
    void* threadReference;
    bool delivering = false;
    std::thread::id deliverer{};  // with `delivering`
  };

  std::mutex mutex_;  // never held while host code runs
  std::condition_variable paid_;
  std::map<WakeUp, Owed> owed_;
  WakeUp last_ = kNoWakeUp;
};

class PendingCallbacks {
 public:
  void AddEvent(int kind, std::string serialNumber);
  void AddInterrupt(WakeUp wakeUp);
  bool Empty() const noexcept { return calls_.empty(); }

  // Makes the collected calls in order and forgets them; stops early when
  // the callbacks ask for it.
  void Deliver(JavaCallbacks& callbacks);

 private:
  struct Call {
    int kind;  // an event kind, or 0 for an interrupt
    std::string serialNumber;
    WakeUp wakeUp;
  };
  std::vector<Call> calls_;
};

// Claims the list mutex, lets `update` work on the list and collect its
// callbacks, releases the mutex and then delivers them.  False (nothing
// run) when the mutex could not be had.
bool DeliverAfterRelease(ListMutex& mutex, const std::function<void(PendingCallbacks&)>& update,
                         JavaCallbacks& callbacks);

}  // namespace prismol
