/*
 * Emulates a usbfs device node under umockdev. AddRecord writes a sysfs record holding the
 * descriptors and attaches an ioctl handler whose "handle-ioctl" signal reaches State::Ioctl.
 * Every ioctl, every call from the test and every push from an attached model works on one State
 * under its recursive mutex, and each change wakes waiters through `changed`. A submitted URB is
 * answered at once (control, stalled, OUT) or queued per endpoint in `pending`. IN URBs are filled
 * later by model packets through Match or by Fill, and finished URBs wait in `reapable` until a
 * reap ioctl hands them back in order.
 */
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

// The usbfs capability bits returned for USBDEVFS_GET_CAPABILITIES; no other bit is ever reported.
constexpr std::uint32_t kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
// A control URB's buffer starts with the 8-byte setup packet, and its data stage follows at this
// offset.
constexpr std::size_t kSetupSize = 8;
constexpr std::uint8_t kRequestGetDescriptor = 6;
// Selects the type bits of bmRequestType: 0 is standard, and kRequestTypeVendor is compared
// against the same bits.
constexpr std::uint8_t kRequestTypeMask = 0x60;
// Every device gets this number, so bus 1 yields the node bus/usb/001/002 and the attribute
// devnum=2.
constexpr std::uint8_t kDeviceNumber = 2;
// Byte offsets of the little-endian idVendor and idProduct fields in a device descriptor.
constexpr std::size_t kVendorOffset = 8;
constexpr std::size_t kProductOffset = 10;

// The errno usbfs gives for a model's refusal.
int ErrnoOf(std::uint32_t status) {
  // Any model status not listed maps to EPIPE, so an unknown refusal looks like a stall to the
  // client.
  switch (status) {
    case 5:
      return EBUSY;
    case 1167:
      return ENODEV;
    case 1460:
      return ETIMEDOUT;
    default:
      return EPIPE;  // a stall
  }
}

// Copies share the same GObject pointers without taking references, so exactly one copy is
// unreffed, in Reap.
struct Urb {
  UMockdevIoctlData* urb = nullptr;     // the client's struct usbdevfs_urb (owned reference)
  UMockdevIoctlData* buffer = nullptr;  // its buffer, resolved (owned by urb)
  // The URB's address in the client's memory: Discard matches on it, and Reap writes it back for
  // URBs final at submit.
  gulong clientAddress = 0;
  // Reap chooses on this: when true it returns only the client address, otherwise it hands over
  // the resolved data so the later results reach the client.
  bool finalAtSubmit =
      false;  // completed before the submission returned: the client has its fields
  usbdevfs_urb* Fields() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
};

// Four zero-padded lowercase hex digits, e.g. 0x1d6b gives "1d6b"; eight chars hold them and the
// terminator.
std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

}  // namespace

// A model's handlers may push IN data from inside a request the bed hands
// them, so the bed's lock is taken again by the thread that holds it.
struct UmockdevBed::State final : ModelPort {
  std::recursive_mutex mutex;
  // Notified after every ioctl and every model push, so Fill's wait rechecks whether a URB is
  // pending.
  std::condition_variable_any changed;
  std::vector<std::uint8_t> deviceDescriptor;
  std::vector<std::uint8_t> config;
  // Per endpoint address, URBs submitted and not yet finished, oldest first; data always goes to
  // the front one.
  std::map<std::uint8_t, std::deque<Urb>> pending;
  // Finished URBs in completion order; each reap takes the front.
  std::deque<Urb> reapable;
  // Bytes of OUT URBs appended per endpoint, only when no model takes OUT data; never cleared.
  std::map<std::uint8_t, std::vector<std::uint8_t>> out;
  std::map<unsigned, UMockdevIoctlClient*> claimed;  // interface -> the open node that claimed it
  VendorOut vendor;
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  // The model answering for the device, if any: its handlers, its IN
  // packets per endpoint, the packet sizes and stalls.
  SimModel* modelObject = nullptr;
  // The model's callbacks and context; a null callback leaves the bed's own behaviour, e.g. with
  // no claim callback every claim succeeds.
  platform_usb_sim_model model{};
  std::map<std::uint8_t, std::deque<std::vector<std::uint8_t>>> packets;
  // Taken from interface 0, alternate 0 of the configuration; an endpoint not listed reads 0 here,
  // so QueueIn refuses it.
  std::map<std::uint8_t, std::size_t> maxPacket;
  std::map<std::uint8_t, bool> stalled;
  bool gone = false;  // the model unplugged

