#include "platform/usb/testbed/umockdev_bed.hpp"

#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace platform::usb::testbed {

namespace {

constexpr std::uint32_t kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
constexpr std::size_t kSetupSize = 8;
constexpr std::uint8_t kRequestGetDescriptor = 6;
constexpr std::uint8_t kRequestTypeMask = 0x60;
constexpr std::uint8_t kDeviceNumber = 2;

struct Urb {
  UMockdevIoctlData* urb = nullptr;     // the client's struct usbdevfs_urb (owned reference)
  UMockdevIoctlData* buffer = nullptr;  // its buffer, resolved (owned by urb)
  gulong clientAddress = 0;
  bool finalAtSubmit = false;  // completed before the submission returned: the client has its fields
  usbdevfs_urb* Fields() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
};

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

}  // namespace

struct UmockdevBed::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint8_t> deviceDescriptor;
  std::vector<std::uint8_t> config;
  std::map<std::uint8_t, std::deque<Urb>> pending;
  std::deque<Urb> reapable;
  std::map<std::uint8_t, std::vector<std::uint8_t>> out;
  std::map<unsigned, UMockdevIoctlClient*> claimed;  // interface -> the open node that claimed it
  VendorOut vendor;
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;

  // Answers one control URB at once.
  void Control(Urb& urb) {
    usbdevfs_urb* fields = urb.Fields();
    std::uint8_t* bytes = urb.buffer ? urb.buffer->data : nullptr;
    if (!bytes || fields->buffer_length < static_cast<int>(kSetupSize)) {
      fields->status = -EPIPE;
      return;
    }
    const std::uint8_t requestType = bytes[0];
    const std::uint8_t request = bytes[1];
    const std::uint16_t value = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
    const std::uint16_t index = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(bytes[6] | (bytes[7] << 8)),
                                                     static_cast<std::size_t>(fields->buffer_length) - kSetupSize);
    std::uint8_t* data = bytes + kSetupSize;
    const bool in = (requestType & kRequestDirIn) != 0;
    std::vector<std::uint8_t> answer;
    fields->status = 0;
    if ((requestType & kRequestTypeMask) == 0 && request == kRequestGetDescriptor && in) {
      const std::uint8_t type = static_cast<std::uint8_t>(value >> 8);
      if (type == kDescriptorTypeDevice) answer = deviceDescriptor;
      else if (type == kDescriptorTypeConfig && (value & 0xFF) == 0) answer = config;
      else fields->status = -EPIPE;
    } else if ((requestType & kRequestTypeMask) == kRequestTypeVendor && request == kEchoRequest) {
      if (in) {
        answer = vendor.data;
      } else {
        vendor = {request, value, index, std::vector<std::uint8_t>(data, data + length)};
        fields->actual_length = static_cast<int>(length);
        return;
      }
    } else {
      fields->status = -EPIPE;  // a stall
    }
    const std::size_t count = std::min(answer.size(), length);
    std::memcpy(data, answer.data(), count);
    fields->actual_length = fields->status == 0 ? static_cast<int>(count) : 0;
  }

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<State*>(self)->Ioctl(client);
    return TRUE;
  }

  void Ioctl(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(mutex);
    long result = 0;
    int error = 0;
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
        if (caps) std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
        break;
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
        unsigned n = 0;
        if (number) std::memcpy(&n, number->data, sizeof n);
        const auto it = claimed.find(n);
        if (request == USBDEVFS_CLAIMINTERFACE) {
          if (it != claimed.end() && it->second != client) {
            result = -1;
            error = EBUSY;  // as usbfs: claimed through another open of the node
          } else {
            claimed[n] = client;
          }
        } else if (it != claimed.end() && it->second == client) {
          claimed.erase(it);
        }
        break;
      }
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_SETCONFIGURATION:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
      case USBDEVFS_RESET: break;
      case USBDEVFS_SUBMITURB: Submit(arg, result, error); break;
      case USBDEVFS_DISCARDURB: Discard(arg, result, error); break;
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY: Reap(arg, result, error); break;
      default:
        result = -1;
        error = ENOTTY;
        break;
    }
    umockdev_ioctl_client_complete(client, result, error);
    changed.notify_all();
  }

  void Submit(UMockdevIoctlData* arg, long& result, int& error) {
    Urb urb;
    urb.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!urb.urb) {
      result = -1;
      error = EFAULT;
      return;
    }
    g_object_ref(urb.urb);
    urb.clientAddress = urb.urb->client_addr;
    usbdevfs_urb* fields = urb.Fields();
    if (fields->buffer_length > 0) {
      urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                                               static_cast<gsize>(fields->buffer_length), nullptr);
    }
    fields->actual_length = 0;
    fields->status = 0;
    if (fields->type == USBDEVFS_URB_TYPE_CONTROL) {
      Control(urb);
      urb.finalAtSubmit = true;
      reapable.push_back(urb);
    } else if (IsInEndpoint(fields->endpoint)) {
      pending[fields->endpoint].push_back(urb);
    } else {
      auto& received = out[fields->endpoint];
      if (urb.buffer) received.insert(received.end(), urb.buffer->data, urb.buffer->data + fields->buffer_length);
      fields->actual_length = fields->buffer_length;
      urb.finalAtSubmit = true;
      reapable.push_back(urb);
    }
  }

  void Discard(UMockdevIoctlData* arg, long& result, int& error) {
    gulong address = 0;
    std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, static_cast<std::size_t>(arg->data_len)));
    for (auto& [endpoint, urbs] : pending) {
      for (auto it = urbs.begin(); it != urbs.end(); ++it) {
        if (it->clientAddress != address) continue;
        it->Fields()->status = -ENOENT;
        reapable.push_back(*it);
        urbs.erase(it);
        return;
      }
    }
    result = -1;
    error = EINVAL;
  }

  void Reap(UMockdevIoctlData* arg, long& result, int& error) {
    if (reapable.empty()) {
      result = -1;
      error = EAGAIN;
      return;
    }
    // The argument points to the caller's URB pointer, which gets the address
    // of the reaped URB.
    UMockdevIoctlData* target = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    if (!target) {
      result = -1;
      error = EFAULT;
      return;
    }
    Urb urb = reapable.front();
    reapable.pop_front();
    if (urb.finalAtSubmit) {
      // The client's URB already holds its results: hand back its address.
      std::memcpy(target->data, &urb.clientAddress, sizeof urb.clientAddress);
    } else {
      // Its results come now: the URB (with its buffer) is synced back.
      umockdev_ioctl_data_set_ptr(target, 0, urb.urb);
    }
    g_object_unref(urb.urb);
  }
};

