/*
 * Implements the operations on one slot of the shared spectrometer list. The record lives in the
 * shared block, its buffers in this process's shadow, and the companion holds the reserver and
 * activator process stamps. Reserve stamps an instance number handed out here. Activate needs that
 * ownership: it asks the communication library for an hmq handle, then UpdateProperties reads the
 * device properties and CalcWLArray fills the wavelength table. Claims of ended processes are
 * dropped by DropAbandonedClaims under the list mutex. Measurement calls are forwarded to the
 * list's measurement operations and fall back to the neutral number when there are none.
 */
#include "prismol/list/spectrometer.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "prismol/list/callbacks.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"

namespace prismol {

namespace {
// Defaults that ResetEntry writes into a cleared record; the other fields it clears go to zero or
// empty.
constexpr double kResetStartWL = 400.0;
constexpr double kResetEndWL = 1000.0;
constexpr float kResetIntTime = 6.0f;
constexpr std::int32_t kResetAverage = 10;
constexpr int kWavelengthDecimals = 1;
// Indexed by the decimal count in RoundBeyond, so the count must lie between 0 and 8.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

bool ChannelInRange(int channel) { return channel >= 0 && channel < kMaxChannels; }
bool PortInRange(int port) { return port >= 1 && port <= kDigitalPorts; }

// floor(x 10^n + 1) / 10^n upwards, floor(x 10^n - 1) / 10^n downwards.
double RoundBeyond(double x, int decimals, bool up) {
  const double factor = kPowersOfTen[decimals];
  return std::floor(x * factor + (up ? 1.0 : -1.0)) / factor;
}

// The float coefficients are promoted to long double, so the fourth power of a pixel index in the
// thousands keeps its precision.
long double Polynomial(const float a[kCoefficientCount], long double p) {
  return a[0] + a[1] * p + a[2] * p * p + a[3] * p * p * p + a[4] * p * p * p * p;
}

// Copies a device text into a fixed field, always terminated.
void StoreText(char* field, std::size_t capacity, const char* text) {
  // Capacity must be at least 1. A longer text is cut at capacity - 1 bytes: with capacity 10, a
  // 15-byte serial keeps its first 9 bytes and the terminator.
  const std::size_t length = strnlen(text, capacity - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}
}  // namespace

SpectrometerBlock& Spectrometer::Block() const noexcept { return list_.Block().records[slot_]; }
RecordShadow& Spectrometer::Shadow() noexcept { return list_.Shadow(slot_); }

// All four must hold, so instance 0, an instance handed out by another process, or a stamp left by
// another process never counts as owner, even when ownerHandle matches.
bool Spectrometer::OwnedBy(std::int32_t instance) const {
  return instance != 0 && Block().ownerHandle == instance && list_.HandedOutHere(instance) &&
         SameProcess(list_.Companion().reserver[slot_], list_.Self());
}

bool Spectrometer::ActivatedHere() const {
  return Block().activated != 0 && SameProcess(list_.Companion().activator[slot_], list_.Self());
}

// A dead activator does not count, so a crashed process cannot keep others from reserving the
// entry.
bool Spectrometer::ActivatedElsewhere() const {
  const ProcessStamp& activator = list_.Companion().activator[slot_];
  return Block().activated != 0 && !SameProcess(activator, list_.Self()) && IsAlive(activator);
}

void Spectrometer::EmptySpectra() {
  Dark().Resize(0);
  Reference().Resize(0);
  Sample().Resize(0);
  Intensity().Resize(0);
}

// Expects the list mutex to be held, as Reserve does. If either claim has lost its process, both
// claims are cleared together. The log names the reserver's pid when the reservation was
// abandoned, otherwise the activator's.
void Spectrometer::DropAbandonedClaims() {
  SpectrometerBlock& record = Block();
  ProcessStamp& reserver = list_.Companion().reserver[slot_];
  ProcessStamp& activator = list_.Companion().activator[slot_];
  const bool reservationAbandoned = record.ownerHandle != 0 && !IsAlive(reserver);
  const bool activationAbandoned = record.activated != 0 && !IsAlive(activator);
  if (!reservationAbandoned && !activationAbandoned) return;
  PRISMOL_LOG(
      SpectrometerLog(), LogLevel::kWarn,
      "dropAbandonedClaims -- Spektrometer %s: Prozess %d beendet, Reservierung freigegeben",
      std::string(SerialOf(record)).c_str(),
      static_cast<int>(reservationAbandoned ? reserver.pid : activator.pid));
  // The buffers lived in the ended process: only the block's fields go.
  record.ownerHandle = 0;
  record.activated = 0;
  record.hmqHandle = kNoHandle;
  reserver = ProcessStamp{};
  activator = ProcessStamp{};
  EmptySpectra();
}

// Clears the device data of the entry but leaves ownerHandle and the reserver stamp as they are.
void Spectrometer::ResetEntry() {
  SpectrometerBlock& r = Block();
  // The waiting host thread is released before the fields it may read are cleared.
  EndMeasurementWait(false);
  // LockData returns a lock on a recursive mutex, so the ReleaseData call below can take it again
  // while it is held here.
  auto data = LockData();
  r.activated = 0;
  r.valid = 0;
  r.removedWhileReserved = 0;
  r.communicationType = 0;
  r.serialNumber[0] = '\0';
  r.hmqHandle = kNoHandle;
  r.firmware[0] = '\0';
  r.detectorType[0] = '\0';
  r.noChannel = 0;
  r.minWavelength = 0.0;
  r.maxWavelength = 0.0;
  r.noPixel = 0;
  r.wavelengthTable = 0;
  r.specType = 0;
  r.startWL = kResetStartWL;
  r.endWL = kResetEndWL;
  r.startPixel = 0;
  r.endPixel = 0;
  r.intTime = kResetIntTime;
  r.average = kResetAverage;
  r.smooth = 0;
  r.strobe = 0;
  r.measureThread = 0;
  r.m_WavelengthData = 0;
  r.m_ScopeData = 0;
  r.m_SaturatedData = 0;
  r.minIntegrationTime = 0.0f;
  r.maxIntegrationTime = 0.0f;
  // This process's own buffers are released; another process's live in
  // its own shadow and are never touched from here.
  ReleaseData();
  std::memset(r.digitalOut, 0, sizeof r.digitalOut);
  list_.Companion().activator[slot_] = ProcessStamp{};
}

void Spectrometer::ReleaseData() {
  // A measurement of this process cannot complete into released buffers.
  EndMeasurementWait(ActivatedHere());
  auto data = LockData();
  RecordShadow& shadow = Shadow();
  // Swapping with an empty vector frees the capacity as well; clear() would keep the allocation.
  std::vector<double>().swap(shadow.wavelengthData);
  std::vector<double>().swap(shadow.scopeData);
  std::vector<std::int32_t>().swap(shadow.saturatedData);
  EmptySpectra();
  std::vector<double>().swap(shadow.wavelengthTable);
}

void Spectrometer::SetEntryPoints(void* splinePeaks, void* findWavelengths) noexcept {
  Shadow().splinePeaksEntry = splinePeaks;
  Shadow().findWavelengthsEntry = findWavelengths;
}

void Spectrometer::SetSerialNumber(const char* serialNumber) noexcept {
  StoreText(Block().serialNumber, kSerialBytes, serialNumber);
}

// Succeeds only for an instance handed out here, on a valid entry that no other live process keeps
// activated. It then either confirms the existing ownership or takes a free entry.
bool Spectrometer::Reserve(std::int32_t instance) {
  SpectrometerBlock& r = Block();
  const std::string serial(SerialOf(r));
  ListLock lock(list_.Mutex());
  // Without the mutex, abandoned claims stay, and a free entry is not taken (see the check below).
  // A repeated reserve by the current owner still succeeds.
  if (lock.Held()) DropAbandonedClaims();
  if (r.valid == 0) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError,
                "reserve -- Spektrometer %s konnte nicht reserviert werden, !valid",
                serial.c_str());
    return false;
  }
  const bool handedOutHere = list_.HandedOutHere(instance);
  // Even an entry with ownerHandle 0 stays unreservable while another live process holds it
  // activated.
  if (handedOutHere && !ActivatedElsewhere()) {
    if (OwnedBy(instance)) {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
                  "reserve -- Spektrometer %s erfolgreich reserviert (war aber schon)",
                  serial.c_str());
      return true;
    }
    if (r.ownerHandle == 0 && lock.Held()) {
      r.ownerHandle = instance;
      list_.Companion().reserver[slot_] = list_.Self();
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
                  "reserve -- Spektrometer %s erfolgreich reserviert", serial.c_str());
      return true;
    }
  }
  // Reached for a foreign instance, an activation elsewhere, an entry owned by someone else, or a
  // free entry while the mutex was not held.
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
              "reserve -- Spektrometer %s konnte nicht reserviert werden, Besitzer=%d, "
              "Reservierender Prozess %d",
              serial.c_str(), r.ownerHandle, instance);
  return false;
}

