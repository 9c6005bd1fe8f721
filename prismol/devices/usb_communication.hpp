// What the two interface-library communications share: binding the library,
// starting it with its window thread, ending it, the window procedure,
// keeping the shared list in step with the library's device list, and the
// device operations both library generations do alike; the operations that
// are each generation's own are declared once, in LibraryCommunication.
//
// The objects of the bridge live as long as the process (they are never
// destroyed at unload), so a process that ends without an exit leaves its
// window thread running instead of joining it under static destructors.
// Destroying a started object stops its thread first.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.hpp"
#include "prismol/devices/binding.hpp"
#include "prismol/devices/window_thread.hpp"
#include "prismol/list/callbacks.hpp"
#include "prismol/list/communication.hpp"
#include "prismol/log/private_logger.hpp"

namespace prismol {

class SpectrometerList;

// The library's list holds at most this many entries for the bridge.
inline constexpr int kMaxListedDevices = 20;
// Attempts of the library's start, and its port argument (USB only).
inline constexpr int kInitAttempts = 3;
inline constexpr short kUsbOnly = 0;
// Serial numbers of a list entry: at most this many bytes.
inline constexpr std::size_t kListSerialBytes = 10;

// What the communication needs of the rest of the bridge.
struct CommunicationHost {
  SpectrometerList* list = nullptr;
  JavaCallbacks* callbacks = nullptr;
  // Binds the callbacks to the calling package (false: init fails).
  std::function<bool(JNIEnv_*)> startCallbacks;
  // Forgets the callbacks' class (exit).
  std::function<void(JNIEnv_*)> endCallbacks;
  // A measurement completion for the record in `slot` with the library's
  // code, on the window thread.
  std::function<void(int slot, std::int32_t code)> measurementReady;
};

struct ListedDevice {
  std::string serialNumber;
  std::uint8_t status = 0;
};

// The library's device list as one read gave it.
struct LibraryList {
  std::vector<ListedDevice> devices;
  int count = 0;          // the library's answer
  bool complete = false;  // no error, and no device left out for want of room
  bool Lists(std::string_view serialNumber) const noexcept;
};

// The entry points that both libraries have: first in each generation's
// table of bound names, in this order; the generation's own follow, and
// HMQ_Register comes last (LibraryNames).
enum AlikeEntry : std::size_t {
  kInitEntry,
  kDoneEntry,
  kGetListEntry,
  kActivateEntry,
  kDeactivateEntry,
  kAlikeEntries
};
inline constexpr BoundName kAlikeNames[kAlikeEntries] = {{"HMQ_Init", "Init"},
                                                         {"HMQ_Done", "Done"},
                                                         {"HMQ_GetList", "GetList"},
                                                         {"HMQ_Activate", "Activate"},
                                                         {"HMQ_Deactivate", "Deactivate"}};
inline constexpr BoundName kRegisterName{"HMQ_Register", "Register"};

// A generation's table of `Count` bound names: the alike entries, `own`,
// HMQ_Register.
template <std::size_t Count, std::size_t N>
constexpr std::array<BoundName, Count> LibraryNames(const BoundName (&own)[N]) {
  static_assert(Count == kAlikeEntries + N + 1);
  std::array<BoundName, Count> names{};
  std::size_t at = 0;
  for (const BoundName& name : kAlikeNames) names[at++] = name;
  for (const BoundName& name : own) names[at++] = name;
  names[at] = kRegisterName;
  return names;
}

// A generation's table as the base uses it: the names, and what tells the
// generations apart where they call alike.
struct LibraryTable {
  std::int32_t type = 0;              // 1 or 2
  const char* className = nullptr;    // "USB2Communication"
  const char* fileName = nullptr;     // "hx2040.dll"
  PrivateLogger& (*log)() = nullptr;  // the communication's logger
  std::span<const BoundName> names;   // LibraryNames: bound in this order
  // The place of the library's int (int handle, unsigned char output,
  // unsigned char value) that sets a digital output.
  std::size_t setDigitalOut = 0;
  std::int32_t unusableActivation = kNeutralNumber;  // Activate's answer while not usable
  unsigned char shutterOutput = 0;                   // the library's output of the shutter
};

// The C types of those entry points.
using DoneFunction = int (*)();
using DeactivateFunction = int (*)(int);
using SetDigitalOutFunction = int (*)(int, unsigned char, unsigned char);
using RegisterFunction = int (*)(platform::WindowId);
// Compiles only for entry points of those types.
constexpr bool HasAlikeEntries(DoneFunction, DeactivateFunction, SetDigitalOutFunction,
                               RegisterFunction) noexcept {
  return true;
}

class UsbCommunication : public Communication {
 public:
  ~UsbCommunication() override;