  // The caller holds the mutex. Packet state is rebuilt before the model gets the port, so packets
  // it pushes inside m.Attach already find their sizes.
  void Attach(SimModel& m) {
    modelObject = &m;
    model = m.Describe();
    packets.clear();
    stalled.clear();
    gone = false;
    maxPacket.clear();
    for (const Endpoint& e : EndpointsOf(config, 0, 0)) maxPacket[e.address] = e.maxPacketSize;
    m.Attach(*this);
  }

  // Pending URBs and queued packets are kept; only the model link is dropped.
  void DetachModel() {
    if (modelObject) modelObject->Detach();
    modelObject = nullptr;
    model = {};
  }

  // Ends the URB with `status` (an errno, negated) and makes it reapable.
  void Complete(std::deque<Urb>& urbs, int status) {
    // Precondition: `urbs` is not empty. The copy carries the URB's reference over to `reapable`.
    Urb urb = urbs.front();
    urbs.pop_front();
    urb.Fields()->status = status;
    reapable.push_back(urb);
  }

  // Hands waiting packets to the pending IN URBs of the endpoint, as the
  // simulated bus does: a URB ends at a short or zero-length packet or when
  // full; a packet larger than the room left ends it with an overflow.
  void Match(std::uint8_t endpoint, bool atSubmit) {
    auto& urbs = pending[endpoint];
    auto& waiting = packets[endpoint];
    // Example with a 64-byte max packet and a 100-byte URB: a 64-byte packet fills 64 and leaves
    // it pending; a 36-byte packet then is short and ends it with 100 bytes. A 64-byte packet
    // instead would exceed the 36 left and end it with -EOVERFLOW.
    const std::size_t packetSize = maxPacket[endpoint];
    while (!urbs.empty() && !waiting.empty()) {
      Urb& urb = urbs.front();
      usbdevfs_urb* fields = urb.Fields();
      // The packet is consumed even when it overflows, so its bytes are lost with that URB.
      const std::vector<std::uint8_t> packet = std::move(waiting.front());
      waiting.pop_front();
      const std::size_t room =
          static_cast<std::size_t>(fields->buffer_length - fields->actual_length);
      if (packet.size() > room) {
        urb.finalAtSubmit = atSubmit;
        Complete(urbs, -EOVERFLOW);
        // The next waiting packet goes to the next pending URB.
        continue;
      }
      if (urb.buffer && !packet.empty()) {
        std::memcpy(urb.buffer->data + fields->actual_length, packet.data(), packet.size());
      }
      fields->actual_length += static_cast<int>(packet.size());
      // A zero-length packet is always shorter than a nonzero packet size, so it ends the URB with
      // what it holds.
      if (packet.size() < packetSize || packet.size() == room) {
        urb.finalAtSubmit = atSubmit;
        Complete(urbs, 0);
      }
    }
  }