// Returns false only for an invalid entry. A call by a non-owner is logged as already unreserved
// and still returns true.
bool Spectrometer::UnReserve(std::int32_t instance) {
  SpectrometerBlock& r = Block();
  const std::string serial(SerialOf(r));
  if (r.valid == 0) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError,
                "unReserve -- Spektrometer %s konnte nicht unreserved werden, !valid",
                serial.c_str());
    return false;
  }
  // Instance 0 ends an entry that nobody reserved (device list).
  if (OwnedBy(instance) || (instance == 0 && r.ownerHandle == 0)) {
    ReleaseData();
    r.ownerHandle = 0;
    list_.Companion().reserver[slot_] = ProcessStamp{};
    // An entry removed while it was reserved becomes invalid only now that the reservation ends.
    if (r.removedWhileReserved != 0) {
      r.removedWhileReserved = 0;
      r.valid = 0;
    }
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
                "unReserve -- Spektrometer %s erfolgreich unreserved", serial.c_str());
    return true;
  }
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
              "unReserve -- Spektrometer %s wurde bereits unreserved", serial.c_str());
  return true;
}

// Leaves the entry invalid, inactive and unreserved, with both stamps cleared. The library is told
// to deactivate only when it handed out a device.
void Spectrometer::GiveUpAfterFailure(bool deactivateInLibrary) {
  SpectrometerBlock& r = Block();
  if (deactivateInLibrary) {
    list_.Communications().Call(r.communicationType, false, &Communication::Deactivate,
                                r.hmqHandle);
  }
  r.activated = 0;
  r.valid = 0;
  list_.Companion().activator[slot_] = ProcessStamp{};
  // Without the reservation the slot can be entered and reserved again.
  ReleaseData();
  r.ownerHandle = 0;
  list_.Companion().reserver[slot_] = ProcessStamp{};
  r.hmqHandle = kNoHandle;
}