  // The host may be set before init; it must outlive the started object.
  void SetHost(CommunicationHost host);

  bool Init(JNIEnv_* env) override;
  bool Exit(JNIEnv_* env) override;
  void UpdateDevices(SpectrometerList& list, bool duringInit) override;
  void RemoveDevices(SpectrometerList& list) override;

  // The device operations that both generations do alike, over the
  // table's entry points and the generation's hooks below; the others are
  // each generation's own (LibraryCommunication).
  std::int32_t Activate(const char* serialNumber) override;
  bool Deactivate(std::int32_t handle) override;
  int UseShutter(std::int32_t handle, int open, int waitMs) override;
  // Ports 1 to 10.
  int SetDigitalOut(std::int32_t handle, int port, int value) override;
  bool PostStartMark(int slot, std::uint64_t start) override;

  bool Loaded() const noexcept { return loaded_.load(); }
  bool Started() const noexcept { return window_.Running(); }
  platform::WindowId MessageWindow() const noexcept { return window_.Window(); }
  std::int32_t Type() const noexcept { return table_.type; }

  // The window procedure's work for one message.
  std::intptr_t HandleMessage(platform::WindowId window, std::uint32_t message,
                              std::uintptr_t wParam, std::intptr_t lParam) noexcept;

 protected:
  // Binds the library at `libraryPath` with the table's names.
  UsbCommunication(const LibraryTable& table, const std::string& libraryPath);

  void* Entry(std::size_t index) const noexcept { return binding_.Entry(index); }
  // The bound function at `index` as the type `F` of its library.
  template <class F>
  F Bound(std::size_t index) const noexcept {
    return reinterpret_cast<F>(Entry(index));
  }
  // Logs "<operation> -- Laden der <file> nicht erfolgreich" when the
  // library is not usable; true when it is.
  bool Usable(const char* operation);
  PrivateLogger& Log() noexcept { return log_; }

  // The library's operations that both generations call alike.
  int LibraryDone();
  int LibraryRegister(platform::WindowId window);
  int LibraryDeactivate(std::int32_t handle);
  int LibrarySetDigitalOut(std::int32_t handle, unsigned char output, bool on);

  // Each generation's own steps.
  virtual int LibraryInit(short port) = 0;
  // The library's activation of the device of `serialNumber` (null: none).
  virtual int LibraryActivate(const char* serialNumber) = 0;
  // A non-zero result means the device does not answer.
  virtual int ProbeDigitalInput(std::int32_t handle) = 0;
  // Reads the library's list (at most kMaxListedDevices entries), with its
  // log lines.
  virtual LibraryList ReadList() = 0;
  // The library's output of a bridge port of 1 to 10.
  virtual unsigned char OutputOfPort(int port) = 0;
  // Tells that a port is not one of 1 to 10.
  virtual void InvalidPort() = 0;
  // After a successful library start, before the window thread.
  virtual void AfterLibraryInit() {}

  // Copies a library's serial text, at most kListSerialBytes bytes.
  static std::string BoundedSerial(const char* bytes) noexcept;
  // Copies a library's text of at most `sourceBytes` bytes into a caller's
  // buffer of `capacity` bytes, cut to fit and always terminated.
  static void CopyLibraryText(char* destination, std::size_t capacity, const char* source,
                              std::size_t sourceBytes) noexcept;
  // Takes the first entries of a list answer of `count` entries (bounded
  // to 0..kMaxListedDevices) as `read` gives them; warns when the list
  // needs more than `size`.
  LibraryList UsableList(int count, unsigned required, unsigned size,
                         const std::function<ListedDevice(int)>& read);
  // The list answer of `getList` (size, required, entries) for entries of
  // type `Entry` (SerialNumber, Status), offered `size` bytes with
  // `required` as the library first sees it.
  template <class Entry, class GetList>
  LibraryList ReadEntries(GetList getList, unsigned size, unsigned required) {
    Entry entries[kMaxListedDevices];
    std::memset(entries, 0, sizeof entries);
    const int count = getList(size, &required, entries);
    return UsableList(count, required, size, [&](int i) {
      return ListedDevice{BoundedSerial(entries[i].SerialNumber), entries[i].Status};
    });
  }

  // Ends the window thread, the callbacks' class and the library (the
  // derived destructor calls it while the library's operations exist).
  void StopAndUnload(JNIEnv_* env, int* doneResult);