  // ModelPort: what the model pushes.
  std::uint32_t QueueIn(std::uint8_t endpoint, const std::uint8_t* data,
                        std::size_t length) override {
    std::lock_guard lock(mutex);
    const std::size_t packetSize = maxPacket[endpoint];
    // Pushes are refused after an unplug, to OUT endpoints, and to endpoints with no known packet
    // size.
    if (gone || !IsInEndpoint(endpoint) || packetSize == 0) return 87;
    // Splits the data into max-packet pieces: 150 bytes at 64 become 64, 64 and 22, and the short
    // last piece ends the URB. 128 bytes leave no short piece, so the URB ends only when full; a
    // length of 0 queues nothing.
    for (std::size_t at = 0; at < length; at += packetSize) {
      const std::size_t n = std::min(packetSize, length - at);
      packets[endpoint].emplace_back(data + at, data + at + n);
    }
    Match(endpoint, false);
    changed.notify_all();
    return 0;
  }
  std::uint32_t QueuePacket(std::uint8_t endpoint, const std::uint8_t* data,
                            std::size_t length) override {
    std::lock_guard lock(mutex);
    // A single packet, possibly short or empty, lets the model end a transfer exactly where it
    // wants; one above the max packet size is refused.
    if (gone || !IsInEndpoint(endpoint) || length > maxPacket[endpoint]) return 87;
    packets[endpoint].emplace_back(data, data + length);
    Match(endpoint, false);
    changed.notify_all();
    return 0;
  }
  std::uint32_t Stall(std::uint8_t endpoint, bool on) override {
    std::lock_guard lock(mutex);
    // While set, Submit fails new URBs on this endpoint at once, as long as a model is attached,
    // until CLEAR_HALT or Stall(false).
    stalled[endpoint] = on;
    if (on) {
      while (!pending[endpoint].empty()) Complete(pending[endpoint], -EPIPE);
    }
    changed.notify_all();
    return 0;
  }
  std::uint32_t CompletePending(std::uint8_t endpoint, std::uint32_t status, std::size_t) override {
    std::lock_guard lock(mutex);
    if (pending[endpoint].empty()) return 259;
    // Ends only the oldest pending URB: status 0 succeeds, 31 becomes -EPIPE and any other becomes
    // -EPROTO; the length argument is ignored.
    Complete(pending[endpoint], status == 0 ? 0 : -(status == 31 ? EPIPE : EPROTO));
    changed.notify_all();
    return 0;
  }
  std::size_t Pending(std::uint8_t endpoint) override {
    std::lock_guard lock(mutex);
    return pending[endpoint].size();
  }
  // Unlike DetachModel, the model's Detach is not called here. Afterwards Submit fails with ENODEV
  // and further pushes are refused.
  void Unplug() override {
    std::lock_guard lock(mutex);
    gone = true;
    for (auto& [endpoint, urbs] : pending) {
      while (!urbs.empty()) Complete(urbs, -ENODEV);
    }
    modelObject = nullptr;
    model = {};
    changed.notify_all();
  }