// With claimList the method takes and releases the list mutex itself. The Release at the end runs
// on every path after a successful Claim, because each branch only sets result.
bool Spectrometer::Activate(std::int32_t instance, bool claimList) {
  SpectrometerBlock& r = Block();
  const std::string serial(SerialOf(r));
  if (claimList && !list_.Mutex().Claim()) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                "activate -- Auf globale Spektrometerliste konnte nicht zugegriffen werden");
    return false;
  }
  bool result = false;
  if (r.valid == 0) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError,
                "activate -- Spektrometer %s konnte nicht in dll aktiviert werden, !valid",
                serial.c_str());
  } else if (!OwnedBy(instance)) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                "activate -- Spektrometer %s konnte nicht aktiviert werden, Besitzer=%d, "
                "Reservierender Prozess %d",
                serial.c_str(), r.ownerHandle, instance);
  } else if (ActivatedHere()) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                "activate -- Spektrometer %s ist bereits aktiviert", serial.c_str());
    result = true;
  } else {
    // The answer is stored before it is checked, so an error code briefly sits in hmqHandle until
    // GiveUpAfterFailure resets it.
    r.hmqHandle =
        list_.Communications().Call(r.communicationType, kNeutralNumber, &Communication::Activate,
                                    static_cast<const char*>(r.serialNumber));
    // Only 0 to 999 is a device: 1000 is none, and a negative answer (a
    // library without its manager, a missing library) is an error code.
    const bool isDevice = r.hmqHandle >= 0 && r.hmqHandle < kNoDevice;
    r.activated = isDevice ? 1 : 0;
    if (r.activated != 0) list_.Companion().activator[slot_] = list_.Self();
    if (!isDevice) {
      PRISMOL_LOG(
          SpectrometerLog(), LogLevel::kError,
          "activate -- Spektrometer %s konnte nicht in dll aktiviert werden, HMQ-Fehlernummer %d",
          serial.c_str(), r.hmqHandle);
      // No library deactivation, since the library handed out no device.
      GiveUpAfterFailure(false);
    } else if (UpdateProperties()) {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                  "activate -- Spektrometer %s konnte in dll aktiviert und Eigenschaften korrekt "
                  "ausgelesen werden",
                  serial.c_str());
      // The shutter is opened only after the properties were read; the result of this call is not
      // checked.
      list_.Communications().Call(r.communicationType, kNeutralNumber, &Communication::UseShutter,
                                  r.hmqHandle, static_cast<int>(kShutterOpen), 0);
      result = true;
    } else {
      PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
                  "activate -- Spektrometer %s konnte in dll aktiviert werden, aber Fehler beim "
                  "auslesen der Eigenschaften",
                  serial.c_str());
      // Here the library did activate, so it is told to deactivate before the entry is given up.
      GiveUpAfterFailure(true);
    }
  }
  if (claimList) list_.Mutex().Release();
  return result;
}