bool UmockdevBed::Available() {
  // umockdev-wrapper preloads umockdev's library, which redirects sysfs and
  // /dev to the testbed.
  const char* preload = std::getenv("LD_PRELOAD");
  return umockdev_in_mock_environment() || (preload && std::strstr(preload, "libumockdev-preload"));
}

UmockdevBed::UmockdevBed() : state_(std::make_shared<State>()) {
  state_->testbed = umockdev_testbed_new();
  state_->handler = umockdev_ioctl_base_new();
  g_signal_connect(state_->handler, "handle-ioctl", G_CALLBACK(&State::OnIoctl), state_.get());
}

UmockdevBed::~UmockdevBed() {
  RemoveDevice();
  g_object_unref(state_->handler);
  g_object_unref(state_->testbed);
}

bool UmockdevBed::AddDevice(const DeviceLayout& layout, std::uint8_t bus, const std::vector<std::uint8_t>& ports) {
  state_->deviceDescriptor = BuildDeviceDescriptor(layout);
  state_->config = BuildConfigDescriptor(layout);
  const std::string name = PathOf(bus, ports).substr(4);  // "usb:1-4" -> "1-4"
  char busText[8];
  char devText[8];
  std::snprintf(busText, sizeof busText, "%03u", bus);
  std::snprintf(devText, sizeof devText, "%03u", kDeviceNumber);
  const std::string node = std::string("bus/usb/") + busText + "/" + devText;
  std::string descriptors;
  for (const auto* part : {&state_->deviceDescriptor, &state_->config}) {
    for (std::uint8_t byte : *part) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", byte);
      descriptors += hex;
    }
  }
  // umockdev's record format: the device, its node, its properties and its
  // sysfs attributes (ending with a line feed, as the kernel writes them).
  std::string record = "P: /devices/" + name + "\n";
  record += "N: " + node + "\n";
  record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
  record += std::string("E: BUSNUM=") + busText + "\nE: DEVNUM=" + devText + "\n";
  record += "E: DEVNAME=/dev/" + node + "\n";
  record += "E: PRODUCT=" + Hex4(layout.id.vendor) + "/" + Hex4(layout.id.product) + "/100\n";
  record += "A: busnum=" + std::to_string(bus) + "\\n\n";
  record += "A: devnum=" + std::to_string(kDeviceNumber) + "\\n\n";
  record += "A: speed=480\\n\nA: dev=189:1\\n\nA: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\n";
  record += "A: idVendor=" + Hex4(layout.id.vendor) + "\\n\nA: idProduct=" + Hex4(layout.id.product) + "\\n\n";
  record += "H: descriptors=" + descriptors + "\n";
  if (!umockdev_testbed_add_from_string(state_->testbed, record.c_str(), nullptr)) return false;
  sysfsPath_ = "/sys/devices/" + name;
  devicePath_ = "/dev/" + node;
  if (!umockdev_testbed_attach_ioctl(state_->testbed, devicePath_.c_str(), state_->handler, nullptr)) {
    return false;
  }
  umockdev_testbed_uevent(state_->testbed, sysfsPath_.c_str(), "add");
  return true;
}

