/*
 * Starts and ends this process's bridge instances against the shared spectrometer list. Init loads
 * the calibration library and, under the list mutex, either resets every record or only re-binds
 * the calibration entry points. It then starts both communications and lets each started one fill
 * the list. It snapshots the valid records under the mutex and announces them after releasing it,
 * and only then hands out an instance number. Exit releases the instance's spectrometers. Only for
 * the last running instance does it stop device updates, drop this process's activations and
 * possibly reset the list, and it ends the communications outside the mutex.
 */
#include "prismol/lifecycle.hpp"

#include <string>
#include <utility>
#include <vector>

#include "prismol/list/spectrometer.hpp"
#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"

namespace prismol {

namespace {
// Index 0 is USB1 and index 1 is USB2; started[] and ended[] follow this order.
constexpr std::int32_t kTypes[] = {kUsb1Communication, kUsb2Communication};

// Any type other than USB1 gets the USB2 text; Init passes only the two known types.
const char* AnnounceBefore(std::int32_t type) {
  return type == kUsb1Communication ? "init -- deviceAdded USB1 soll verschickt werden"
                                    : "init -- deviceAdded USB2 soll verschickt werden";
}
const char* AnnounceAfter(std::int32_t type) {
  return type == kUsb1Communication ? "init -- deviceAdded USB1 wurde verschickt"
                                    : "init -- deviceAdded USB2 wurde verschickt";
}
}  // namespace

Lifecycle::Lifecycle(SpectrometerList& list, JavaCallbacks& callbacks,
                     std::string calibrationDirectory)
    : list_(list), callbacks_(callbacks), calibrationDirectory_(std::move(calibrationDirectory)) {}

// The caller holds the list mutex. Each slot loses its entry, owner and reserver stamp, then gets
// the current calibration entry points again.
void Lifecycle::ResetRecords() {
  const CalibrationEntryPoints& calibration = list_.Calibration();
  for (int slot = 0; slot < kSlotCount; ++slot) {
    Spectrometer record = list_.Record(slot);
    record.ResetEntry();
    record.Block().ownerHandle = 0;
    list_.Companion().reserver[slot] = ProcessStamp{};
    record.SetEntryPoints(calibration.splinePeaks, calibration.findWavelengths);
  }
}

std::int32_t Lifecycle::Init(JNIEnv_* env) {
  PRISMOL_LOG(AppLog(), LogLevel::kInfo, "init Prismol -- Instanz %d",
              static_cast<int>(list_.UsageCount()));
  // This is read before locking. Once this process's last instance has ended, shareGivenUp_ stays
  // true, so no later Init of this process resets the list.
  const bool firstOfProcess = running_.empty() && !shareGivenUp_;
  {
    ListLock lock(list_.Mutex());
    if (!lock.Held()) {
      PRISMOL_LOG(AppLog(), LogLevel::kWarn,
                  "init -- Auf globale Spektrometerliste konnte nicht zugegriffen werden");
      return 0;
    }
    CalibrationEntryPoints calibration;
    // Returning here still releases the mutex through the lock's destructor.
    if (!LoadCalibrateDLL(calibrationDirectory_, calibration)) return 0;
    list_.SetCalibration(calibration);
    // Only the first instance of the only live process starts from an
    // empty list; another instance of this process keeps its reservations.
    if (firstOfProcess && list_.UsageCount() == 1) {
      ResetRecords();
    } else {
      for (int slot = 0; slot < kSlotCount; ++slot)
        list_.Record(slot).SetEntryPoints(calibration.splinePeaks, calibration.findWavelengths);
    }
  }
  PRISMOL_LOG(AppLog(), LogLevel::kDebug, "init -- vor Start der USB Kommunikation");
  // A running communication keeps its library and thread and only follows
  // the calling package with its callbacks.
  bool started[2] = {false, false};
  // An absent communication counts as not started, because the neutral answer is false.
  for (int i = 0; i < 2; ++i)
    started[i] = list_.Communications().Call(kTypes[i], false, &Communication::Init, env);
  PRISMOL_LOG(AppLog(), LogLevel::kDebug, "init -- nach Start der USB Kommunikation");
  // Only a communication whose Init succeeded is asked to enter its devices.
  for (int i = 0; i < 2; ++i) {
    if (started[i])
      list_.Communications().Call(kTypes[i], &Communication::UpdateDevices, list_, true);
  }

  // The announcements run after the list mutex is released: a handler that
  // calls a native method (on this thread or another) must not wait for it.
  std::vector<std::pair<std::int32_t, std::string>> valid;
  {
    ListLock lock(list_.Mutex());
    if (!lock.Held()) {
      PRISMOL_LOG(AppLog(), LogLevel::kWarn,
                  "init -- Auf globale Spektrometerliste konnte nicht zugegriffen werden");
      return 0;
    }
    // Type and serial are copied while locked, so the announcements use this snapshot even if the
    // list changes meanwhile.
    for (const SpectrometerBlock& record : list_.Block().records) {
      if (record.valid != 0)
        valid.emplace_back(record.listCommunicationType, std::string(SerialOf(record)));
    }
  }
  for (const auto& [type, serial] : valid) {
    if (type != kUsb1Communication && type != kUsb2Communication) continue;
    // A pending Java exception ends all remaining announcements.
    if (callbacks_.StopDelivery()) break;
    PRISMOL_LOG(AppLog(), LogLevel::kDebug, "%s", AnnounceBefore(type));
    callbacks_.SendEvent(kDeviceAdded, serial);
    PRISMOL_LOG(AppLog(), LogLevel::kDebug, "%s", AnnounceAfter(type));
  }
  // This is checked only after the announcements, so devices may have been announced even when 0
  // is returned.
  if (!started[0] && !started[1]) {
    PRISMOL_LOG(AppLog(), LogLevel::kFatal,
                "init %d -- Initialisierung der USB Kommunikation fehlgeschlagen",
                static_cast<int>(list_.Block().initCounter));
    return 0;
  }
  // The number is recorded in running_, which Exit and Running check.
  const std::int32_t instance = list_.HandOutInstance();
  running_.insert(instance);
  PRISMOL_LOG(AppLog(), LogLevel::kInfo,
              "init %d -- HMQ-Kommunikation gestartet, %d Spektrometer gefunden",
              static_cast<int>(instance), static_cast<int>(valid.size()));
  return instance;
}

// Only valid records owned by `instance` are touched: each is deactivated first and then
// unreserved.
void Lifecycle::ReleaseSpectrometersOf(std::int32_t instance) {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    Spectrometer record = list_.Record(slot);
    if (record.Block().valid == 0 || record.Block().ownerHandle != instance) continue;
    record.Deactivate(instance);
    record.UnReserve(instance);
  }
}