  // Answers one control URB at once.
  void Control(Urb& urb) {
    usbdevfs_urb* fields = urb.Fields();
    std::uint8_t* bytes = urb.buffer ? urb.buffer->data : nullptr;
    // Without a buffer holding at least the setup packet, the request stalls.
    if (!bytes || fields->buffer_length < static_cast<int>(kSetupSize)) {
      fields->status = -EPIPE;
      return;
    }
    const std::uint8_t requestType = bytes[0];
    const std::uint8_t request = bytes[1];
    const std::uint16_t value = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
    const std::uint16_t index = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
    // The data length is wLength capped by the buffer room after the setup: wLength 255 with an
    // 8+18 byte buffer gives 18.
    const std::size_t length =
        std::min<std::size_t>(static_cast<std::size_t>(bytes[6] | (bytes[7] << 8)),
                              static_cast<std::size_t>(fields->buffer_length) - kSetupSize);
    std::uint8_t* data = bytes + kSetupSize;
    const bool in = (requestType & kRequestDirIn) != 0;
    std::vector<std::uint8_t> answer;
    fields->status = 0;
    // Standard GET_DESCRIPTOR IN requests are answered from the bed's descriptors even with a
    // model attached; only configuration index 0 exists, and every other descriptor type stalls.
    if ((requestType & kRequestTypeMask) == 0 && request == kRequestGetDescriptor && in) {
      const std::uint8_t type = static_cast<std::uint8_t>(value >> 8);
      if (type == kDescriptorTypeDevice)
        answer = deviceDescriptor;
      else if (type == kDescriptorTypeConfig && (value & 0xFF) == 0)
        answer = config;
      else
        fields->status = -EPIPE;
    } else if (model.control) {
      platform_usb_sim_setup setup{requestType, request, value, index,
                                   static_cast<std::uint16_t>(length)};
      std::size_t count = 0;
      const std::uint32_t status = model.control(model.context, &setup, data, &count);
      fields->status = status == 0 ? 0 : -ErrnoOf(status);
      fields->actual_length =
          status == 0 ? static_cast<int>(in ? std::min(count, length) : length) : 0;
      return;
    } else if ((requestType & kRequestTypeMask) == kRequestTypeVendor && request == kEchoRequest) {
      if (in) {
        answer = vendor.data;
      } else {
        // The next vendor IN echo request returns these bytes.
        vendor = {request, value, index, std::vector<std::uint8_t>(data, data + length)};
        fields->actual_length = static_cast<int>(length);
        return;
      }
    } else {
      fields->status = -EPIPE;  // a stall
    }
    // The answer is truncated to the length asked: a 32-byte configuration read with wLength 9
    // copies 9 bytes. On a stall the answer is empty and nothing is copied.
    const std::size_t count = std::min(answer.size(), length);
    std::memcpy(data, answer.data(), count);
    fields->actual_length = fields->status == 0 ? static_cast<int>(count) : 0;
  }

  // Returning TRUE claims every ioctl on the node; `self` is the State pointer registered in the
  // constructor.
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
        UMockdevIoctlData* caps =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
        // Without a resolvable argument nothing is written, yet the ioctl still succeeds.
        if (caps) std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
        break;
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
        unsigned n = 0;
        // An unresolvable argument reads as interface 0.
        if (number) std::memcpy(&n, number->data, sizeof n);
        const auto it = claimed.find(n);
        if (request == USBDEVFS_CLAIMINTERFACE) {
          // A repeat claim through the same client passes this test and asks the model again.
          if (it != claimed.end() && it->second != client) {
            result = -1;
            error = EBUSY;  // as usbfs: claimed through another open of the node
          } else if (const std::uint32_t refusal =
                         model.claim ? model.claim(model.context, static_cast<std::uint8_t>(n))
                                     : 0) {
            result = -1;
            error = ErrnoOf(refusal);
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
      case USBDEVFS_RESET:
        ModelRequest(request, arg, result, error);
        break;
      case USBDEVFS_CLEAR_HALT: {
        UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
        unsigned endpoint = 0;
        if (number) std::memcpy(&endpoint, number->data, sizeof endpoint);
        // Clears the bed's stall flag only; the model is not told.
        stalled[static_cast<std::uint8_t>(endpoint)] = false;
        break;
      }
      // Accepted without any effect.
      case USBDEVFS_RESETEP:
        break;
      case USBDEVFS_SUBMITURB:
        Submit(arg, result, error);
        break;
      case USBDEVFS_DISCARDURB:
        Discard(arg, result, error);
        break;
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY:
        Reap(arg, result, error);
        break;
      default:
        result = -1;
        error = ENOTTY;
        break;
    }
    // Notifying after completion lets waiters such as Fill see a URB queued by this ioctl.
    umockdev_ioctl_client_complete(client, result, error);
    changed.notify_all();
  }