// Returns false only for an invalid entry or one not owned and activated here. If the library
// refuses to deactivate, true is still returned and the entry stays activated.
bool Spectrometer::Deactivate(std::int32_t instance) {
  SpectrometerBlock& r = Block();
  const std::string serial(SerialOf(r));
  if (r.valid == 0) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError,
                "deactivate -- Spektrometer %s konnte nicht in dll deaktiviert werden, !valid",
                serial.c_str());
    return false;
  }
  if (r.activated == 0) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                "deactivate -- Spektrometer %s ist bereits deaktiviert", serial.c_str());
    return true;
  }
  // Activated in another process: its handle names nothing here.
  if (!ActivatedHere() || !OwnedBy(instance)) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn,
                "deactivate -- Spektrometer %s konnte nicht deaktiviert werden, Besitzer=%d, "
                "Reservierender Prozess %d",
                serial.c_str(), r.ownerHandle, instance);
    return false;
  }
  if (list_.Communications().Call(r.communicationType, false, &Communication::Deactivate,
                                  r.hmqHandle)) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
                "deactivate -- Spektrometer %s konnte in dll deaktiviert werden", serial.c_str());
    r.hmqHandle = kNoHandle;
    r.activated = 0;
    list_.Companion().activator[slot_] = ProcessStamp{};
    EndMeasurementWait(false);
  } else {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
                "deactivate -- Spektrometer %s konnte nicht in dll deaktiviert werden",
                serial.c_str());
  }
  return true;
}