 private:
  // The window procedure of a type: it forwards to the object that started
  // that type's window.
  template <std::int32_t T>
  static std::intptr_t MessageProcedure(platform::WindowId window, std::uint32_t message,
                                        std::uintptr_t wParam, std::intptr_t lParam);
  platform::WindowProcedure Procedure() noexcept;
  bool RegisterUsbEvents(platform::WindowId window);
  // The messages taken out of the window thread's queue while it handles
  // device changes, in their order, and a quit request met there.
  struct QueuedMessages {
    std::deque<platform::WindowMessage> messages;
    bool quit = false;
    std::int32_t quitCode = 0;
  };
  // Moves everything queued for the window thread now to the end of
  // `queued` (nothing once a quit request was met: the loop ends there).
  static void TakeQueuedMessages(QueuedMessages& queued);
  // Device changes of `window` that start with `change`: each run of them
  // queued one after another costs at most one removal and then one arrival
  // comparison; the other messages are handled in their places.
  void HandleDeviceChanges(platform::WindowId window, std::uintptr_t change);
  // Whether a comparison may still begin: not once the window's end was
  // handled or is queued, the loop is to end, or the process ends its
  // list updates.
  bool ComparisonsEnded(platform::WindowId window, const QueuedMessages& queued) const noexcept;
  // Device changes that come once comparisons have ended are only logged.
  void LogNotCompared();
  // Under the list mutex: true (logged) when the process ended its list
  // updates while this comparison read the library; it then changes
  // nothing.
  bool UpdatesEnded(const SpectrometerList& list, const char* operation);
  JavaCallbacks& Callbacks() noexcept;

  void BindLibrary(const std::string& path);

  PrivateLogger& log_;
  const LibraryTable table_;
  std::atomic<bool> loaded_{false};
  LibraryBinding binding_;
  WindowThread window_;
  CommunicationHost host_;
  std::mutex lifecycleMutex_;  // init and exit
  // The window's WM_DESTROY was handled: device changes no longer reach
  // the library (window thread only; cleared before the thread starts).
  bool windowEnding_ = false;
};

// The device operations that are each library generation's own, declared
// once for both: `Generation` is the generation's class, and its source
// defines each of them for LibraryCommunication<Generation> (and
// instantiates the class there).
template <class Generation>
class LibraryCommunication : public UsbCommunication {
 public:
  // What the device is.
  int GetFirmware(std::int32_t handle, char* text, std::size_t capacity) override;
  int GetDetectorType(std::int32_t handle, char* text, std::size_t capacity) override;
  int GetNoChannel(std::int32_t handle, std::uint8_t* channels) override;
  int GetNoPixel(std::int32_t handle, std::uint32_t* pixels) override;
  int GetWLCoeff(std::int32_t handle, std::uint8_t channel, float coefficients[5]) override;
  // What it measures, and how.
  int GetStartStopPixel(std::int32_t handle, std::uint8_t channel, std::uint16_t* first,
                        std::uint16_t* last) override;
  int SetPixelSelection(std::int32_t handle, std::uint8_t channel, std::uint16_t first,
                        std::uint16_t last) override;
  bool IntTimeIsValid(std::int32_t handle, float intTime) override;
  void GetValidIntegrationLimits(std::int32_t handle, float limits[2]) override;
  bool AverageIsValid(std::int32_t average) override;
  int SetStrobe(std::int32_t handle, std::uint16_t strobe) override;
  // A measurement and its scan.
  int Measure(std::int32_t handle, std::uint8_t channel, std::uint16_t startPixel,
              std::uint16_t endPixel, float intTime, std::int32_t average, std::uint16_t smooth,
              std::uint16_t strobe) override;
  int StopMeasure(std::int32_t handle) override;
  int FinishMeasurement(std::int32_t handle) override;
  int GetRawData(std::int32_t handle, std::uint8_t channel, double* counts, std::int32_t* saturated,
                 std::uint32_t pixels) override;
  int SetAnalogOut(std::int32_t handle, int port, float value) override;

 protected:
  using UsbCommunication::UsbCommunication;

  int LibraryInit(short port) override;
  int LibraryActivate(const char* serialNumber) override;
  int ProbeDigitalInput(std::int32_t handle) override;
  LibraryList ReadList() override;
  unsigned char OutputOfPort(int port) override;
  void InvalidPort() override;

  Generation& Self() noexcept { return static_cast<Generation&>(*this); }
};

}  // namespace prismol