  // Configuration, alternate setting and reset, as the model answers them.
  void ModelRequest(gulong request, UMockdevIoctlData* arg, long& result, int& error) {
    std::uint32_t status = 0;
    if (request == USBDEVFS_RESET) {
      if (model.reset) status = model.reset(model.context);
    } else if (request == USBDEVFS_SETCONFIGURATION) {
      UMockdevIoctlData* value = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), nullptr);
      int configuration = 0;
      if (value) std::memcpy(&configuration, value->data, sizeof configuration);
      if (model.set_configuration) status = model.set_configuration(model.context, configuration);
    } else {
      UMockdevIoctlData* setting =
          umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_setinterface), nullptr);
      usbdevfs_setinterface which{};
      if (setting) std::memcpy(&which, setting->data, sizeof which);
      if (model.set_alt_setting) {
        status = model.set_alt_setting(model.context, static_cast<std::uint8_t>(which.interface),
                                       static_cast<std::uint8_t>(which.altsetting));
      }
    }
    // After an unplug the status is forced to 1167, which ErrnoOf turns into ENODEV, even if the
    // callback succeeded.
    if (gone) status = 1167;
    if (status != 0) {
      result = -1;
      error = ErrnoOf(status);
    }
  }

  void Submit(UMockdevIoctlData* arg, long& result, int& error) {
    Urb urb;
    urb.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!urb.urb) {
      result = -1;
      error = EFAULT;
      return;
    }
    // This reference keeps the client's URB data alive past the ioctl; Reap drops it, or the gone
    // branch below drops it at once.
    g_object_ref(urb.urb);
    urb.clientAddress = urb.urb->client_addr;
    usbdevfs_urb* fields = urb.Fields();
    if (fields->buffer_length > 0) {
      // Resolves the buffer pointer stored in the URB's buffer field; a zero-length URB keeps a
      // null buffer.
      urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                                               static_cast<gsize>(fields->buffer_length), nullptr);
    }
    fields->actual_length = 0;
    fields->status = 0;
    if (gone) {
      g_object_unref(urb.urb);
      result = -1;
      error = ENODEV;
      return;
    }
    if (fields->type == USBDEVFS_URB_TYPE_CONTROL) {
      Control(urb);
      urb.finalAtSubmit = true;
      reapable.push_back(urb);
    } else if (modelObject && stalled[fields->endpoint]) {
      fields->status = -EPIPE;
      urb.finalAtSubmit = true;
      reapable.push_back(urb);
    } else if (IsInEndpoint(fields->endpoint)) {
      pending[fields->endpoint].push_back(urb);
      if (modelObject) Match(fields->endpoint, true);
    } else if (model.out) {
      const std::uint8_t* bytes = urb.buffer ? urb.buffer->data : nullptr;
      const std::uint32_t status = model.out(model.context, fields->endpoint, bytes,
                                             static_cast<std::size_t>(fields->buffer_length));
      // A pending answer keeps the OUT URB queued until the model calls CompletePending.
      if (status == PLATFORM_USB_SIM_PENDING) {
        pending[fields->endpoint].push_back(urb);
        return;
      }
      fields->status = status == 0 ? 0 : -ErrnoOf(status);
      fields->actual_length = status == 0 ? fields->buffer_length : 0;
      urb.finalAtSubmit = true;
      reapable.push_back(urb);
    } else {
      auto& received = out[fields->endpoint];
      if (urb.buffer)
        received.insert(received.end(), urb.buffer->data, urb.buffer->data + fields->buffer_length);
      fields->actual_length = fields->buffer_length;
      urb.finalAtSubmit = true;
      reapable.push_back(urb);
    }
  }

  void Discard(UMockdevIoctlData* arg, long& result, int& error) {
    gulong address = 0;
    // The argument holds the URB's address itself, not a pointer to a struct, so at most a
    // gulong's worth of bytes is copied.
    std::memcpy(&address, arg->data,
                std::min<std::size_t>(sizeof address, static_cast<std::size_t>(arg->data_len)));
    for (auto& [endpoint, urbs] : pending) {
      for (auto it = urbs.begin(); it != urbs.end(); ++it) {
        if (it->clientAddress != address) continue;
        it->Fields()->status = -ENOENT;
        reapable.push_back(*it);
        // The URB is erased and the method returns at once, since the erase invalidates `it`. Only
        // pending URBs can be discarded; a finished one gives EINVAL.
        urbs.erase(it);
        return;
      }
    }
    result = -1;
    error = EINVAL;
  }

  void Reap(UMockdevIoctlData* arg, long& result, int& error) {
    // Both reap ioctls return EAGAIN when nothing is finished; neither blocks.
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

// The signal gets State's raw pointer, which stays valid because state_ outlives the handler until
// the destructor unrefs it.
UmockdevBed::UmockdevBed() : state_(std::make_shared<State>()) {
  state_->testbed = umockdev_testbed_new();
  state_->handler = umockdev_ioctl_base_new();
  g_signal_connect(state_->handler, "handle-ioctl", G_CALLBACK(&State::OnIoctl), state_.get());
}

UmockdevBed::~UmockdevBed() {
  // The ioctl handler is detached before it is unreffed; the second DetachModel covers a model
  // attached without a device path.
  RemoveDevice();
  std::lock_guard lock(state_->mutex);
  state_->DetachModel();
  g_object_unref(state_->handler);
  g_object_unref(state_->testbed);
}

bool UmockdevBed::AddDevice(const DeviceLayout& layout, std::uint8_t bus,
                            const std::vector<std::uint8_t>& ports) {
  return AddRecord(BuildDeviceDescriptor(layout), BuildConfigDescriptor(layout), layout.id, bus,
                   ports);
}

bool UmockdevBed::AddModel(SimModel& model, std::uint8_t bus,
                           const std::vector<std::uint8_t>& ports) {
  const auto& device = model.DeviceDescriptor();
  // The device descriptor must reach idProduct, at least 12 bytes; bytes 0x6b,0x1d at offset 8
  // give vendor 0x1d6b.
  if (device.size() < kProductOffset + 2) return false;
  const DeviceId id{
      static_cast<std::uint16_t>(device[kVendorOffset] | (device[kVendorOffset + 1] << 8)),
      static_cast<std::uint16_t>(device[kProductOffset] | (device[kProductOffset + 1] << 8))};
  if (!AddRecord(device, model.ConfigDescriptor(), id, bus, ports)) return false;
  std::lock_guard lock(state_->mutex);
  // The model is attached only after the node exists, so an ioctl arriving first gets the bed's
  // own answers.
  state_->Attach(model);
  return true;
}

bool UmockdevBed::AddRecord(const std::vector<std::uint8_t>& device,
                            const std::vector<std::uint8_t>& config, DeviceId id, std::uint8_t bus,
                            const std::vector<std::uint8_t>& ports) {
  {
    std::lock_guard lock(state_->mutex);
    state_->deviceDescriptor = device;
    state_->config = config;
  }
  const std::string name = PathOf(bus, ports).substr(4);  // "usb:1-4" -> "1-4"
  char busText[8];
  char devText[8];
  std::snprintf(busText, sizeof busText, "%03u", bus);
  std::snprintf(devText, sizeof devText, "%03u", kDeviceNumber);
  const std::string node = std::string("bus/usb/") + busText + "/" + devText;
  std::string descriptors;
  // The descriptors attribute is the device descriptor followed by the configuration, as two hex
  // digits per byte.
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
  record += "E: PRODUCT=" + Hex4(id.vendor) + "/" + Hex4(id.product) + "/100\n";
  // Attribute values carry an escaped "\n" in the record, which stands for the line feed ending
  // the value.
  record += "A: busnum=" + std::to_string(bus) + "\\n\n";
  record += "A: devnum=" + std::to_string(kDeviceNumber) + "\\n\n";
  record +=
      "A: speed=480\\n\nA: dev=189:1\\n\nA: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\n";
  record += "A: idVendor=" + Hex4(id.vendor) + "\\n\nA: idProduct=" + Hex4(id.product) + "\\n\n";
  record += "H: descriptors=" + descriptors + "\n";
  if (!umockdev_testbed_add_from_string(state_->testbed, record.c_str(), nullptr)) return false;
  // The paths are set before the ioctl attach, so a later RemoveDevice also tears down a device
  // whose attach failed.
  sysfsPath_ = "/sys/devices/" + name;
  devicePath_ = "/dev/" + node;
  if (!umockdev_testbed_attach_ioctl(state_->testbed, devicePath_.c_str(), state_->handler,
                                     nullptr)) {
    return false;
  }
  umockdev_testbed_uevent(state_->testbed, sysfsPath_.c_str(), "add");
  return true;
}

void UmockdevBed::RemoveDevice() {
  // An empty path means no device was added, so removal does nothing.
  if (sysfsPath_.empty()) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->DetachModel();
  }
  umockdev_testbed_uevent(state_->testbed, sysfsPath_.c_str(), "remove");
  umockdev_testbed_detach_ioctl(state_->testbed, devicePath_.c_str(), nullptr);
  umockdev_testbed_remove_device(state_->testbed, sysfsPath_.c_str());
  sysfsPath_.clear();
  devicePath_.clear();
}

