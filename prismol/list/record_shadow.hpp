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
// must leave its thread's interrupt alone.  A side that ends the wait
// then takes nothing and only leaves its claim; the start decides: a
// measurement that started wakes its thread at once, one that did not
// gives the reference back without an interrupt.
//
// A completion that ends the wait during the start still fills its
// spectrum after its claim, and the thread must not wake before that
// spectrum is filled: the completion takes a fill ticket (TakeToFill) and
// hands it back when it is done (Filled).  Whichever of the start and the
// filled completion comes last pays the wake-up.
class MeasureThread {
 public:
  enum class State {
    // No measurement runs: there is nothing to take.
    kIdle,
    // The start runs with the thread recorded: a side that ends the wait
    // only leaves its claim (kStartingEnded).
    kStarting,
    // The start runs and a side ended the wait meanwhile: the start wakes
    // the thread if the measurement starts (once a completion that ended
    // it has filled its spectrum), else gives the reference back.
    kStartingEnded,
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
  };

  enum class Claim {
    kNobody,      // no measurement runs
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
    filling_ = false;
  }
  // The start failed: the reference to release without an interrupt.
  void* StartFailed() noexcept {
    std::lock_guard lock(mutex_);
    state_ = State::kIdle;
    filling_ = false;
    return std::exchange(reference_, nullptr);
  }
  // The measurement started: nothing, the reference staying for the side
  // that ends the wait (or for the completion still filling), or the
  // wake-up to pay now when a side ended the wait during the start.
  Taken Started() {
    std::lock_guard lock(mutex_);
    if (state_ != State::kStartingEnded) {
      state_ = State::kWaiting;
      return {};
    }
    if (filling_) {
      state_ = State::kStartedFilling;
      return {};
    }
    return TakeLocked();
  }
  // A side that ends the wait claims the thread.
  Taken Take() {
    std::lock_guard lock(mutex_);
    return TakeClaimLocked();
  }
  // A completion that fills a spectrum before the thread may wake claims
  // it: as Take, and the first to end a start's wait gets a ticket.
  TakenToFill TakeToFill() {
    std::lock_guard lock(mutex_);
    if (state_ != State::kStarting) return {TakeClaimLocked(), kNoFill};
    state_ = State::kStartingEnded;
    filling_ = true;
    return {{Claim::kToTheStart, kNoWakeUp}, start_};
  }
  // The completion holding `fill` has filled its spectrum: the wake-up to
  // pay now when the start has already answered that it started, else
  // nothing (a start still running wakes the thread itself; a failed,
  // abandoned or later start owes this completion nothing).
  Taken Filled(FillTicket fill) {
    std::lock_guard lock(mutex_);
    if (fill == kNoFill || fill != start_ || !filling_) return {};
    filling_ = false;
    switch (state_) {
      case State::kStartedFilling:
        return TakeLocked();
      case State::kAbandoned:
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
    state_ = State::kAbandoned;
    return std::exchange(reference_, nullptr);
  }
  // Whether a measurement runs (starting, started or abandoned).
  bool Running() const noexcept {
    std::lock_guard lock(mutex_);
    return state_ != State::kIdle;
  }

 private:
  Taken TakeClaimLocked() {
    switch (state_) {
      case State::kIdle:
      case State::kStartedFilling:
        return {};
      case State::kStarting:
      case State::kStartingEnded:
        state_ = State::kStartingEnded;
        return {Claim::kToTheStart, kNoWakeUp};
      case State::kAbandoned:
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
  bool filling_ = false;        // that start's wait was ended by a completion still filling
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
