// The shared list of 20 spectrometers as one process sees it: the mapped
// block and companion, the list mutex, this process's shadow of the slots,
// the communication objects, and the instance numbers this process handed
// out (the only ones that pass its owner tests).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "prismol/list/communication.hpp"
#include "prismol/list/list_mutex.hpp"
#include "prismol/list/record_shadow.hpp"
#include "prismol/list/shared_memory.hpp"
#include "prismol/log/process_stamp.hpp"

namespace prismol {

inline constexpr int kNoSlot = -1;

class Spectrometer;
class JavaCallbacks;
struct HostSpectrum;

// The measurement operations of a record, provided by the measurement layer
// (set-up, validation and start); without them the list answers -10000.
class MeasurementOperations {
 public:
  virtual ~MeasurementOperations() = default;
  virtual int PrepareMeasure(Spectrometer& record, std::int32_t specType, double startWL,
                             double endWL, float intTime, std::int32_t average, std::int16_t smooth,
                             std::int32_t channel) = 0;
  virtual int Measure(Spectrometer& record, JNIEnv_* env, void* thread) = 0;
  virtual void NewData(Spectrometer& record, std::int32_t code) {
    (void)record;
    (void)code;
  }
  virtual int StopMeasuring(Spectrometer& record) {
    (void)record;
    return kNeutralNumber;
  }
  virtual void InterruptMeasureThread(Spectrometer& record) { (void)record; }
  virtual int SetSpectrum(Spectrometer& record, const HostSpectrum& host, std::int32_t type) {
    (void)record;
    (void)host;
    (void)type;
    return kNeutralNumber;
  }
};

// The calibration library as this process loaded it (addresses mean
// nothing in another process, so they stay out of the shared block).
struct CalibrationEntryPoints {
  void* library = nullptr;
  void* splinePeaks = nullptr;
  void* findWavelengths = nullptr;
};

class SpectrometerList {
 public:
  // Maps the objects of `suffix`; builds the records when the block has no
  // users (usage count 0, after the shares of ended processes are taken
  // back) and counts this load.
  SpectrometerList(const std::string& suffix, CommunicationTable communications);
  ~SpectrometerList();
  SpectrometerList(const SpectrometerList&) = delete;
  SpectrometerList& operator=(const SpectrometerList&) = delete;

  bool Ok() const noexcept { return memory_.Ok(); }
  PrismolBlock& Block() const noexcept { return *memory_.Block(); }
  CompanionBlock& Companion() const noexcept { return *memory_.Companion(); }
  ListMutex& Mutex() noexcept { return mutex_; }
  const CommunicationTable& Communications() const noexcept { return communications_; }
  const ProcessStamp& Self() const noexcept { return self_; }
  RecordShadow& Shadow(int slot) noexcept { return shadow_[static_cast<std::size_t>(slot)]; }
  Spectrometer Record(int slot) noexcept;

  // The usage count once the shares of ended processes are taken back.
  std::int32_t UsageCount();
  // One exit of this process: its share and the count fall by 1; the new
  // count.
  std::int32_t CountExit();

  void SetMeasurementOperations(MeasurementOperations* operations) noexcept {
    measurement_ = operations;
  }
  // Where this process's waiting host threads are interrupted (null: a
  // released wait is only forgotten).
  void SetCallbacks(JavaCallbacks* callbacks) noexcept { callbacks_.store(callbacks); }
  JavaCallbacks* Callbacks() const noexcept { return callbacks_.load(); }
  MeasurementOperations* Measurement() const noexcept { return measurement_; }
  void SetCalibration(const CalibrationEntryPoints& entryPoints) noexcept {
    calibration_ = entryPoints;
  }
  const CalibrationEntryPoints& Calibration() const noexcept { return calibration_; }

  // A new instance number from the shared counter, kept as this process's.
  std::int32_t HandOutInstance();
  bool HandedOutHere(std::int32_t instance) const;

  // Look-ups under the list mutex (kNoSlot with the warning).  The handle
  // look-up matches only entries activated in this process under `type`.
  int FindBySerial(std::string_view serialNumber);
  int FindByHandle(std::int32_t handle, std::int32_t type);

  // List operations of the native methods.
  bool Reserve(std::int32_t instance, std::string_view serialNumber);
  bool UnReserve(std::int32_t instance, std::string_view serialNumber);
  bool Activate(std::int32_t instance, std::string_view serialNumber);
  bool Deactivate(std::int32_t instance, std::string_view serialNumber);
  int PrepareMeasure(std::int32_t instance, std::string_view serialNumber, std::int32_t specType,
                     double startWL, double endWL, float intTime, std::int32_t average,
                     std::int16_t smooth, std::int32_t channel);
  int Measure(std::int32_t instance, std::string_view serialNumber, JNIEnv_* env, void* thread);

  // The slot for a device arriving with `serialNumber` (its old slot, else
  // the first invalid one, else kNoSlot); the caller holds the list mutex.
  int GetNextInvalidSpecNumber(std::string_view serialNumber);

  // Drops reservations and activations whose process has ended (list
  // updates call it holding the list mutex).
  void DropAbandonedClaims();

  // This process's window threads change the list no more: the end of its
  // last instance says so under the list mutex, before it gives up its
  // records and ends the communications.  From then on no comparison of
  // the library's list with this list begins, and one still reading its
  // library enters nothing (it looks under the list mutex, so either it
  // changed the list before the end took the mutex or it changes nothing).
  void EndDeviceUpdates() noexcept { deviceUpdatesEnded_.store(true); }
  bool DeviceUpdatesEnded() const noexcept { return deviceUpdatesEnded_.load(); }

 private:
  // Both run holding the list mutex.
  void DropEndedUsers();
  void CountLoad();

  SharedMemory memory_;
  ListMutex mutex_;
  CommunicationTable communications_;
  ProcessStamp self_;
  std::array<RecordShadow, kSlotCount> shadow_;
  MeasurementOperations* measurement_ = nullptr;
  std::atomic<JavaCallbacks*> callbacks_{nullptr};
  std::atomic<bool> deviceUpdatesEnded_{false};
  CalibrationEntryPoints calibration_;
  mutable std::mutex instancesMutex_;
  std::set<std::int32_t> instances_;
};

// The serial number of a record: at most 10 characters, whatever the bytes.
std::string_view SerialOf(const SpectrometerBlock& record) noexcept;

}  // namespace prismol