// Needs an activated handle. valid is cleared first, so any failing step leaves the entry invalid.
// Each library call runs only when the previous one returned 0.
bool Spectrometer::UpdateProperties() {
  SpectrometerBlock& r = Block();
  const std::string serial(SerialOf(r));
  if (r.valid == 0) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError,
                "updateProperties -- Spektrometer %s ist ungültig", serial.c_str());
    return false;
  }
  const CommunicationTable& comm = list_.Communications();
  const std::int32_t type = r.communicationType;
  const std::int32_t handle = r.hmqHandle;
  r.valid = 0;
  r.firmware[0] = '\0';
  r.detectorType[0] = '\0';
  // The same buffer receives the firmware with a limit of kFirmwareBytes, so that size must not
  // exceed kDetectorTypeBytes.
  char text[kDetectorTypeBytes] = {};
  int result =
      comm.Call(type, kNeutralNumber, &Communication::GetFirmware, handle, text, kFirmwareBytes);
  StoreText(r.firmware, kFirmwareBytes, text);
  if (result == 0) {
    std::memset(text, 0, sizeof text);
    result = comm.Call(type, kNeutralNumber, &Communication::GetDetectorType, handle, text,
                       kDetectorTypeBytes);
    StoreText(r.detectorType, kDetectorTypeBytes, text);
  }
  if (result == 0) {
    std::uint8_t channels = 0;
    result = comm.Call(type, kNeutralNumber, &Communication::GetNoChannel, handle, &channels);
    r.noChannel = channels;
  }
  if (result == 0) {
    std::uint32_t pixels = 0;
    result = comm.Call(type, kNeutralNumber, &Communication::GetNoPixel, handle, &pixels);
    r.noPixel = pixels;
  }
  if (result == 0) {
    float limits[2] = {};
    // This call's result is not checked and does not affect validity. The first limit is stored as
    // the maximum and the second as the minimum.
    comm.Call(type, &Communication::GetValidIntegrationLimits, handle, limits);
    r.maxIntegrationTime = limits[0];
    r.minIntegrationTime = limits[1];
  }
  // More channels than the record has room for count like none.
  if (result != 0 || r.firmware[0] == '\0' || r.detectorType[0] == '\0' || r.noChannel == 0 ||
      r.noChannel > kMaxChannels || r.noPixel == 0) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kError,
                "updateProperties -- Spektrometer %s ist ungültig: firmware=%s, detectorType=%s, "
                "noChannel=%d, noPixel=%d",
                serial.c_str(), r.firmware, r.detectorType, r.noChannel,
                static_cast<int>(r.noPixel));
    return false;
  }
  RecordShadow& shadow = Shadow();
  // One row of noPixel entries per channel: 2 channels of 2048 pixels give 4096 zeroed values, and
  // channel 1's row starts at index 2048.
  shadow.wavelengthTable.assign(static_cast<std::size_t>(r.noChannel) * r.noPixel, 0.0);
  // Stops at the first channel whose pixel range, pixel selection or coefficients fail. The entry
  // then stays invalid.
  for (int c = 0; c < r.noChannel && result == 0; ++c) {
    const auto channel = static_cast<std::uint8_t>(c);
    result = comm.Call(type, kNeutralNumber, &Communication::GetStartStopPixel, handle, channel,
                       &r.channelStartPixel[c], &r.channelEndPixel[c]);
    if (result == 0) {
      result = comm.Call(type, kNeutralNumber, &Communication::SetPixelSelection, handle, channel,
                         r.channelStartPixel[c], r.channelEndPixel[c]);
    }
    if (result == 0)
      result = comm.Call(type, kNeutralNumber, &Communication::GetWLCoeff, handle, channel,
                         r.wlCoeff[c]);
  }
  if (result == 0) {
    // The table is computed only once every channel's coefficients have been read.
    CalcWLArray();
    r.valid = 1;
  }
  return r.valid != 0;
}

int Spectrometer::PrepareMeasure(std::int32_t specType, double startWL, double endWL, float intTime,
                                 std::int32_t average, std::int16_t smooth, std::int32_t channel) {
  MeasurementOperations* operations = list_.Measurement();
  if (operations == nullptr) return kNeutralNumber;
  return operations->PrepareMeasure(*this, specType, startWL, endWL, intTime, average, smooth,
                                    channel);
}

int Spectrometer::Measure(JNIEnv_* env, void* thread) {
  MeasurementOperations* operations = list_.Measurement();
  return operations == nullptr ? kNeutralNumber : operations->Measure(*this, env, thread);
}