// Each record activated by this process is set to not activated, with hmqHandle set to kNoHandle
// and its activator stamp cleared.
void Lifecycle::MarkActivatedHereNotActivated() {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    Spectrometer record = list_.Record(slot);
    if (!record.ActivatedHere()) continue;
    record.Block().activated = 0;
    record.Block().hmqHandle = kNoHandle;
    list_.Companion().activator[slot] = ProcessStamp{};
  }
}

bool Lifecycle::Exit(JNIEnv_* env, std::int32_t instance) {
  if (!Running(instance)) {
    PRISMOL_LOG(AppLog(), LogLevel::kWarn, "exit %d -- keine laufende Instanz dieses Prozesses",
                static_cast<int>(instance));
    return false;
  }
  // Decided before the erase below. Example: with instances {3, 5}, exiting 3 is not last, but
  // exiting 5 afterwards is.
  const bool last = running_.size() == 1;
  {
    ListLock lock(list_.Mutex());
    if (!lock.Held()) {
      PRISMOL_LOG(AppLog(), LogLevel::kWarn,
                  "exit %d -- Auf globale Spektrometerliste konnte nicht zugegriffen werden",
                  static_cast<int>(instance));
      return false;
    }
    running_.erase(instance);
    // The window threads' comparisons end before anything of the list is
    // given up: what one of them still finds in its library afterwards is
    // dropped, never entered into the list that is reset below.
    if (last) list_.EndDeviceUpdates();
    ReleaseSpectrometersOf(instance);
    // Other instances of this process still run, so the communications stay up.
    if (!last) return true;
    // The process's last instance: the library handles of this process end
    // with its communications.
    MarkActivatedHereNotActivated();
    shareGivenUp_ = true;
    // Zero means no live process uses the list any more, so the calibration library is unloaded
    // and every record is reset.
    if (list_.CountExit() == 0) {
      UnloadCalibrateDLL(list_.Calibration());
      ResetRecords();
    }
  }
  // Called after the mutex is released. An absent communication gives false, which makes the whole
  // Exit answer false.
  bool ended[2] = {false, false};
  for (int i = 0; i < 2; ++i)
    ended[i] = list_.Communications().Call(kTypes[i], false, &Communication::Exit, env);
  PRISMOL_LOG(AppLog(), LogLevel::kInfo, "exit %d -- HMQ-Kommunikation beendet",
              static_cast<int>(instance));
  return ended[0] && ended[1];
}

}  // namespace prismol
