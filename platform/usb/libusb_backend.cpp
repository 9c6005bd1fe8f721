// The libusb backend: devices through usbfs, completions and hotplug on the
// library's own event thread.  Nothing synchronous runs in a libusb callback.
#include "platform/usb/libusb_backend.hpp"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/error.hpp"
#include "platform/usb/sync_transfer.hpp"

namespace platform::usb {

namespace {

// Size of the port-number buffer; a device whose port chain does not fit gets no path and is
// skipped by enumeration and hotplug.
constexpr int kMaxPortChain = 7;
constexpr std::size_t kConfigHeaderSize = 9;
constexpr std::size_t kTotalLengthOffset = 2;
// A libusb transfer timeout of 0 means none: a submitted transfer ends only by completing or being
// cancelled.
constexpr unsigned kNoTimeout = 0;

// The context, its event thread and the hotplug registrations.
class Context {
 public:
  // If libusb_init fails, context_ stays null and no event thread starts; every user checks Get()
  // for null before touching libusb.
  Context() {
    if (libusb_init(&context_) != LIBUSB_SUCCESS) {
      context_ = nullptr;
      return;
    }
    // The thread starts only after context_ is set, because Run passes it to libusb on every
    // iteration.
    events_ = std::thread([this] { Run(); });
  }

  // Shutdown order matters: stop_ is raised, every hotplug callback is deregistered (waiting out
  // any one that is running), the blocked event call is interrupted so Run sees stop_, the thread
  // is joined, and only then is the context freed.
  ~Context() {
    if (!context_) return;
    stop_.store(1);
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, registration] : hotplug_) Deregister(*registration);
    }
    libusb_interrupt_event_handler(context_);
    events_.join();
    libusb_exit(context_);
  }

  libusb_context* Get() const { return context_; }

  // Owned by hotplug_ and reached by OnHotplug through libusb's user-data pointer; active is read
  // and written only under running, so once Deregister returns the callback is never called again.
  struct Registration {
    Context* owner = nullptr;
    std::mutex running;  // held while the callback runs
    bool active = true;
    std::vector<DeviceId> filter;
    HotplugFn callback;
    libusb_hotplug_callback_handle handle = 0;
    bool registered = false;
  };

  std::uint64_t AddHotplug(std::span<const DeviceId> filter, HotplugFn callback) {
    // Zero is the failure id; nextHotplug_ starts at 1, so no real registration ever gets it.
    if (!context_ || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return 0;
    auto registration = std::make_unique<Registration>();
    registration->owner = this;
    registration->filter.assign(filter.begin(), filter.end());
    registration->callback = std::move(callback);
    // Arrivals and departures of every device are registered, and the filter is applied in
    // OnHotplug; flags 0 means devices already present are not reported.
    const int rc = libusb_hotplug_register_callback(
        context_,
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, &Context::OnHotplug, registration.get(), &registration->handle);
    // On failure the unique_ptr frees the registration, which libusb then holds no pointer to.
    if (rc != LIBUSB_SUCCESS) return 0;
    registration->registered = true;
    // OnHotplug reaches the registration through its user-data pointer, not through this map, so
    // an event arriving before the insertion still finds it.
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextHotplug_++;
    hotplug_[id] = std::move(registration);
    return id;
  }

  void RemoveHotplug(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = hotplug_.find(id);
    if (it == hotplug_.end()) return;
    // Deregister waits while a callback of this registration runs, so RemoveHotplug must not be
    // called from inside that same callback.
    Deregister(*it->second);
    // The object stays until the context goes: libusb may still hold its
    // address for a callback that is being delivered.
  }

 private:
  // stopFlag_ is never set, so each libusb_handle_events_completed call returns after handling
  // events or being interrupted, and the loop then tests stop_.
  void Run() {
    while (!stop_.load()) libusb_handle_events_completed(context_, &stopFlag_);
  }

  void Deregister(Registration& registration) {
    if (registration.registered) {
      libusb_hotplug_deregister_callback(context_, registration.handle);
      registration.registered = false;
    }
    // Taking running waits for a callback in progress; after active is false under it, later
    // events are dropped.
    std::lock_guard running(registration.running);
    registration.active = false;
  }

  static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device,
                                   libusb_hotplug_event event, void* data) {
    auto& registration = *static_cast<Registration*>(data);
    libusb_device_descriptor descriptor{};
    // Devices whose descriptor or port chain cannot be read, such as root hubs with depth 0,
    // produce no event; returning 0 keeps the registration.
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) return 0;
    std::array<std::uint8_t, kMaxPortChain> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), kMaxPortChain);
    if (depth <= 0) return 0;
    // Building the path and calling the callback may throw; nothing may propagate into libusb's C
    // code.
    try {
      DeviceInfo info{{descriptor.idVendor, descriptor.idProduct},
                      PathOf(libusb_get_bus_number(device),
                             std::span(ports.data(), static_cast<std::size_t>(depth)))};
      // The DeviceInfo is built before locking; active is tested under the lock so a concurrent
      // Deregister cannot slip between the test and the call.
      std::lock_guard running(registration.running);
      if (registration.active && Matches(registration.filter, info.id)) {
        registration.callback(info, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
      }
    } catch (...) {
      // A hotplug event that cannot be delivered is dropped.
    }
    return 0;  // stay registered
  }

  libusb_context* context_ = nullptr;
  std::atomic<int> stop_{0};
  int stopFlag_ = 0;  // libusb's "completed" flag; the loop tests stop_
  std::thread events_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::unique_ptr<Registration>> hotplug_;
  std::uint64_t nextHotplug_ = 1;
};