void Spectrometer::NewData(std::int32_t code) {
  if (MeasurementOperations* operations = list_.Measurement()) operations->NewData(*this, code);
}

int Spectrometer::StopMeasuring() {
  MeasurementOperations* operations = list_.Measurement();
  return operations == nullptr ? kNeutralNumber : operations->StopMeasuring(*this);
}

void Spectrometer::InterruptMeasureThread() {
  if (MeasurementOperations* operations = list_.Measurement())
    operations->InterruptMeasureThread(*this);
}

int Spectrometer::SetSpectrum(const HostSpectrum& host, std::int32_t type) {
  MeasurementOperations* operations = list_.Measurement();
  return operations == nullptr ? kNeutralNumber : operations->SetSpectrum(*this, host, type);
}

// Take hands over the measure thread's claim once. Only a wake-up claim or an abandoned one goes
// on; any other claim means the measurement will wake its thread itself.
void Spectrometer::EndMeasurementWait(bool reopenShutter) {
  // A measurement still starting wakes its thread itself if it starts; one
  // whose thread no longer waits ends without a wake-up.
  const MeasureThread::Taken taken = Shadow().measureThread.Take();
  const bool wakeUp = taken.claim == MeasureThread::Claim::kWakeUp;
  if (!wakeUp && taken.claim != MeasureThread::Claim::kAbandoned) return;
  SpectrometerBlock& r = Block();
  if (wakeUp) {
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
                "endMeasurementWait -- Spektrometer %s: Messung kann nicht mehr abgeschlossen "
                "werden, measureThread unterbrochen",
                std::string(SerialOf(r)).c_str());
  }
  // Applies to both claims that go on: only a dark measurement closes the shutter, so only it
  // needs reopening.
  if (reopenShutter && Shadow().started.specType == kSpecDark) {
    list_.Communications().Call(r.communicationType, kNeutralNumber, &Communication::UseShutter,
                                r.hmqHandle, static_cast<int>(kShutterOpen), 0);
  }
  if (!wakeUp) return;
  JavaCallbacks* callbacks = list_.Callbacks();
  // The wake-up is deferred until no list mutex is held. The callbacks pointer and the wake-up are
  // captured by value because this frame is gone by then.
  ListMutex::RunAfterRelease(
      [callbacks, wakeUp = taken.wakeUp] { OwedWakeUps::OfProcess().Deliver(wakeUp, callbacks); });
}

// Clamps the channel count to 0..kMaxChannels. The table only grows, it is never shrunk. Example
// for channel 0 with a0 = 350 and a1 = 0.5 over pixels 0 to 1000: first = 350 gives minWavelength
// 350.1, and last = 850 gives maxWavelength 849.9.
void Spectrometer::CalcWLArray() {
  SpectrometerBlock& r = Block();
  const std::string serial(SerialOf(r));
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
              "calcWLArray -- Spektrometer %s, Anzahl Kanäle %d, Anzahl Pixel: %d", serial.c_str(),
              r.noChannel, static_cast<int>(r.noPixel));
  const int channels =
      r.noChannel < 0 ? 0 : (r.noChannel > kMaxChannels ? kMaxChannels : r.noChannel);
  std::vector<double>& table = Shadow().wavelengthTable;
  const std::size_t needed = static_cast<std::size_t>(channels) * r.noPixel;
  if (table.size() < needed) table.resize(needed, 0.0);
  for (int c = 0; c < channels; ++c) {
    const float* a = r.wlCoeff[c];
    PRISMOL_LOG(
        SpectrometerLog(), LogLevel::kDebug,
        "calcWLArray -- Kanal %d, Startpixel: %d, Endpixel: %d; WLCoeff: %f, %f, %f, %f, %f", c,
        r.channelStartPixel[c], r.channelEndPixel[c], a[0], a[1], a[2], a[3], a[4]);
    // Pixels beyond the detector's pixel count have no place in the table.
    for (std::uint32_t p = r.channelStartPixel[c]; p <= r.channelEndPixel[c] && p < r.noPixel;
         ++p) {
      table[static_cast<std::size_t>(c) * r.noPixel + p] = static_cast<double>(Polynomial(a, p));
    }
  }
  // The reported range is taken from channel 0 alone, whatever the other channels cover.
  const double first = static_cast<double>(Polynomial(r.wlCoeff[0], r.channelStartPixel[0]));
  const double last = static_cast<double>(Polynomial(r.wlCoeff[0], r.channelEndPixel[0]));
  r.minWavelength = RoundBeyond(first, kWavelengthDecimals, true);
  r.maxWavelength = RoundBeyond(last, kWavelengthDecimals, false);
}

