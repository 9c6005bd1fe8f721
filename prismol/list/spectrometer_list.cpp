/*
 * Keeps the list of spectrometer records that several processes share, as seen from this process.
 * The constructor maps the shared objects. It takes back the loads of ended processes and rebuilds
 * the records when no user is left. It then counts this load both in the atomic usage count and in
 * the companion's per-process table. The user table is changed only under the list mutex. Look-ups
 * by serial or handle also take the list mutex, and the serial-number operations resolve a slot
 * and then hand the work to the Spectrometer view of that slot. Instance numbers come from the
 * shared counter and are remembered here, so this process can tell its own apart.
 */
#include "prismol/list/spectrometer_list.hpp"

#include <cstring>

#include "prismol/list/spectrometer.hpp"
#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"

namespace prismol {

namespace {
// Leaves the last byte of the serial field out of the length, so a field with no zero byte still
// gives a bounded serial.
constexpr std::size_t kSerialCharacters = kSerialBytes - 1;

// Copies the view into a string so that c_str() gives a zero-terminated text for a %s argument.
std::string Text(std::string_view view) { return std::string(view); }

// The kinds of the embedded spectra; nothing else is set by construction.
void ConstructRecord(SpectrometerBlock& record) {
  record.dark.kind = kKindDark;
  record.reference.base.kind = kKindReference;
  record.sample.base.kind = kKindSample;
  // The intensity spectrum gets the dark kind, so SetCounts copies its counts unchanged and never
  // subtracts dark counts.
  record.intensity.kind = kKindDark;
}
}  // namespace

std::string_view SerialOf(const SpectrometerBlock& record) noexcept {
  // strnlen stops at the first zero byte or after kSerialCharacters bytes, whichever comes first.
  return std::string_view(record.serialNumber, strnlen(record.serialNumber, kSerialCharacters));
}

// Members are built in declaration order, so memory_ is mapped before mutex_ looks at its
// companion; when the mapping failed the mutex gets null.
SpectrometerList::SpectrometerList(const std::string& suffix, CommunicationTable communications)
    : memory_(suffix),
      mutex_(memory_.Ok() ? &memory_.Companion()->listMutex : nullptr),
      communications_(communications),
      self_(SelfStamp()) {
  // Without a mapping there is nothing to count, and Ok() stays false.
  if (!memory_.Ok()) return;
  ListLock lock(mutex_);
  if (!lock.Held()) {
    // The list cannot be examined: the load still counts, as a share that
    // no process table keeps.
    PRISMOL_LOG(AppLog(), LogLevel::kWarn,
                "CPrismolApp -- Auf globale Spektrometerliste konnte nicht zugegriffen werden");
    // A share counted only here has no table entry, so DropEndedUsers can never take it back.
    std::atomic_ref<std::int32_t>(Block().usageCount).fetch_add(1);
    return;
  }
  // Taking back the loads of ended processes first lets a block left by crashed processes count as
  // unused and be rebuilt.
  DropEndedUsers();
  // Only a block with no users is rebuilt; restarting initCounter at 0 makes HandOutInstance begin
  // again at 1.
  if (std::atomic_ref<std::int32_t>(Block().usageCount).load() == 0) {
    for (SpectrometerBlock& record : Block().records) ConstructRecord(record);
    std::atomic_ref<std::int32_t>(Block().initCounter).store(0);
  }
  CountLoad();
}

// For each entry whose process no longer runs, subtracts that entry's loads from the usage count
// and clears the entry so CountLoad can reuse it.
void SpectrometerList::DropEndedUsers() {
  std::atomic_ref<std::int32_t> usage(Block().usageCount);
  for (UserProcess& user : Companion().users) {
    if (IsEmpty(user.process) || IsAlive(user.process)) continue;
    PRISMOL_LOG(AppLog(), LogLevel::kInfo,
                "usageCount -- Prozess %d beendet, %d Ladevorgänge zählen nicht mehr",
                static_cast<int>(user.process.pid), static_cast<int>(user.loads));
    // Never below 0, whatever an earlier version left in the count.
    std::int32_t count = usage.load();
    // Example: count 5, loads 2 gives 3; count 3, loads 5 gives 0. The desired value is recomputed
    // on each retry, because the count can change without the list mutex (the unlocked fetch_add
    // in the constructor, CountExit's fetch_sub).
    while (!usage.compare_exchange_weak(count, count > user.loads ? count - user.loads : 0)) {
    }
    user = UserProcess{};
  }
}

void SpectrometerList::CountLoad() {
  UserProcess* entry = nullptr;
  // Prefers this process's own entry even if it comes after an empty one; the first empty entry is
  // only the fallback. Example: [empty, self] ends on index 1.
  for (UserProcess& user : Companion().users) {
    if (SameProcess(user.process, self_)) {
      entry = &user;
      break;
    }
    if (entry == nullptr && IsEmpty(user.process)) entry = &user;
  }
  if (entry == nullptr) {
    PRISMOL_LOG(AppLog(), LogLevel::kWarn,
                "usageCount -- Prozesstabelle voll, Prozess %d wird nicht verfolgt",
                static_cast<int>(self_.pid));
  } else {
    // For an empty entry this claims it; for an existing one it rewrites the same stamp.
    entry->process = self_;
    ++entry->loads;
  }
  std::atomic_ref<std::int32_t>(Block().usageCount).fetch_add(1);
}

std::int32_t SpectrometerList::UsageCount() {
  ListLock lock(mutex_);
  // Without the lock the count is returned as it stands, ended processes' shares included.
  if (lock.Held()) DropEndedUsers();
  return std::atomic_ref<std::int32_t>(Block().usageCount).load();
}

std::int32_t SpectrometerList::CountExit() {
  ListLock lock(mutex_);
  if (lock.Held()) {
    DropEndedUsers();
    for (UserProcess& user : Companion().users) {
      // The table share falls only under the lock, but the shared count below always falls by 1.
      if (SameProcess(user.process, self_)) --user.loads;
    }
  }
  // fetch_sub returns the old value, so 2 becomes 1 and 1 is returned.
  return std::atomic_ref<std::int32_t>(Block().usageCount).fetch_sub(1) - 1;
}

// The usage count is left alone here; only CountExit takes this process's share back.
SpectrometerList::~SpectrometerList() = default;

// slot must lie in 0..kSlotCount-1, as every caller here passes it.
Spectrometer SpectrometerList::Record(int slot) noexcept { return Spectrometer(*this, slot); }

std::int32_t SpectrometerList::HandOutInstance() {
  // fetch_add returns the old value, so a counter at 0 hands out 1. The shared counter keeps
  // numbers distinct across processes, and the local set marks which ones are this process's.
  const std::int32_t instance = std::atomic_ref<std::int32_t>(Block().initCounter).fetch_add(1) + 1;
  std::lock_guard lock(instancesMutex_);
  instances_.insert(instance);
  return instance;
}

bool SpectrometerList::HandedOutHere(std::int32_t instance) const {
  std::lock_guard lock(instancesMutex_);
  return instances_.count(instance) != 0;
}

int SpectrometerList::FindBySerial(std::string_view serialNumber) {
  ListLock lock(mutex_);
  if (!lock.Held()) {
    PRISMOL_LOG(
        AppLog(), LogLevel::kWarn,
        "getSpectrometer(sn) -- Auf globale Spektrometerliste konnte nicht zugegriffen werden");
    return kNoSlot;
  }
  // The first record whose serial matches wins.
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (SerialOf(Block().records[slot]) == serialNumber) return slot;
  }
  PRISMOL_LOG(AppLog(), LogLevel::kWarn,
              "getSpectrometer(sn) -- Spektrometer mit Seriennummer %s nicht gefunden",
              Text(serialNumber).c_str());
  return kNoSlot;
}