class LibusbHandle;

// Wraps one reusable libusb_transfer and its own buffer: Submit fills and submits it, OnDone
// reports the result on the event thread, pending_ says whether it is with libusb, and inFlight_
// counts submissions whose completion has not yet returned.
class LibusbTransfer final : public AsyncTransfer {
 public:
  LibusbTransfer(LibusbHandle& handle, libusb_device_handle* device, Endpoint endpoint,
                 std::size_t size, CompletionFn completion);
  ~LibusbTransfer() override;
  bool Valid() const { return transfer_ != nullptr; }
  std::uint8_t Address() const { return endpoint_.address; }

  std::span<std::uint8_t> Buffer() noexcept override { return buffer_; }

  std::uint32_t Submit(std::size_t length) noexcept override {
    std::lock_guard lock(mutex_);
    // Resubmitting while pending, a length beyond the buffer, or one beyond libusb's int length is
    // rejected before touching libusb.
    if (pending_ || length > buffer_.size() || length > static_cast<std::size_t>(INT32_MAX)) {
      return win32::kInvalidParameter;
    }
    const int intLength = static_cast<int>(length);
    // Only interrupt endpoints get an interrupt transfer; every other endpoint type is sent as a
    // bulk transfer.
    if (endpoint_.type == EndpointType::kInterrupt) {
      libusb_fill_interrupt_transfer(transfer_, device_, endpoint_.address, buffer_.data(),
                                     intLength, &LibusbTransfer::OnDone, this, kNoTimeout);
    } else {
      libusb_fill_bulk_transfer(transfer_, device_, endpoint_.address, buffer_.data(), intLength,
                                &LibusbTransfer::OnDone, this, kNoTimeout);
    }
    const int rc = libusb_submit_transfer(transfer_);
    if (rc != LIBUSB_SUCCESS) {
      // A device that is gone maps to kDeviceNotConnected; other errors go through the general
      // mapping.
      return rc == LIBUSB_ERROR_NO_DEVICE ? win32::kDeviceNotConnected : Win32FromLibusb(rc);
    }
    // pending_ and inFlight_ change only on success and under mutex_, which OnDone also takes, so
    // its decrement always comes after this increment.
    pending_ = true;
    ++inFlight_;
    return win32::kSuccess;
  }

  void Cancel() noexcept override {
    std::lock_guard lock(mutex_);
    // Cancellation is asynchronous: OnDone still runs, with the cancelled status, and AwaitIdle
    // waits for it.
    if (pending_) libusb_cancel_transfer(transfer_);
  }

  void AwaitIdle() noexcept override {
    std::unique_lock lock(mutex_);
    // Waits until every completion callback has returned, not just until libusb finished the
    // transfer.
    idle_.wait(lock, [this] { return inFlight_ == 0; });
  }

 private:
  static void LIBUSB_CALL OnDone(libusb_transfer* transfer) {
    auto& self = *static_cast<LibusbTransfer*>(transfer->user_data);
    // A negative actual_length is reported as 0 bytes.
    const TransferResult result{Win32FromLibusbTransferStatus(transfer->status),
                                static_cast<std::size_t>(std::max(transfer->actual_length, 0))};
    {
      std::lock_guard lock(self.mutex_);
      // pending_ is cleared and the lock released before the completion runs, so the completion
      // can call Submit again on this transfer.
      self.pending_ = false;
    }
    try {
      self.completion_(self, result);
    } catch (...) {
      // A completion must not throw; nothing crosses libusb.
    }
    // inFlight_ drops only after the completion returns, so the destructor's AwaitIdle cannot free
    // the transfer while its completion is still running.
    std::lock_guard lock(self.mutex_);
    --self.inFlight_;
    self.idle_.notify_all();
  }