// Reloads one channel's coefficients from the device, undoing SetWlCoeff, and recomputes the whole
// table on success.
int Spectrometer::ResetWlCoeff(int channel) {
  SpectrometerBlock& r = Block();
  if (r.valid == 0 || !ActivatedHere() || !ChannelInRange(channel)) {
    PRISMOL_LOG(
        SpectrometerLog(), LogLevel::kWarn,
        "resetwlCoeff -- kann nicht durchgeführt werden, Spektrometer %s, valid=%d, activated=%d",
        std::string(SerialOf(r)).c_str(), r.valid, ActivatedHere() ? 1 : 0);
    return kNeutralNumber;
  }
  const int result = list_.Communications().Call(
      r.communicationType, kNeutralNumber, &Communication::GetWLCoeff, r.hmqHandle,
      static_cast<std::uint8_t>(channel), r.wlCoeff[channel]);
  if (result == 0) CalcWLArray();
  return result;
}

// Unlike ResetWlCoeff, no validity or activation check is made: only the channel range is checked
// before the coefficients are overwritten.
int Spectrometer::SetWlCoeff(const float coefficients[kCoefficientCount], int channel) {
  if (!ChannelInRange(channel)) return kNeutralNumber;
  SpectrometerBlock& r = Block();
  const std::string serial(SerialOf(r));
  for (int i = 0; i < kCoefficientCount; ++i) {
    r.wlCoeff[channel][i] = coefficients[i];
    PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace,
                "setwlCoeff -- Spektrometer %s wlCoeff[%d] = %f", serial.c_str(), i,
                coefficients[i]);
  }
  CalcWLArray();
  return 0;
}

// nullptr for a channel outside 0..kMaxChannels-1, so callers must check before indexing.
float* Spectrometer::WlCoeffOf(int channel) noexcept {
  return ChannelInRange(channel) ? Block().wlCoeff[channel] : nullptr;
}

// Evaluates channel 0's polynomial directly in double, without the table and without the long
// double of Polynomial, so its result can differ slightly from table values.
double Spectrometer::PixelToWavelength(float x) const noexcept {
  const float* a = Block().wlCoeff[0];
  const double p = x;
  return a[0] + a[1] * p + a[2] * p * p + a[3] * p * p * p + a[4] * p * p * p * p;
}

// Example with a row of 400.0, 400.5, 401.0 and 401.5 at pixels 0 to 3. For 400.7, the first value
// above it is at pixel 2: a start gives 1 and an end gives 3. A start at exactly 401.5 finds no
// value above it and returns kNoPixel.
std::uint16_t Spectrometer::WaveLengthToPixel(std::uint16_t channel, double wavelength,
                                              bool isStart) {
  const SpectrometerBlock& r = Block();
  if (channel >= kMaxChannels) return kNoPixel;
  const std::vector<double>& table = Shadow().wavelengthTable;
  const std::size_t row = static_cast<std::size_t>(channel) * r.noPixel;
  const std::uint16_t first = r.channelStartPixel[channel];
  const std::uint16_t last = r.channelEndPixel[channel];
  // A range the table does not hold cannot place anything.
  if (first > last || row + last >= table.size()) return kNoPixel;
  const std::string serial(SerialOf(r));
  // This check guarantees that the loop below finds its first value above the wavelength only
  // after pixel first. The start result p - 1 therefore never falls before first.
  if (isStart && table[row + first] > wavelength) {
    PRISMOL_LOG(
        SpectrometerLog(), LogLevel::kError,
        "waveLengthToPixel -- Spektrometer %s: Wellenlänge %f liegt unter dem ersten Pixel (%f)",
        serial.c_str(), wavelength, table[row + first]);
    return kNoPixel;
  }
  if (!isStart && table[row + last] < wavelength) {
    PRISMOL_LOG(
        SpectrometerLog(), LogLevel::kError,
        "waveLengthToPixel -- Spektrometer %s: Wellenlänge %f liegt über dem letzten Pixel (%f)",
        serial.c_str(), wavelength, table[row + last]);
    return kNoPixel;
  }
  for (std::uint32_t p = first; p <= last; ++p) {
    if (table[row + p] > wavelength) {
      if (isStart) return static_cast<std::uint16_t>(p > 0 ? p - 1 : first);
      return static_cast<std::uint16_t>(p < last ? p + 1 : last);
    }
  }
  return kNoPixel;
}