int SpectrometerList::FindByHandle(std::int32_t handle, std::int32_t type) {
  ListLock lock(mutex_);
  if (!lock.Held()) {
    PRISMOL_LOG(
        AppLog(), LogLevel::kWarn,
        "getSpectrometer(handle) -- Auf globale Spektrometerliste konnte nicht zugegriffen werden");
    return kNoSlot;
  }
  // A slot matches only when handle, communication type and activation in this process all match;
  // ActivatedHere runs while the list mutex is held.
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const SpectrometerBlock& record = Block().records[slot];
    if (record.hmqHandle == handle && record.communicationType == type &&
        Record(slot).ActivatedHere())
      return slot;
  }
  PRISMOL_LOG(AppLog(), LogLevel::kWarn,
              "getSpectrometer(handle) -- Spektrometer mit hmq_handle %d nicht gefunden", handle);
  return kNoSlot;
}

bool SpectrometerList::Reserve(std::int32_t instance, std::string_view serialNumber) {
  // FindBySerial's lock ends when it returns, so the record operation runs without the list mutex
  // held here.
  const int slot = FindBySerial(serialNumber);
  return slot != kNoSlot && Record(slot).Reserve(instance);
}

bool SpectrometerList::UnReserve(std::int32_t instance, std::string_view serialNumber) {
  const int slot = FindBySerial(serialNumber);
  // && short-circuits: a slot this instance does not own is never un-reserved.
  return slot != kNoSlot && Record(slot).OwnedBy(instance) && Record(slot).UnReserve(instance);
}

