// What a record names but cannot hold in shared memory: its buffers, the
// thread that waits for its measurement and the calibration entry points.
// Each process keeps its own shadow of the 20 slots; only the process that
// reserved a slot ever fills its shadow.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "prismol/list/callbacks.hpp"

namespace prismol {

struct SpectrumBuffers {
  std::vector<double> wavelength;
  std::vector<double> counts;
  std::vector<std::uint8_t> saturated;
  std::vector<double> countsDark;     // reference and sample
  std::vector<double> countsRef;      // sample
  std::vector<double> transmittance;  // sample
  std::vector<double> absorbance;     // sample
};

// The parameters a measurement was started with, kept by this process, so
// that its completion works from them whatever the record holds by then.
struct StartedMeasurement {
  std::int32_t specType = 0;
  std::int32_t channel = 0;
  std::uint16_t startPixel = 0;
  std::uint16_t endPixel = 0;
  float intTime = 0.0f;
  std::int32_t average = 0;
  std::uint16_t smooth = 0;
};

// The host thread that waits for the slot's measurement, held as the
// reference the start made, and who may wake it.  Exactly one side ends a
// measurement's wait: it takes the reference, owes the thread its wake-up
// (OwedWakeUps), and the interrupt that pays it releases the reference.
//
// While the measurement starts (from the hand-over until the library's
// answer to the start is known) the thread is recorded but not yet
// promised a wake-up: the host's call may still fail, and a failed call
// must leave its thread's interrupt alone.  A side that ends the wait then
// takes nothing and only leaves its claim; the start decides.  A
// completion that ends the wait during the start still fills its
// spectrum, and the thread must not wake before that: it takes a fill
// ticket (the number of its start) and hands it back once filled;
// whichever of the start and the filled completion comes last pays.
//
// The slot's states and what moves them (State names them; "-" leaves the
// state and takes nothing).  The sides: the start (BeginStart, then
// Started or StartFailed), a completion (TakeToFill, then Filled with its
// ticket), a stop or a removal (Take), the thread measuring again
// (Abandon) and the end of the bridge (Take, as a removal).
//
//   state               | Started / StartFailed | Take (stop, removal)  | TakeToFill (completion)
//   --------------------+-----------------------+-----------------------+------------------------
//   Idle                | (no start runs)       | - nobody              | - nobody
//   Starting            | Waiting / Idle, back  | StartingEnded, start  | StartingEndedFilling,
//                       |                       |                       | start, ticket
//   StartingEnded       | Idle, wake-up owed by | - start               | - start
//                       | the start / Idle, back|                       |
//   StartingEndedFilling| StartedFilling /      | - start               | - start
//                       | Idle, back            |                       |
//   StartedFilling      | (start answered)      | - nobody              | - nobody
//   Waiting             | (start answered)      | Idle, wake-up owed    | Idle, wake-up owed
//   Abandoned           | (start answered)      | Idle, abandoned       | Idle, abandoned
//   AbandonedFilling    | (start answered)      | Idle, abandoned       | Idle, abandoned
//
//   state               | Filled (its ticket)   | Abandon (its thread)
//   --------------------+-----------------------+------------------------
//   StartingEndedFilling| StartingEnded         | - (the start decides)
//   StartedFilling      | Idle, wake-up owed by | AbandonedFilling,
//                       | the completion        | reference back
//   Waiting             | -                     | Abandoned, reference back
//   AbandonedFilling    | Idle                  | -
//   any other           | -                     | -
//
// BeginStart moves any state to Starting (a new ticket); a ticket of an
// earlier start is handed back for nothing.  A completion comes as a
// message of the communication's window, and the start puts its mark among
// those messages before it sends the measurement (AwaitMark, then Marked
// once the window reaches the mark, or at once when no mark could be put):
// until then a completion is one of an earlier start, whatever the state,
// and TakeToFill takes nothing and moves nothing.  "wake-up owed": the side
// takes the reference as a wake-up of OwedWakeUps and delivers it after
// the list mutex (the thread is interrupted once); "back": the reference
// is released without an interrupt; "start": the side leaves its claim to
// the start (kToTheStart); "abandoned": the side ends a measurement nobody
// waits for (kAbandoned), waking nobody.  An owed wake-up is then owed,
// being delivered and paid, or cancelled while owed by the thread
// measuring again (OwedWakeUps).
class MeasureThread {
 public:
  enum class State {
    // No measurement runs: there is nothing to take.
    kIdle,
    // The start runs with the thread recorded and nobody ended the wait.
    kStarting,
    // The start runs and a stop or removal ended the wait (or a completion
    // that has filled its spectrum): the start wakes the thread if the
    // measurement starts, else gives the reference back.
    kStartingEnded,
    // The start runs and a completion ended the wait and still fills its
    // spectrum: a start that succeeds leaves the wake-up to that
    // completion, a failed one gives the reference back.
    kStartingEndedFilling,
    // Started, and ended during the start by a completion that still fills
    // its spectrum: that completion wakes the thread once it is filled;
    // nobody else takes anything.
    kStartedFilling,
    // Started: the first side that ends the wait takes the reference and
    // owes the thread its wake-up.
    kWaiting,
    // Started, but its thread no longer waits for it (the thread started a
    // measurement again, and the reference was given back): the first side
    // that ends the wait ends the measurement and wakes nobody.
    kAbandoned,
    // As kAbandoned while the completion that ended it during the start
    // still fills its spectrum.
    kAbandonedFilling,
  };

