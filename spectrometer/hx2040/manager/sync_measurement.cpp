// Synchronised measurement: the bookkeeping of the cycles.  The callbacks
// run on a device's threads, possibly with its API lock held, so they read
// only the snapshot and take only the small bookkeeping lock; the end of a
// cycle is decided once under that lock, and the next cycle is started on
// the manager's thread, which holds no lock while it talks to the devices.
#include <algorithm>

#include "spectrometer/hx2040/manager/device_manager.hpp"

namespace spectrometer::hx2040 {

namespace {
using link::category::kManager;
}  // namespace

int DeviceManager::SetSyncMode(std::int32_t handle, bool enable) {
  Log::DebugLog(kManager, "DeviceManager::SetSyncMode %d", enable ? 1 : 0);
  std::int32_t previousMaster = 0;
  {
    std::lock_guard guard(syncLock_);
    syncMode_ = enable ? 1 : 0;
    syncCount_ = 1;
    previousMaster = syncMaster_;
    syncMaster_ = handle;  // remembered also when the handle names no usable device
  }
  const auto snapshot = CurrentSnapshot();
  auto it = std::find_if(snapshot->begin(), snapshot->end(),
                         [&](const SnapshotEntry& e) { return e.handle == handle; });
  if (it == snapshot->end()) return kResultNoDeviceListed;
  if (!it->live) return kResultUnknownHandle;
  Device& device = *it->live->device;
  if (!enable && handle == previousMaster && device.UsesExternalEdgeTrigger())
    device.SelectHwTriggerMode();
  return device.SelectSyncMaster(enable ? 1 : 0);
}

bool DeviceManager::IsSyncMode() {
  std::lock_guard guard(syncLock_);
  return syncMode_ != 0;
}

std::int32_t DeviceManager::GetSyncCount() {
  std::lock_guard guard(syncLock_);
  return syncCount_;
}

int DeviceManager::PrepareSync(std::int32_t requested, std::int32_t handle) {
  const auto count = static_cast<std::int16_t>(requested);
  const auto snapshot = CurrentSnapshot();
  auto it = std::find_if(snapshot->begin(), snapshot->end(),
                         [&](const SnapshotEntry& e) { return e.handle == handle; });
  const bool activated = it != snapshot->end() && it->live;
  bool isMaster = false;
  {
    std::lock_guard guard(syncLock_);
    syncCount_ = count;
    if (count != 0 && activated) {
      it->syncPending->set = true;
      isMaster = handle == syncMaster_;
    }
    syncFirstStart_ = 1;
  }
  if (isMaster && it->live->device->UsesExternalEdgeTrigger())
    it->live->device->SelectHwTriggerMode();
  return 0;
}

int DeviceManager::StartSyncMeasurement(std::int32_t handle) {
  const auto snapshot = CurrentSnapshot();
  {
    std::lock_guard guard(syncLock_);
    if (syncMode_ == 0) return 0;
    // Only the listed entries count: a partner whose entry the list has
    // dropped is waited for no longer.
    for (const SnapshotEntry& e : *snapshot) {
      if (e.handle == handle) e.syncPending->set = false;
    }
    if (std::any_of(snapshot->begin(), snapshot->end(),
                    [](const SnapshotEntry& e) { return e.syncPending->set; }))
      return 0;
    // A count of 0 (a stop, or the last counted cycle read) starts nothing;
    // a negative count runs without end.
    if (syncCount_ == 0) return 0;
    if (syncCount_ > 0) {
      --syncCount_;
      if (syncCount_ == 0) return 0;
    }
    // The cycle has ended: every activated device is pending again from
    // here, so no other read decides the same end a second time.
    for (const SnapshotEntry& e : *snapshot) {
      if (e.status == kStatusActivated && e.live) e.syncPending->set = true;
    }
    cycleDue_ = true;
  }
  closeEvent_.Set();  // the manager's thread starts the cycle at once
  return 0;
}

void DeviceManager::RunSyncCycle() {
  std::int32_t master = 0;
  bool firstStart = false;
  {
    std::lock_guard guard(syncLock_);
    if (!cycleDue_) return;
    cycleDue_ = false;
    master = syncMaster_;
    firstStart = syncFirstStart_ != 0;
    syncFirstStart_ = 0;
  }
  Log::DebugLog(kManager, "DeviceManager::Start SyncMeasurement");
  const auto snapshot = CurrentSnapshot();
  const SnapshotEntry* masterEntry = nullptr;
  for (const SnapshotEntry& e : *snapshot) {
    if (e.handle == master) {
      masterEntry = &e;
      continue;
    }
    if (e.status != kStatusActivated || !e.live) continue;
    if (starter_) starter_(*e.live->device);
  }
  if (masterEntry == nullptr || !masterEntry->live) return;
  Device& device = *masterEntry->live->device;
  if (firstStart && device.UsesExternalEdgeTrigger()) device.SelectSwTriggerMode();
  if (starter_) starter_(device);
}

}  // namespace spectrometer::hx2040
