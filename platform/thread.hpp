// Threads that are always joined.
//
// A Thread starts its body on a new thread with a name, a stack size and a
// priority hint.  It is never detached and never deletes itself: the owner
// joins it, at the latest in the destructor.  A priority the system refuses
// (raising needs a privilege on Linux) is reported, never fatal: the thread
// runs at normal priority.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// The priority steps of the libraries' threads, lowest to highest.
enum class ThreadPriority {
  kIdle,
  kLowest,
  kBelowNormal,
  kNormal,
  kAboveNormal,
  kHighest,
  kTimeCritical,
};

struct ThreadOptions {
  std::string name;                                   // shown by the system (first 15 bytes)
  std::size_t stackSize = 0;                          // bytes; 0: the system default
  ThreadPriority priority = ThreadPriority::kNormal;  // a hint, see Thread::PriorityApplied
};

class Thread {
 public:
  // No thread.
  Thread() noexcept = default;
  // Joins the thread if one runs (waits for its body to return).
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  Thread(Thread&& other) noexcept;
  // Joins this object's thread first, then takes over the other's.
  Thread& operator=(Thread&& other) noexcept;

  // Starts `body` on a new thread.  False (last error set: kInvalidParameter
  // when a thread is still attached to this object or the body is empty,
  // kNotEnoughMemory when the system has no resources) when no thread was
  // started.  The priority hint is applied by the new thread before the body
  // runs; a refusal only shows in PriorityApplied().  An exception escaping the
  // body ends the thread with a notice; it never reaches the joiner.
  bool Start(ThreadOptions options, std::function<void()> body);

  // Waits for the body to return.  Does nothing when no thread is attached
  // or when called on the thread itself (a thread never joins itself; the
  // object then stays joinable and its owner joins it later).
  void Join() noexcept;

  // Whether a started thread is attached (until Join).
  bool Joinable() const noexcept;

  // Whether the caller is this object's thread.
  bool IsCurrent() const noexcept;

  // After the body has begun: whether the start-time priority hint took
  // effect (always true for kNormal).  Waits until the new thread has tried.
  bool PriorityApplied() const noexcept;

 private:
  struct StartState;
  pthread_t handle_{};
  bool joinable_ = false;
  std::shared_ptr<StartState> state_;
};

// Sets the calling thread's priority.  False with last error kAccessDenied when
// the system refuses (the thread keeps its priority); true otherwise.
bool SetCurrentThreadPriority(ThreadPriority priority) noexcept;

// The calling thread's system id (as shown by the system's tools).
std::uint64_t CurrentThreadId() noexcept;

}  // namespace platform