  LibusbHandle& handle_;
  libusb_device_handle* device_;
  Endpoint endpoint_;
  std::vector<std::uint8_t> buffer_;
  CompletionFn completion_;
  libusb_transfer* transfer_ = nullptr;
  std::mutex mutex_;
  std::condition_variable idle_;
  bool pending_ = false;
  int inFlight_ = 0;
};

// Owns an open libusb_device_handle and closes it on destruction. mutex_ guards the claimed
// interfaces released at the end, the endpoint map of the active configuration that NewTransfer
// looks up, and the live transfers that AbortEndpoint cancels.
class LibusbHandle final : public DeviceHandle {
 public:
  LibusbHandle(libusb_device_handle* device, std::string path)
      : device_(device), path_(std::move(path)) {
    LoadEndpoints();
  }

  ~LibusbHandle() override {
    // The claimed set is copied under the lock and the interfaces are released outside it.
    std::set<std::uint8_t> claimed;
    {
      std::lock_guard lock(mutex_);
      claimed = claimed_;
    }
    for (std::uint8_t number : claimed) libusb_release_interface(device_, number);
    libusb_close(device_);
  }

  const std::string& Path() const noexcept override { return path_; }

  std::uint32_t SetConfiguration(int value) noexcept override {
    const std::uint32_t status = Win32FromLibusb(libusb_set_configuration(device_, value));
    // The endpoint map describes the active configuration, so it is rebuilt after a successful
    // change.
    if (status == win32::kSuccess) LoadEndpoints();
    return status;
  }

  std::uint32_t ClaimInterface(std::uint8_t number) noexcept override {
    const int rc = libusb_claim_interface(device_, number);
    if (rc != LIBUSB_SUCCESS) return Win32FromLibusb(rc);
    std::lock_guard lock(mutex_);
    claimed_.insert(number);
    return win32::kSuccess;
  }

  // The number leaves claimed_ even if the release fails, so the destructor does not try it again.
  std::uint32_t ReleaseInterface(std::uint8_t number) noexcept override {
    const int rc = libusb_release_interface(device_, number);
    std::lock_guard lock(mutex_);
    claimed_.erase(number);
    return Win32FromLibusb(rc);
  }

  std::uint32_t SetAltSetting(std::uint8_t number, std::uint8_t alternate) noexcept override {
    return Win32FromLibusb(libusb_set_interface_alt_setting(device_, number, alternate));
  }

  std::uint32_t DeviceDescriptor(std::vector<std::uint8_t>& out) noexcept override {
    return RawDescriptor(LIBUSB_DT_DEVICE, 0, kDeviceDescriptorSize, out);
  }

  std::uint32_t ConfigDescriptor(std::uint8_t index,
                                 std::vector<std::uint8_t>& out) noexcept override {
    std::vector<std::uint8_t> header;
    if (const std::uint32_t status =
            RawDescriptor(LIBUSB_DT_CONFIG, index, kConfigHeaderSize, header)) {
      return status;
    }
    if (header.size() < kConfigHeaderSize) return win32::kGenFailure;
    // The 9-byte header is read first for wTotalLength, then the whole configuration is read; e.g.
    // bytes 0x20 0x00 give 32. max keeps the read at least header-sized when the stated total is
    // smaller.
    const std::size_t total = header[kTotalLengthOffset] | (header[kTotalLengthOffset + 1] << 8);
    return RawDescriptor(LIBUSB_DT_CONFIG, index, std::max(total, kConfigHeaderSize), out);
  }

  TransferResult Transfer(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                          std::uint32_t timeoutMs) noexcept override {
    return RunSyncTransfer(*this, endpoint, buffer, timeoutMs);
  }

  std::unique_ptr<AsyncTransfer> NewTransfer(std::uint8_t address, std::size_t bufferSize,
                                             CompletionFn completion) noexcept override {
    try {
      // The endpoint is copied under the lock and the lock dropped before construction, because
      // the LibusbTransfer constructor calls Track, which takes the same non-recursive mutex.
      std::unique_lock lock(mutex_);
      const auto it = endpoints_.find(address);
      if (it == endpoints_.end()) {
        SetLastError(win32::kInvalidParameter);
        return nullptr;
      }
      const Endpoint endpoint = it->second;
      lock.unlock();
      auto transfer = std::make_unique<LibusbTransfer>(*this, device_, endpoint, bufferSize,
                                                       std::move(completion));
      // Valid is false when libusb_alloc_transfer failed; such a transfer was never tracked.
      if (!transfer->Valid()) {
        SetLastError(win32::kNotEnoughMemory);
        return nullptr;
      }
      return transfer;
    } catch (...) {
      SetLastError(win32::kNotEnoughMemory);
      return nullptr;
    }
  }