// Only recorded in the block; no library call is made here.
void Spectrometer::SetStrobe(std::uint16_t value) {
  Block().strobe = value;
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug,
              "setStrobe -- Spektrometer %s strobe auf %d gesetzt",
              std::string(SerialOf(Block())).c_str(), value);
}

// The port is handed to the library unchecked; only validity and a local activation are required.
int Spectrometer::SetAnalogOut(int port, float value) {
  SpectrometerBlock& r = Block();
  if (r.valid == 0 || !ActivatedHere()) {
    PRISMOL_LOG(
        SpectrometerLog(), LogLevel::kWarn,
        "setAnalogOut -- kann nicht durchgeführt werden, Spektrometer %s, valid=%d, activated=%d",
        std::string(SerialOf(r)).c_str(), r.valid, ActivatedHere() ? 1 : 0);
    return kNeutralNumber;
  }
  return list_.Communications().Call(r.communicationType, kNeutralNumber,
                                     &Communication::SetAnalogOut, r.hmqHandle, port, value);
}

int Spectrometer::SetDigitalOut(int port, int value) {
  SpectrometerBlock& r = Block();
  if (r.valid == 0 || !ActivatedHere()) {
    PRISMOL_LOG(
        SpectrometerLog(), LogLevel::kWarn,
        "setDigitalOut -- kann nicht durchgeführt werden, Spektrometer %s, valid=%d, activated=%d",
        std::string(SerialOf(r)).c_str(), r.valid, ActivatedHere() ? 1 : 0);
    return kNeutralNumber;
  }
  const int result = list_.Communications().Call(
      r.communicationType, kNeutralNumber, &Communication::SetDigitalOut, r.hmqHandle, port, value);
  // Only ports 1 to 10 have a slot to remember their value in.
  if (result == 0 && PortInRange(port)) r.digitalOut[port - 1] = value;
  return result;
}

// Ports are numbered from 1; an index outside 1..kDigitalPorts gives the neutral number instead of
// a remembered value.
int Spectrometer::GetDigitalOut(int port) const noexcept {
  return PortInRange(port) ? Block().digitalOut[port - 1] : kNeutralNumber;
}

// Bit p - 1 is set for each port p with a nonzero remembered value: ports 1 and 3 on give 0b101 =
// 5.
int Spectrometer::GetOutputLines() {
  int lines = 0;
  for (int p = 1; p <= kDigitalPorts; ++p) {
    if (Block().digitalOut[p - 1] != 0) lines |= 1 << (p - 1);
  }
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kTrace, "getOutputLines -- Rückgabe %d", lines);
  return lines;
}

// Calls the library without the validity and activation checks that the output setters make.
void Spectrometer::GetValidIntegrationLimits(float limits[2]) {
  SpectrometerBlock& r = Block();
  list_.Communications().Call(r.communicationType, &Communication::GetValidIntegrationLimits,
                              r.hmqHandle, limits);
}

}  // namespace prismol
