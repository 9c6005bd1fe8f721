// What a record names but cannot hold in shared memory: its buffers, the
// global reference of the waiting thread and the calibration entry points.
// Each process keeps its own shadow of the 20 slots; only the process that
// reserved a slot ever fills its shadow.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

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

// The reference of the host thread that waits for the slot's measurement,
// and who interrupts it.  Exactly one side takes a recorded reference: it
// interrupts the thread and releases the reference (or, the start itself
// when it failed, only releases it).
//
// While the measurement starts (from the hand-over until the library's
// answer to the start is known) the thread is recorded but not yet
// promised a wake-up: the host's call may still fail, and a failed call
// must leave its thread's interrupt alone.  A side that ends the wait
// then (a removal, a completion, a release of the record) takes nothing
// and only leaves its claim; the start then decides: a measurement that
// started wakes its thread at once, one that did not gives the reference
// back without an interrupt.
class WaitingThread {
 public:
  // The start records the host thread's reference.
  void BeginStart(void* reference) noexcept {
    std::lock_guard lock(mutex_);
    reference_ = reference;
    starting_ = true;
    claimed_ = false;
  }
  // The start failed: the reference to release without an interrupt.
  void* StartFailed() noexcept {
    std::lock_guard lock(mutex_);
    starting_ = false;
    claimed_ = false;
    return std::exchange(reference_, nullptr);
  }
  // The measurement started: null, the reference staying for the side
  // that ends the wait, or the reference to interrupt now when a side
  // claimed it during the start.
  void* Started() noexcept {
    std::lock_guard lock(mutex_);
    starting_ = false;
    if (!std::exchange(claimed_, false)) return nullptr;
    return std::exchange(reference_, nullptr);
  }

  enum class Claim {
    kNobody,     // no thread waits
    kTaken,      // the reference is the claimant's to interrupt and release
    kToTheStart  // the start runs: it wakes the thread if it starts
  };
  // A side that ends the wait claims the thread; `taken` receives the
  // reference with kTaken, null otherwise.
  Claim Take(void*& taken) noexcept {
    std::lock_guard lock(mutex_);
    taken = nullptr;
    if (reference_ == nullptr) return Claim::kNobody;
    if (starting_) {
      claimed_ = true;
      return Claim::kToTheStart;
    }
    taken = std::exchange(reference_, nullptr);
    return Claim::kTaken;
  }
  // The same where only a reference to interrupt matters.
  void* Take() noexcept {
    void* taken;
    Take(taken);
    return taken;
  }
  // Whether a host thread is recorded (starting or started).
  bool Waiting() const noexcept {
    std::lock_guard lock(mutex_);
    return reference_ != nullptr;
  }

 private:
  mutable std::mutex mutex_;
  void* reference_ = nullptr;
  bool starting_ = false;
  bool claimed_ = false;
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
  // The JNI global reference of the waiting host thread.
  WaitingThread measureThread;
  StartedMeasurement started;  // written before measureThread is set
  // The spectra and raw buffers of the slot are refilled, released and read
  // under it: taken after the list mutex, never before it, and never held
  // across a call into the host.
  std::recursive_mutex dataMutex;
  void* splinePeaksEntry = nullptr;
  void* findWavelengthsEntry = nullptr;
};

}  // namespace prismol