bool SpectrometerList::Activate(std::int32_t instance, std::string_view serialNumber) {
  const int slot = FindBySerial(serialNumber);
  return slot != kNoSlot && Record(slot).Activate(instance, true);
}

bool SpectrometerList::Deactivate(std::int32_t instance, std::string_view serialNumber) {
  const int slot = FindBySerial(serialNumber);
  return slot != kNoSlot && Record(slot).Deactivate(instance);
}

int SpectrometerList::PrepareMeasure(std::int32_t instance, std::string_view serialNumber,
                                     std::int32_t specType, double startWL, double endWL,
                                     float intTime, std::int32_t average, std::int16_t smooth,
                                     std::int32_t channel) {
  const int slot = FindBySerial(serialNumber);
  // A missing slot or a foreign owner gives kNeutralNumber without touching the record.
  if (slot == kNoSlot || !Record(slot).OwnedBy(instance)) return kNeutralNumber;
  return Record(slot).PrepareMeasure(specType, startWL, endWL, intTime, average, smooth, channel);
}

int SpectrometerList::Measure(std::int32_t instance, std::string_view serialNumber, JNIEnv_* env,
                              void* thread) {
  const int slot = FindBySerial(serialNumber);
  if (slot == kNoSlot || !Record(slot).OwnedBy(instance)) return kNeutralNumber;
  return Record(slot).Measure(env, thread);
}

void SpectrometerList::DropAbandonedClaims() {
  for (int slot = 0; slot < kSlotCount; ++slot) Record(slot).DropAbandonedClaims();
}

int SpectrometerList::GetNextInvalidSpecNumber(std::string_view serialNumber) {
  // Clearing claims of ended processes first frees their slots for the search below.
  DropAbandonedClaims();
  const std::string serial = Text(serialNumber);
  // A device already listed keeps its old slot even if an invalid slot comes earlier. Example:
  // serial in slot 4 and slot 1 invalid gives 4.
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (SerialOf(Block().records[slot]) == serialNumber) {
      PRISMOL_LOG(AppLog(), LogLevel::kDebug,
                  "getNextInvalidSpecNumber -- Spektrometer %s an Position %d gefunden, braucht "
                  "nicht neu eingefügt werden",
                  serial.c_str(), slot);
      return slot;
    }
  }
  // Otherwise the first record with valid == 0 is returned.
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (Block().records[slot].valid == 0) {
      PRISMOL_LOG(AppLog(), LogLevel::kDebug,
                  "getNextInvalidSpecNumber -- Spektrometer %s an Position %d neu einzufügen",
                  serial.c_str(), slot);
      return slot;
    }
  }
  PRISMOL_LOG(AppLog(), LogLevel::kWarn,
              "getNextInvalidSpecNumber -- kein freier Spektrometerplatz mehr vorhanden");
  return kNoSlot;
}

}  // namespace prismol