  enum class Claim {
    kNobody,      // no measurement runs, or a completion still filling wakes the thread
    kWakeUp,      // the claimant owes the thread the wake-up it took
    kToTheStart,  // the start runs: it wakes the thread if it starts
    kAbandoned,   // the measurement runs for nobody: it ends without a wake-up
  };
  // What a side that ends the wait takes: the claim, and with kWakeUp (and
  // only then) the wake-up owed.
  struct Taken {
    Claim claim = Claim::kNobody;
    WakeUp wakeUp = kNoWakeUp;
  };
  // A completion's hold on the wake-up of the start it ended (0: none).
  using FillTicket = std::uint64_t;
  static constexpr FillTicket kNoFill = 0;
  struct TakenToFill {
    Taken taken;
    FillTicket fill = kNoFill;  // with kToTheStart: to hand back by Filled
  };

  // The start records the host thread's reference.
  void BeginStart(void* reference) noexcept {
    std::lock_guard lock(mutex_);
    reference_ = reference;
    state_ = State::kStarting;
    ++start_;
  }
  // The start is about to put its mark among the window's messages: a
  // completion is of an earlier start until Marked with the number given.
  FillTicket AwaitMark() noexcept {
    std::lock_guard lock(mutex_);
    markAwaited_ = true;
    return start_;
  }
  // The window's messages reached the mark of start `start` (or it could
  // not be put): a completion from here on may be that start's.
  void Marked(FillTicket start) noexcept {
    std::lock_guard lock(mutex_);
    if (start == start_) markAwaited_ = false;
  }
  // The start failed: the reference to release without an interrupt.
  void* StartFailed() noexcept {
    std::lock_guard lock(mutex_);
    state_ = State::kIdle;
    markAwaited_ = false;
    return std::exchange(reference_, nullptr);
  }
  // The measurement started: nothing, the reference staying for the side
  // that ends the wait (or for the completion still filling), or the
  // wake-up to pay now when a side ended the wait during the start.
  Taken Started() {
    std::lock_guard lock(mutex_);
    switch (state_) {
      case State::kStartingEnded:
        return TakeLocked();
      case State::kStartingEndedFilling:
        state_ = State::kStartedFilling;
        return {};
      default:
        state_ = State::kWaiting;
        return {};
    }
  }
  // A side that ends the wait claims the thread.
  Taken Take() {
    std::lock_guard lock(mutex_);
    if (state_ == State::kStarting) state_ = State::kStartingEnded;
    return TakeClaimLocked();
  }
  // A completion that fills a spectrum before the thread may wake claims
  // it: as Take, and the first to end a start's wait gets a ticket.
  TakenToFill TakeToFill() {
    std::lock_guard lock(mutex_);
    if (markAwaited_) return {};
    if (state_ != State::kStarting) return {TakeClaimLocked(), kNoFill};
    state_ = State::kStartingEndedFilling;
    return {{Claim::kToTheStart, kNoWakeUp}, start_};
  }
  // The completion holding `fill` has filled its spectrum: the wake-up to
  // pay now when the start has already answered that it started, else
  // nothing (a start still running wakes the thread itself; a failed,
  // abandoned or later start owes this completion nothing).
  Taken Filled(FillTicket fill) {
    std::lock_guard lock(mutex_);
    if (fill == kNoFill || fill != start_) return {};
    switch (state_) {
      case State::kStartingEndedFilling:
        state_ = State::kStartingEnded;
        return {};
      case State::kStartedFilling:
        return TakeLocked();
      case State::kAbandonedFilling:
        state_ = State::kIdle;
        return {};
      default:
        return {};
    }
  }
  // The thread that `same` names no longer waits for this measurement:
  // the reference to release without an interrupt, or null when the slot
  // owes that thread nothing (a start still running decides for itself).
  // A completion still filling then ends the measurement for nobody.
  template <class Same>
  void* Abandon(const Same& same) {
    std::lock_guard lock(mutex_);
    if (state_ != State::kWaiting && state_ != State::kStartedFilling) return nullptr;
    if (!same(reference_)) return nullptr;
    state_ = state_ == State::kWaiting ? State::kAbandoned : State::kAbandonedFilling;
    return std::exchange(reference_, nullptr);
  }
  // Whether a measurement runs (starting, started or abandoned).
  bool Running() const noexcept {
    std::lock_guard lock(mutex_);
    return state_ != State::kIdle;
  }
  State Now() const noexcept {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  // The claim of a side that ends the wait, in every state but kStarting.
  Taken TakeClaimLocked() {
    switch (state_) {
      case State::kIdle:
      case State::kStartedFilling:
        return {};
      case State::kStarting:
      case State::kStartingEnded:
      case State::kStartingEndedFilling:
        return {Claim::kToTheStart, kNoWakeUp};
      case State::kAbandoned:
      case State::kAbandonedFilling:
        state_ = State::kIdle;
        return {Claim::kAbandoned, kNoWakeUp};
      case State::kWaiting:
        break;
    }
    return TakeLocked();
  }
  // The reference becomes a wake-up owed while the record still holds its
  // lock, so that a thread's cancellation finds it in one of the two.
  Taken TakeLocked() {
    state_ = State::kIdle;
    return {Claim::kWakeUp, OwedWakeUps::OfProcess().Owe(std::exchange(reference_, nullptr))};
  }

  mutable std::mutex mutex_;
  State state_ = State::kIdle;
  void* reference_ = nullptr;
  FillTicket start_ = kNoFill;  // counts the starts: the ticket of the latest
  bool markAwaited_ = false;    // the latest start's mark is still ahead in the window's messages
};

struct RecordShadow {
  std::vector<double> wavelengthTable;
  std::vector<double> wavelengthData;
  std::vector<double> scopeData;
  std::vector<std::int32_t> saturatedData;
  SpectrumBuffers dark;
  SpectrumBuffers reference;
  SpectrumBuffers sample;
  SpectrumBuffers intensity;
  MeasureThread measureThread;
  StartedMeasurement started;  // written before measureThread records a start
  // The spectra and raw buffers of the slot are refilled, released and read
  // under it: taken after the list mutex, never before it, and never held
  // across a call into the host.
  std::recursive_mutex dataMutex;
  void* splinePeaksEntry = nullptr;
  void* findWavelengthsEntry = nullptr;
};

}  // namespace prismol