bool UmockdevBed::Fill(std::uint8_t endpoint, const std::vector<std::uint8_t>& data, bool complete,
                       std::uint32_t boundMs) {
  std::unique_lock lock(state_->mutex);
  // Returns false when no URB is pending on the endpoint within boundMs.
  if (!state_->changed.wait_for(lock, std::chrono::milliseconds(boundMs),
                                [&] { return !state_->pending[endpoint].empty(); })) {
    return false;
  }
  Urb& urb = state_->pending[endpoint].front();
  usbdevfs_urb* fields = urb.Fields();
  const std::size_t room = static_cast<std::size_t>(fields->buffer_length - fields->actual_length);
  // Bytes beyond the room left in the URB are dropped. Without completing, the URB stays pending,
  // so repeated Partial calls append.
  const std::size_t count = std::min(room, data.size());
  if (urb.buffer) std::memcpy(urb.buffer->data + fields->actual_length, data.data(), count);
  fields->actual_length += static_cast<int>(count);
  if (complete) {
    fields->status = 0;
    // finalAtSubmit stays false for these URBs, so Reap syncs the filled data back to the client.
    state_->reapable.push_back(urb);
    state_->pending[endpoint].pop_front();
  }
  return true;
}

bool UmockdevBed::Deliver(std::uint8_t endpoint, const std::vector<std::uint8_t>& data,
                          std::uint32_t boundMs) {
  return Fill(endpoint, data, true, boundMs);
}

bool UmockdevBed::Partial(std::uint8_t endpoint, const std::vector<std::uint8_t>& data,
                          std::uint32_t boundMs) {
  return Fill(endpoint, data, false, boundMs);
}

std::vector<std::uint8_t> UmockdevBed::Received(std::uint8_t endpoint) {
  std::lock_guard lock(state_->mutex);
  return state_->out[endpoint];
}

std::vector<unsigned> UmockdevBed::Claimed() {
  std::lock_guard lock(state_->mutex);
  std::vector<unsigned> numbers;
  // The numbers come out in ascending order, as the map keeps them.
  for (const auto& [number, client] : state_->claimed) numbers.push_back(number);
  return numbers;
}

std::size_t UmockdevBed::Pending(std::uint8_t endpoint) {
  std::lock_guard lock(state_->mutex);
  // operator[] adds an empty queue for an endpoint never used.
  return state_->pending[endpoint].size();
}

UmockdevBed::VendorOut UmockdevBed::LastVendorOut() {
  std::lock_guard lock(state_->mutex);
  return state_->vendor;
}

}  // namespace platform::usb::testbed