void UmockdevBed::RemoveDevice() {
  if (sysfsPath_.empty()) return;
  umockdev_testbed_uevent(state_->testbed, sysfsPath_.c_str(), "remove");
  umockdev_testbed_detach_ioctl(state_->testbed, devicePath_.c_str(), nullptr);
  umockdev_testbed_remove_device(state_->testbed, sysfsPath_.c_str());
  sysfsPath_.clear();
  devicePath_.clear();
}

bool UmockdevBed::Fill(std::uint8_t endpoint, const std::vector<std::uint8_t>& data, bool complete,
                       std::uint32_t boundMs) {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, std::chrono::milliseconds(boundMs),
                                [&] { return !state_->pending[endpoint].empty(); })) {
    return false;
  }
  Urb& urb = state_->pending[endpoint].front();
  usbdevfs_urb* fields = urb.Fields();
  const std::size_t room = static_cast<std::size_t>(fields->buffer_length - fields->actual_length);
  const std::size_t count = std::min(room, data.size());
  if (urb.buffer) std::memcpy(urb.buffer->data + fields->actual_length, data.data(), count);
  fields->actual_length += static_cast<int>(count);
  if (complete) {
    fields->status = 0;
    state_->reapable.push_back(urb);
    state_->pending[endpoint].pop_front();
  }
  return true;
}

bool UmockdevBed::Deliver(std::uint8_t endpoint, const std::vector<std::uint8_t>& data, std::uint32_t boundMs) {
  return Fill(endpoint, data, true, boundMs);
}

bool UmockdevBed::Partial(std::uint8_t endpoint, const std::vector<std::uint8_t>& data, std::uint32_t boundMs) {
  return Fill(endpoint, data, false, boundMs);
}

std::vector<std::uint8_t> UmockdevBed::Received(std::uint8_t endpoint) {
  std::lock_guard lock(state_->mutex);
  return state_->out[endpoint];
}

std::vector<unsigned> UmockdevBed::Claimed() {
  std::lock_guard lock(state_->mutex);
  std::vector<unsigned> numbers;
  for (const auto& [number, client] : state_->claimed) numbers.push_back(number);
  return numbers;
}

std::size_t UmockdevBed::Pending(std::uint8_t endpoint) {
  std::lock_guard lock(state_->mutex);
  return state_->pending[endpoint].size();
}

UmockdevBed::VendorOut UmockdevBed::LastVendorOut() {
  std::lock_guard lock(state_->mutex);
  return state_->vendor;
}

}  // namespace platform::usb::testbed