  TransferResult Control(const ControlSetup& setup, std::span<std::uint8_t> data,
                         std::uint32_t timeoutMs) noexcept override {
    constexpr std::size_t kMaxControlLength = 0xFFFF;
    // The setup packet's wLength is 16 bits, so larger buffers cannot be described.
    if (data.size() > kMaxControlLength) return {win32::kInvalidParameter, 0};
    const int rc =
        libusb_control_transfer(device_, setup.requestType, setup.request, setup.value, setup.index,
                                data.data(), static_cast<std::uint16_t>(data.size()), timeoutMs);
    // A non-negative rc is the number of bytes moved in the data stage.
    if (rc < 0) return {Win32FromLibusb(rc), 0};
    return {win32::kSuccess, static_cast<std::size_t>(rc)};
  }

  std::uint32_t ClearHalt(std::uint8_t endpoint) noexcept override {
    return Win32FromLibusb(libusb_clear_halt(device_, endpoint));
  }

  std::uint32_t AbortEndpoint(std::uint8_t endpoint) noexcept override {
    std::lock_guard lock(mutex_);
    // Cancels the pending transfers on the endpoint without waiting; their completions report the
    // cancellation, and success is returned whether or not any transfer matched.
    for (LibusbTransfer* transfer : transfers_) {
      if (transfer->Address() == endpoint) transfer->Cancel();
    }
    return win32::kSuccess;
  }

  std::uint32_t ResetDevice() noexcept override {
    return Win32FromLibusb(libusb_reset_device(device_));
  }

  void Track(LibusbTransfer* transfer) {
    std::lock_guard lock(mutex_);
    transfers_.insert(transfer);
  }
  void Untrack(LibusbTransfer* transfer) {
    std::lock_guard lock(mutex_);
    transfers_.erase(transfer);
  }

 private:
  std::uint32_t RawDescriptor(std::uint8_t type, std::uint8_t index, std::size_t length,
                              std::vector<std::uint8_t>& out) noexcept {
    try {
      // The buffer is sized to the requested length, then shrunk to what libusb returned.
      out.assign(length, 0);
    } catch (...) {
      return win32::kNotEnoughMemory;
    }
    const int rc =
        libusb_get_descriptor(device_, type, index, out.data(), static_cast<int>(length));
    if (rc < 0) return Win32FromLibusb(rc);
    out.resize(static_cast<std::size_t>(rc));
    return win32::kSuccess;
  }

  // The endpoints of every setting of the active configuration (the cached
  // descriptor: no device I/O).
  void LoadEndpoints() noexcept {
    libusb_config_descriptor* config = nullptr;
    // If the active configuration cannot be read, the previous endpoint map stays as it was.
    if (libusb_get_active_config_descriptor(libusb_get_device(device_), &config) != LIBUSB_SUCCESS)
      return;
    std::lock_guard lock(mutex_);
    endpoints_.clear();
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& interface = config->interface[i];
      for (int a = 0; a < interface.num_altsetting; ++a) {
        const libusb_interface_descriptor& setting = interface.altsetting[a];
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& d = setting.endpoint[e];
          // try_emplace keeps the first descriptor seen for an address, so when several settings
          // reuse an address, the type and packet size of the first interface and alternate win.
          endpoints_.try_emplace(
              d.bEndpointAddress,
              Endpoint{d.bEndpointAddress,
                       static_cast<EndpointType>(d.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK),
                       d.wMaxPacketSize});
        }
      }
    }
    // Freed only on the success path; on failure libusb handed back no descriptor.
    libusb_free_config_descriptor(config);
  }

  libusb_device_handle* device_;
  std::string path_;
  std::mutex mutex_;
  std::set<std::uint8_t> claimed_;
  std::map<std::uint8_t, Endpoint> endpoints_;
  std::set<LibusbTransfer*> transfers_;
};

