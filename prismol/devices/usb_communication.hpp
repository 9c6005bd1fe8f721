// What the two interface-library communications share: binding the library,
// starting it with its window thread, ending it, the window procedure, and
// keeping the shared list in step with the library's device list.
//
// The objects of the bridge live as long as the process (they are never
// destroyed at unload), so a process that ends without an exit leaves its
// window thread running instead of joining it under static destructors.
// Destroying a started object stops its thread first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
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

class UsbCommunication : public Communication {
 public:
  ~UsbCommunication() override;

  // The host may be set before init; it must outlive the started object.
  void SetHost(CommunicationHost host);

  bool Init(JNIEnv_* env) override;
  bool Exit(JNIEnv_* env) override;
  void UpdateDevices(SpectrometerList& list, bool duringInit) override;
  void RemoveDevices(SpectrometerList& list) override;

  // The device operations (Activate to GetValidIntegrationLimits) are each
  // library's class's own: they call that library's bound functions.
  bool Loaded() const noexcept { return loaded_.load(); }
  bool Started() const noexcept { return window_.Running(); }
  platform::WindowId MessageWindow() const noexcept { return window_.Window(); }
  std::int32_t Type() const noexcept { return type_; }

  // The window procedure's work for one message.
  std::intptr_t HandleMessage(platform::WindowId window, std::uint32_t message,
                              std::uintptr_t wParam, std::intptr_t lParam) noexcept;

 protected:
  // type 1 or 2; className "USB2Communication"; fileName "hx2040.dll".
  UsbCommunication(std::int32_t type, const char* className, const char* fileName,
                   PrivateLogger& log);

  // Binds the library at `path` with `names` (the constructor's step).
  void BindLibrary(const std::string& path, std::span<const BoundName> names);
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

  // The library's own operations.
  virtual int LibraryInit(short port) = 0;
  virtual int LibraryDone() = 0;
  virtual int LibraryRegister(platform::WindowId window) = 0;
  virtual int LibraryDeactivate(std::int32_t handle) = 0;
  // A non-zero result means the device does not answer.
  virtual int ProbeDigitalInput(std::int32_t handle) = 0;
  // Reads the library's list (at most kMaxListedDevices entries), with its
  // log lines.
  virtual LibraryList ReadList() = 0;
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
  // The messages queued for the window thread, taken out of its queue: the
  // device changes of kind `change` for `window` are only counted, the
  // others kept in order, and a quit request remembered.
  struct QueuedMessages {
    int dropped = 0;
    std::vector<platform::WindowMessage> kept;
    bool quit = false;
    std::int32_t quitCode = 0;
  };
  static QueuedMessages TakeQueuedMessages(platform::WindowId window, std::uintptr_t change);
  JavaCallbacks& Callbacks() noexcept;

  const std::int32_t type_;
  const char* const className_;
  const char* const fileName_;
  PrivateLogger& log_;
  std::atomic<bool> loaded_{false};
  LibraryBinding binding_;
  WindowThread window_;
  CommunicationHost host_;
  std::mutex lifecycleMutex_;  // init and exit
};

}  // namespace prismol
