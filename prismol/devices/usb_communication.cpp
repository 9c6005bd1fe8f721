#include "prismol/devices/usb_communication.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>

#include "platform/clock.hpp"
#include "platform/messages.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/log/log_text.hpp"

namespace prismol {

namespace {

// Callbacks of a communication without a host: nothing reaches anyone.
class NoCallbacks : public JavaCallbacks {
 public:
  void SendEvent(int, const std::string&) override {}
  void InterruptMeasurement(void*) override {}
};

// The line values of a digital output.
constexpr unsigned char kLineOn = 1;
constexpr unsigned char kLineOff = 0;
// The bridge's digital output ports.
constexpr int kFirstDigitalPort = 1;
constexpr int kLastDigitalPort = 10;

// The object whose window a type's procedure serves.
std::atomic<UsbCommunication*> windowOwners[kUsb2Communication + 1];

}  // namespace

template <std::int32_t T>
std::intptr_t UsbCommunication::MessageProcedure(platform::WindowId window, std::uint32_t message,
                                                 std::uintptr_t wParam, std::intptr_t lParam) {
  UsbCommunication* owner = windowOwners[T].load();
  if (owner == nullptr) return platform::DefaultWindowProcedure(window, message, wParam, lParam);
  return owner->HandleMessage(window, message, wParam, lParam);
}

platform::WindowProcedure UsbCommunication::Procedure() noexcept {
  windowOwners[table_.type].store(this);
  return table_.type == kUsb1Communication ? &MessageProcedure<kUsb1Communication>
                                           : &MessageProcedure<kUsb2Communication>;
}

UsbCommunication::~UsbCommunication() {
  UsbCommunication* self = this;
  windowOwners[table_.type].compare_exchange_strong(self, nullptr);
}

UsbCommunication::UsbCommunication(const LibraryTable& table, const std::string& libraryPath)
    : log_(table.log()),
      table_(table),
      window_(table.className, std::string("ThreadProcUSB") + std::to_string(table.type), log_) {
  BindLibrary(libraryPath);
}

void UsbCommunication::SetHost(CommunicationHost host) {
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  host_ = std::move(host);
}

void UsbCommunication::BindLibrary(const std::string& path) {
  loaded_.store(true);
  binding_.Bind(path, table_.names);
  if (!binding_.Opened()) {
    PRISMOL_LOG(log_, LogLevel::kWarn, "%s -- Laden der %s nicht erfolgreich", table_.className,
                table_.fileName);
    loaded_.store(false);
    return;
  }
  if (!binding_.Complete()) loaded_.store(false);
}

bool UsbCommunication::Usable(const char* operation) {
  if (loaded_.load()) return true;
  PRISMOL_LOG(log_, LogLevel::kWarn, "%s -- Laden der %s nicht erfolgreich", operation,
              table_.fileName);
  return false;
}

int UsbCommunication::LibraryDone() { return Bound<DoneFunction>(kDoneEntry)(); }

int UsbCommunication::LibraryRegister(platform::WindowId window) {
  return Bound<RegisterFunction>(table_.names.size() - 1)(window);
}

int UsbCommunication::LibraryDeactivate(std::int32_t handle) {
  return Bound<DeactivateFunction>(kDeactivateEntry)(handle);
}

int UsbCommunication::LibrarySetDigitalOut(std::int32_t handle, unsigned char output, bool on) {
  return Bound<SetDigitalOutFunction>(table_.setDigitalOut)(handle, output,
                                                            on ? kLineOn : kLineOff);
}

std::int32_t UsbCommunication::Activate(const char* serialNumber) {
  if (!Usable("activate")) return table_.unusableActivation;
  PRISMOL_LOG(log_, LogLevel::kTrace, "activate -- vor sprung in dll.activate");
  const int result = LibraryActivate(serialNumber);
  PRISMOL_LOG(log_, LogLevel::kTrace, "activate -- nach sprung aus dll.activate, return %d",
              result);
  return result;
}

bool UsbCommunication::Deactivate(std::int32_t handle) {
  if (!Usable("deactivate")) return false;
  return (LibraryDeactivate(handle) & 0xFF) != 0;
}

int UsbCommunication::UseShutter(std::int32_t handle, int open, int waitMs) {
  if (!Usable("useShutter")) return kNeutralNumber;
  const int result = LibrarySetDigitalOut(handle, table_.shutterOutput, open != 0);
  if (waitMs > 0) platform::SleepMs(static_cast<std::uint32_t>(waitMs));
  if (result != 0)
    PRISMOL_LOG(log_, LogLevel::kDebug, "useShutter -- dll.SetDigOut Fehlernummer %d", result);
  return result;
}

int UsbCommunication::SetDigitalOut(std::int32_t handle, int port, int value) {
  if (!Usable("setDigitalOut")) return kNeutralNumber;
  if (port < kFirstDigitalPort || port > kLastDigitalPort) {
    InvalidPort();
    return kNeutralNumber;
  }
  const unsigned char output = OutputOfPort(port);
  // Any value but 0 switches the line on, as the record counts it.
  const int result = LibrarySetDigitalOut(handle, output, value != 0);
  if (result != 0) {
    PRISMOL_LOG(log_, LogLevel::kDebug, "setDigitalOut -- dll.SetDigOut Fehlernummer %d", result);
  } else {
    PRISMOL_LOG(log_, LogLevel::kTrace, "setDigitalOut -- portID %d, commID %d", port, output);
  }
  return result;
}

JavaCallbacks& UsbCommunication::Callbacks() noexcept {
  static NoCallbacks none;
  return host_.callbacks != nullptr ? *host_.callbacks : none;
}

std::string UsbCommunication::BoundedSerial(const char* bytes) noexcept {
  return std::string(bytes, strnlen(bytes, kListSerialBytes));
}

void UsbCommunication::CopyLibraryText(char* destination, std::size_t capacity, const char* source,
                                       std::size_t sourceBytes) noexcept {
  if (destination == nullptr || capacity == 0) return;
  const std::size_t length = strnlen(source, std::min(capacity - 1, sourceBytes));
  std::memcpy(destination, source, length);
  destination[length] = '\0';
}

bool LibraryList::Lists(std::string_view serialNumber) const noexcept {
  for (const ListedDevice& device : devices) {
    if (device.serialNumber == serialNumber) return true;
  }
  return false;
}

LibraryList UsbCommunication::UsableList(int count, unsigned required, unsigned size,
                                         const std::function<ListedDevice(int)>& read) {
  if (required > size) {
    PRISMOL_LOG(log_, LogLevel::kWarn,
                "updateDevices -- kann nicht mehr als insgesamt 20 USB-Geräte behandeln, required "
                "%d > size %d",
                static_cast<int>(required), static_cast<int>(size));
  }
  LibraryList list;
  list.count = count;
  list.complete = count >= 0 && count <= kMaxListedDevices && required <= size;
  const int used = count < 0 ? 0 : std::min(count, kMaxListedDevices);
  for (int i = 0; i < used; ++i) list.devices.push_back(read(i));
  return list;
}

bool UsbCommunication::Init(JNIEnv_* env) {
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  if (!Usable("init")) return false;
  // A running communication keeps its library and thread: the library's
  // start would end every activated device.  Only the callbacks follow the
  // calling package.
  if (window_.Running()) return !host_.startCallbacks || host_.startCallbacks(env);
  if (host_.startCallbacks && !host_.startCallbacks(env)) return false;
  for (int attempt = 1; attempt <= kInitAttempts; ++attempt) {
    PRISMOL_LOG(log_, LogLevel::kDebug, "init -- vor dll.init, %d. Versuch Spektrometer zu finden",
                attempt);
    const int result = LibraryInit(kUsbOnly);
    PRISMOL_LOG(log_, LogLevel::kDebug, "init -- nach dll.init, %d. Versuch Spektrometer zu finden",
                attempt);
    if (result >= 0) break;
  }
  AfterLibraryInit();
  windowEnding_ = false;
  const WindowStart start = window_.Start(
      Procedure(), [this](platform::WindowId window) { return RegisterUsbEvents(window); });
  switch (start) {
    case WindowStart::kReady:
      break;
    case WindowStart::kThreadFailed:
      PRISMOL_LOG(log_, LogLevel::kWarn, "init -- Messagethread nicht erzeugt");
      return false;
    case WindowStart::kTimedOut:
      PRISMOL_LOG(log_, LogLevel::kWarn, "init -- Fenster nicht rechtzeitig erzeugt");
      loaded_.store(false);
      break;
    default:  // the thread logged why
      loaded_.store(false);
      break;
  }
  return loaded_.load();
}

bool UsbCommunication::RegisterUsbEvents(platform::WindowId window) {
  PRISMOL_LOG(log_, LogLevel::kDebug, "registerUsbEvents -- vor dll.Register");
  const int result = LibraryRegister(window);
  PRISMOL_LOG(log_, LogLevel::kDebug, "registerUsbEvents -- dll.Register Rückgabewert %d", result);
  return (result & 0xFF) != 0;
}

void UsbCommunication::StopAndUnload(JNIEnv_* env, int* doneResult) {
  // The thread ends first: the library is never unloaded while the window
  // thread may be inside it, and the callbacks' class is deleted only when
  // no window thread can call back any more.  The caller may hold the entry
  // mutex (nExit): a host handler on the window thread that calls a native
  // method meanwhile gets its neutral answer at once, so this waits only
  // for the handler's own work.
  const bool started = window_.Running();
  window_.Stop();
  if (started && host_.endCallbacks) host_.endCallbacks(env);
  if (binding_.Opened() && binding_.Complete()) {
    const int result = LibraryDone();
    if (doneResult != nullptr) *doneResult = result;
  }
  binding_.Unload();
  loaded_.store(false);
}

bool UsbCommunication::Exit(JNIEnv_* env) {
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  if (!loaded_.load() || !binding_.Opened()) {
    PRISMOL_LOG(log_, LogLevel::kWarn, "exit -- Laden der %s nicht erfolgreich", table_.fileName);
    // A window thread of a start that failed late still ends here.
    if (window_.Running()) StopAndUnload(env, nullptr);
    return false;
  }
  int result = -1;
  StopAndUnload(env, &result);
  PRISMOL_LOG(log_, LogLevel::kTrace, "exit --nach freelibrary");
  return result == 0;
}

// The library's list is read before the list mutex is claimed: the library
// tries every device it sees while it rebuilds the list, which takes long
// with many devices, and the host's calls of every process wait for the
// mutex.  The mutex guards only the comparison and the record updates,
// which a comparison still reading when the process's end began does not
// make.
void UsbCommunication::UpdateDevices(SpectrometerList& list, bool duringInit) {
  if (!Usable("updateDevices")) return;
  const LibraryList library = ReadList();
  PRISMOL_LOG(log_, LogLevel::kDebug, "updateDevices -- nach dll.GetList, Anzahl freie Geräte %d",
              library.count);
  auto update = [&](PendingCallbacks& pending) {
    if (!duringInit && UpdatesEnded(list, "updateDevices")) return;
    for (std::size_t i = 0; i < library.devices.size(); ++i) {
      const ListedDevice& device = library.devices[i];
      const char* serial = device.serialNumber.c_str();
      bool found = false;
      for (int slot = 0; slot < kSlotCount && !found; ++slot) {
        SpectrometerBlock& record = list.Block().records[slot];
        const std::string slotSerial(SerialOf(record));
        if (slotSerial != device.serialNumber) continue;
        PRISMOL_LOG(log_, LogLevel::kTrace,
                    "updateDevices -- Specs[%d]: %s, specIdentity[%d]: %s sind gleich", slot,
                    slotSerial.c_str(), static_cast<int>(i), serial);
        if (record.valid != 0 && record.removedWhileReserved != 0) {
          // Back before its owner gave it up: the slot stays its owner's
          // (not activated; activating it again or releasing it both work)
          // and the host hears of the arrival as of any other.
          record.removedWhileReserved = 0;
          found = true;
          PRISMOL_LOG(
              log_, LogLevel::kInfo,
              "updateDevices -- Spektrometer %s an Position %d wieder angeschlossen, Besitzer %d",
              serial, slot, record.ownerHandle);
          if (!duringInit) pending.AddEvent(kDeviceAdded, device.serialNumber);
        } else if (record.valid != 0 || record.ownerHandle > 0) {
          PRISMOL_LOG(
              log_, LogLevel::kWarn,
              "updateDevices -- gültiges Spektrometer %s wiedergefunden -- sollte nicht passieren",
              serial);
          found = true;
        }
      }
      PRISMOL_LOG(log_, LogLevel::kTrace, "updateDevices -- specFound %d, Status %d", found ? 1 : 0,
                  static_cast<int>(device.status));
      // Devices activated in this process (status 2) are in the list already.
      if (found || device.status > 1) continue;
      const int slot = list.GetNextInvalidSpecNumber(device.serialNumber);
      if (slot == kNoSlot) continue;
      Spectrometer record = list.Record(slot);
      record.ResetEntry();
      record.SetSerialNumber(serial);
      record.Block().communicationType = table_.type;
      record.Block().listCommunicationType = table_.type;
      record.Block().valid = 1;
      PRISMOL_LOG(log_, LogLevel::kDebug,
                  table_.type == kUsb2Communication
                      ? "updateDevices -- Spektrometer %s an Position %d eingefügt"
                      : "updateDevices -- neues Spektrometer %s an Position %d eingefügt",
                  serial, slot);
      if (!duringInit) {
        pending.AddEvent(kDeviceAdded, device.serialNumber);
      } else {
        PRISMOL_LOG(log_, LogLevel::kTrace,
                    "updateDevices -- Spektrometer %s an Position %d gesetzt (init)", serial, slot);
      }
    }
  };
  if (!DeliverAfterRelease(list.Mutex(), update, Callbacks())) {
    PRISMOL_LOG(log_, LogLevel::kWarn,
                "updateDevices -- Auf globale Spektrometerliste konnte nicht zugegriffen werden");
  }
}

// A record counts as removed only when its device is gone: a device
// activated here (and not measuring, which may make it refuse) by its
// probe, every other one by its absence from the library's current list (a
// record that is only reserved has no handle to probe).  Records activated
// in another live process mean nothing to this process's library and are
// skipped.  The list and the probes are read before the list mutex is
// claimed, as in UpdateDevices.
void UsbCommunication::RemoveDevices(SpectrometerList& list) {
  if (!Usable("removeDevices")) return;
  struct Probe {
    bool done = false;
    std::int32_t handle = kNoHandle;
    bool answered = false;
  };
  std::array<Probe, kSlotCount> probes{};
  {
    // Which handles to probe: a short look under the mutex.
    ListLock lock(list.Mutex());
    if (lock.Held()) {
      for (int slot = 0; slot < kSlotCount; ++slot) {
        Spectrometer record = list.Record(slot);
        const SpectrometerBlock& block = record.Block();
        if (block.valid == 0 || block.listCommunicationType != table_.type ||
            !record.ActivatedHere())
          continue;
        if (record.Shadow().measureThread.Running()) continue;
        probes[static_cast<std::size_t>(slot)].handle = block.hmqHandle;
        probes[static_cast<std::size_t>(slot)].done = true;
      }
    }
  }
  for (std::size_t slot = 0; slot < probes.size(); ++slot) {
    Probe& probe = probes[slot];
    if (!probe.done) continue;
    // A measurement started meanwhile may make the device refuse: the
    // list tells then.
    if (list.Shadow(static_cast<int>(slot)).measureThread.Running()) {
      probe.done = false;
      continue;
    }
    probe.answered = ProbeDigitalInput(probe.handle) == 0;
  }
  const LibraryList library = ReadList();
  auto update = [&](PendingCallbacks& pending) {
    if (UpdatesEnded(list, "removeDevices")) return;
    if (table_.type == kUsb2Communication)
      PRISMOL_LOG(log_, LogLevel::kDebug,
                  "removeDevices -- vor Test, welches Gerät weggefallen ist");
    list.DropAbandonedClaims();
    for (int slot = 0; slot < kSlotCount; ++slot) {
      Spectrometer record = list.Record(slot);
      SpectrometerBlock& block = record.Block();
      if (block.valid == 0 || block.listCommunicationType != table_.type) continue;
      // Another live process's handles mean nothing to this library.
      if (record.ActivatedElsewhere()) continue;
      const std::string serial(SerialOf(block));
      const Probe& probe = probes[static_cast<std::size_t>(slot)];
      bool gone;
      if (record.ActivatedHere() && probe.done && probe.handle == block.hmqHandle) {
        gone = !probe.answered;
      } else {
        // Without a complete list nothing tells that the device left.
        gone = library.complete && !library.Lists(serial);
      }
      if (!gone) continue;
      block.activated = 0;
      block.removedWhileReserved = 1;
      list.Companion().activator[slot] = ProcessStamp{};
      LibraryDeactivate(block.hmqHandle);
      PRISMOL_LOG(log_, LogLevel::kInfo,
                  "removeDevices -- Spektrometer %s nicht mehr in aktueller Geräteliste, Gerät "
                  "ungültig und deaktiviert",
                  serial.c_str());
      // The measurement waiting for this device can no longer complete (one
      // still starting wakes its thread itself if it starts).
      if (const MeasureThread::Taken taken = record.Shadow().measureThread.Take();
          taken.claim == MeasureThread::Claim::kWakeUp)
        pending.AddInterrupt(taken.wakeUp);
      if (block.ownerHandle != 0) {
        pending.AddEvent(kDeviceRemoved, serial);
      } else {
        record.UnReserve(0);
      }
    }
    PRISMOL_LOG(log_, LogLevel::kDebug, "removeDevices -- beendet");
  };
  if (!DeliverAfterRelease(list.Mutex(), update, Callbacks())) {
    PRISMOL_LOG(log_, LogLevel::kWarn,
                "removeDevices -- Auf globale Spektrometerliste konnte nicht zugegriffen werden");
  }
}

namespace {

// An arrival or removal on the window's interfaces: each makes the window
// thread compare the lists.
bool IsDeviceChange(const platform::WindowMessage& message, platform::WindowId window) noexcept {
  return message.window == window && message.message == platform::WM_DEVICECHANGE &&
         (message.wParam == platform::DBT_DEVICEARRIVAL ||
          message.wParam == platform::DBT_DEVICEREMOVECOMPLETE);
}

}  // namespace

void UsbCommunication::TakeQueuedMessages(QueuedMessages& queued) {
  if (queued.quit) return;
  platform::WindowMessage message;
  for (;;) {
    const platform::NextMessageResult result = platform::NextMessage(message, 0);
    if (result == platform::NextMessageResult::kTimeout) return;
    if (result == platform::NextMessageResult::kQuit) {
      queued.quit = true;
      queued.quitCode = static_cast<std::int32_t>(message.wParam);
      return;
    }
    queued.messages.push_back(message);
  }
}

bool UsbCommunication::UpdatesEnded(const SpectrometerList& list, const char* operation) {
  if (!list.DeviceUpdatesEnded()) return false;
  PRISMOL_LOG(log_, LogLevel::kDebug, "%s -- Ende der Listenpflege begonnen, Vergleich verworfen",
              operation);
  return true;
}

void UsbCommunication::LogNotCompared() {
  PRISMOL_LOG(log_, LogLevel::kDebug,
              host_.list->DeviceUpdatesEnded()
                  ? "MessageProcedureUSB%d -- WM_DEVICECHANGE nach Ende der Listenpflege nicht "
                    "verglichen"
                  : "MessageProcedureUSB%d -- WM_DEVICECHANGE nach WM_DESTROY nicht verglichen",
              static_cast<int>(table_.type));
}

bool UsbCommunication::ComparisonsEnded(platform::WindowId window,
                                        const QueuedMessages& queued) const noexcept {
  if (windowEnding_ || queued.quit || host_.list->DeviceUpdatesEnded()) return true;
  return std::any_of(queued.messages.begin(), queued.messages.end(),
                     [window](const platform::WindowMessage& message) {
                       return message.window == window && message.message == platform::WM_DESTROY;
                     });
}

// Every comparison reads the library's list afresh, so one removal
// comparison and then one arrival comparison cover a whole run of device
// changes of both kinds queued one after another: a device that left and
// came back within the run is removed and entered again.  The messages
// queued meanwhile are taken out of the queue (to see where the run ends
// and whether the window's end is queued) and handled here in their order;
// a change queued after another message is compared only after that
// message, so a completion queued before a removal is fetched before the
// removal deactivates its device.  Once the window's end is handled or
// queued, or the process has ended its list updates (its last instance
// ends while the other library's window may still be running), no
// comparison begins any more, and the loop ends as soon as the queue is
// empty.
void UsbCommunication::HandleDeviceChanges(platform::WindowId window, std::uintptr_t change) {
  const int n = table_.type;
  const auto compare = [&](bool arrival) {
    try {
      if (arrival) {
        PRISMOL_LOG(log_, LogLevel::kDebug,
                    "MessageProcedureUSB%d -- DBT_DEVICEARRIVAL: vor comm.updateDevices", n);
        UpdateDevices(*host_.list, false);
        PRISMOL_LOG(log_, LogLevel::kDebug,
                    "MessageProcedureUSB%d -- DBT_DEVICEARRIVAL: nach comm.updateDevices", n);
      } else {
        PRISMOL_LOG(log_, LogLevel::kDebug,
                    "MessageProcedureUSB%d -- DBT_DEVICEREMOVECOMPLETE: vor comm.removeDevices", n);
        RemoveDevices(*host_.list);
        PRISMOL_LOG(log_, LogLevel::kDebug,
                    "MessageProcedureUSB%d -- DBT_DEVICEREMOVECOMPLETE: nach comm.removeDevices",
                    n);
      }
    } catch (...) {
      PRISMOL_LOG(log_, LogLevel::kDebug,
                  "MessageProcedureUSB%d -- Exception in comm.updateDevices", n);
    }
  };
  QueuedMessages queued;
  for (;;) {
    TakeQueuedMessages(queued);
    bool removal = change == platform::DBT_DEVICEREMOVECOMPLETE;
    bool arrival = !removal;
    int merged = 0;
    while (!queued.messages.empty() && IsDeviceChange(queued.messages.front(), window)) {
      (queued.messages.front().wParam == platform::DBT_DEVICEARRIVAL ? arrival : removal) = true;
      queued.messages.pop_front();
      ++merged;
    }
    if (merged > 0)
      PRISMOL_LOG(log_, LogLevel::kDebug,
                  "MessageProcedureUSB%d -- %d weitere WM_DEVICECHANGE zusammengefasst", n, merged);
    bool skipped = false;
    if (removal) {
      skipped = ComparisonsEnded(window, queued);
      if (!skipped) compare(false);
      TakeQueuedMessages(queued);
    }
    if (arrival) {
      skipped = skipped || ComparisonsEnded(window, queued);
      if (!skipped) compare(true);
    }
    if (skipped) LogNotCompared();
    // What follows the run, in its order, up to the next device change.
    while (!queued.messages.empty() && !IsDeviceChange(queued.messages.front(), window)) {
      const platform::WindowMessage later = queued.messages.front();
      queued.messages.pop_front();
      platform::DispatchMessage(later);
    }
    if (queued.messages.empty()) break;
    change = queued.messages.front().wParam;
    queued.messages.pop_front();
  }
  if (queued.quit) platform::PostQuitMessage(queued.quitCode);
}

namespace {
// The bridge's own message to its window: a start's mark (wParam the
// record's slot, lParam the start's number).
constexpr std::uint32_t kStartMarkMessage = platform::WM_USER + 0x100;
}  // namespace

bool UsbCommunication::PostStartMark(int slot, std::uint64_t start) {
  const platform::WindowId window = window_.Window();
  if (window == platform::kNoWindow || host_.list == nullptr) return false;
  return platform::PostMessage(window, kStartMarkMessage, static_cast<std::uintptr_t>(slot),
                               static_cast<std::intptr_t>(start));
}

std::intptr_t UsbCommunication::HandleMessage(platform::WindowId window, std::uint32_t message,
                                              std::uintptr_t wParam,
                                              std::intptr_t lParam) noexcept {
  const int n = table_.type;
  switch (message) {
    case platform::WM_DESTROY:
      PRISMOL_LOG(log_, LogLevel::kDebug, "MessageProcedureUSB%d -- WM_DESTROY", n);
      windowEnding_ = true;
      platform::PostQuitMessage(0);
      return platform::DefaultWindowProcedure(window, message, wParam, lParam);
    case platform::WM_DEVICECHANGE:
      if (host_.list == nullptr) return 0;
      if (wParam != platform::DBT_DEVICEARRIVAL && wParam != platform::DBT_DEVICEREMOVECOMPLETE)
        return 0;
      if (windowEnding_ || host_.list->DeviceUpdatesEnded()) {
        LogNotCompared();
        return 0;
      }
      try {
        HandleDeviceChanges(window, wParam);
      } catch (...) {
        PRISMOL_LOG(log_, LogLevel::kDebug,
                    "MessageProcedureUSB%d -- Exception in comm.updateDevices", n);
      }
      return 0;
    case platform::WM_MEASREADY:
      try {
        PRISMOL_LOG(log_, LogLevel::kDebug, "MessageProcedureUSB%d -- WM_MEASREADY", n);
        if (host_.list == nullptr) return 0;
        const int slot = host_.list->FindByHandle(static_cast<std::int32_t>(lParam), table_.type);
        if (slot != kNoSlot && host_.measurementReady)
          host_.measurementReady(slot, platform::CodeFromWParam(wParam));
      } catch (...) {
        PRISMOL_LOG(log_, LogLevel::kDebug,
                    "MessageProcedureUSB%d -- Exception in comm.updateDevices", n);
      }
      return 0;
    case kStartMarkMessage:
      // The window has met every completion posted before that start.
      if (host_.list != nullptr && wParam < static_cast<std::uintptr_t>(kSlotCount))
        host_.list->Shadow(static_cast<int>(wParam))
            .measureThread.Marked(static_cast<std::uint64_t>(lParam));
      return 0;
    default:
      return platform::DefaultWindowProcedure(window, message, wParam, lParam);
  }
}

}  // namespace prismol