// The buffer size is fixed here; Submit can only use up to it.
LibusbTransfer::LibusbTransfer(LibusbHandle& handle, libusb_device_handle* device,
                               Endpoint endpoint, std::size_t size, CompletionFn completion)
    : handle_(handle),
      device_(device),
      endpoint_(endpoint),
      buffer_(size),
      completion_(std::move(completion)) {
  transfer_ = libusb_alloc_transfer(0);
  // Tracked only when allocation succeeded, matching the destructor, which untracks only then.
  if (transfer_) handle_.Track(this);
}

// Untracking first keeps AbortEndpoint from cancelling a transfer being destroyed; Cancel and
// AwaitIdle then ensure no OnDone runs before the libusb transfer is freed.
LibusbTransfer::~LibusbTransfer() {
  if (!transfer_) return;
  handle_.Untrack(this);
  Cancel();
  AwaitIdle();
  libusb_free_transfer(transfer_);
}

// The bus number and port chain of a device, as its path.
bool DevicePath(libusb_device* device, std::string& path) {
  std::array<std::uint8_t, kMaxPortChain> ports{};
  const int depth = libusb_get_port_numbers(device, ports.data(), kMaxPortChain);
  if (depth <= 0) return false;  // a root hub
  path = PathOf(libusb_get_bus_number(device),
                std::span(ports.data(), static_cast<std::size_t>(depth)));
  return true;
}

class LibusbBackend final : public Backend {
 public:
  const char* Name() const noexcept override { return "libusb"; }

  // Results are sorted by numeric path order; any exception yields an empty list.
  std::vector<DeviceInfo> Enumerate(std::span<const DeviceId> filter) noexcept override {
    std::vector<DeviceInfo> found;
    try {
      ForEachDevice([&](libusb_device* device, const DeviceInfo& info) {
        (void)device;
        if (Matches(filter, info.id)) found.push_back(info);
        // Returning false keeps the walk going over every device.
        return false;
      });
      std::sort(found.begin(), found.end(),
                [](const DeviceInfo& a, const DeviceInfo& b) { return PathLess(a.path, b.path); });
    } catch (...) {
      found.clear();
    }
    return found;
  }

  std::uint32_t Open(const std::string& path,
                     std::unique_ptr<DeviceHandle>& handle) noexcept override {
    std::uint32_t status = win32::kFileNotFound;
    try {
      ForEachDevice([&](libusb_device* device, const DeviceInfo& info) {
        // The first device whose path matches is opened; returning true ends the walk whether or
        // not the open succeeded.
        if (info.path != path) return false;
        libusb_device_handle* opened = nullptr;
        const int rc = libusb_open(device, &opened);
        if (rc == LIBUSB_SUCCESS) {
          handle = std::make_unique<LibusbHandle>(opened, path);
          status = win32::kSuccess;
        } else {
          // A device that vanished between listing and opening reports kFileNotFound, the same as
          // no match.
          status = rc == LIBUSB_ERROR_NO_DEVICE ? win32::kFileNotFound : Win32FromLibusb(rc);
        }
        return true;
      });
    } catch (...) {
      status = win32::kNotEnoughMemory;
    }
    return status;
  }

  bool HotplugAvailable() const noexcept override {
    return Shared().Get() != nullptr && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
  }

  std::uint64_t AddHotplug(std::span<const DeviceId> filter, HotplugFn callback) noexcept override {
    try {
      return Shared().AddHotplug(filter, std::move(callback));
    } catch (...) {
      return 0;
    }
  }

  void RemoveHotplug(std::uint64_t id) noexcept override { Shared().RemoveHotplug(id); }

 private:
  static Context& Shared() {
    // Created on first use and destroyed at program exit, whose destructor stops and joins the
    // event thread.
    static Context context;
    return context;
  }

  // Calls visit(device, info) for each device with a path until it returns true.
  template <typename Visit>
  static void ForEachDevice(Visit&& visit) {
    libusb_context* context = Shared().Get();
    if (!context) return;
    libusb_device** list = nullptr;
    // Negative counts are libusb errors; ListGuard frees the list and unreferences its devices on
    // every exit, including a throwing visit.
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) return;
    struct ListGuard {
      libusb_device** list;
      ~ListGuard() { libusb_free_device_list(list, 1); }
    } guard{list};
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor descriptor{};
      if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
      DeviceInfo info{{descriptor.idVendor, descriptor.idProduct}, {}};
      if (!DevicePath(list[i], info.path)) continue;
      if (visit(list[i], info)) return;
    }
  }
};

}  // namespace

// One backend instance for the process, created on first call.
Backend& Libusb() noexcept {
  static LibusbBackend backend;
  return backend;
}

}  // namespace platform::usb
