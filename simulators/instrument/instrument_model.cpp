/*
 * Models a USB instrument on the simulated bus on top of SimModel. The constructor builds the
 * device and configuration descriptor bytes once from an InstrumentLayout and hands them to
 * SimModel. After that the bus drives the On* hooks for configuration, reset, control and OUT
 * transfers, and each hook answers with a status value. Test code queues bulk or interrupt IN
 * data, stalls endpoints and reads the logs. The OUT-size log and the vendor-request log are
 * shared between hooks and readers under mutex_, while flags and counters are atomics.
 */
#include "simulators/instrument/instrument_model.hpp"

#include <algorithm>

#include "platform/usb/descriptor_builder.hpp"

namespace simulators::instrument {

namespace {

constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kStall = 31;
constexpr std::uint32_t kDeviceNotConnected = 1167;
constexpr std::uint8_t kAttributesBulk = 2;
constexpr std::uint8_t kAttributesInterrupt = 3;
// Every endpoint of the instrument, bulk ones too, names a 1-frame interval.
constexpr std::uint8_t kInterval = 1;
constexpr std::uint8_t kRequestTypeMask = 0x60;
constexpr std::uint8_t kRequestTypeVendor = 0x40;
constexpr std::uint8_t kDirIn = 0x80;
constexpr std::uint8_t kGetConfiguration = 0x08;
constexpr std::uint16_t kFullSpeedBulk = 64, kFullSpeedInterrupt = 8;
constexpr std::uint16_t kHighSpeedBulk = 512, kHighSpeedInterrupt = 64;
constexpr int kBitsPerByte = 8;

std::vector<std::uint8_t> BuildDeviceDescriptor(bool highSpeed) {
  namespace usb = platform::usb;
  return usb::DeviceDescriptorBytes({{kVendorId, kProductId},
                                     highSpeed ? usb::kBcdUsb20 : usb::kBcdUsb11,
                                     usb::kClassVendorSpecific,
                                     0x0100});
}

std::vector<std::uint8_t> BuildConfigDescriptor(const InstrumentLayout& layout) {
  const std::uint16_t bulk = layout.highSpeed ? kHighSpeedBulk : kFullSpeedBulk;
  const std::uint16_t interrupt = layout.highSpeed ? kHighSpeedInterrupt : kFullSpeedInterrupt;
  struct Wanted {
    std::uint8_t address, attributes;
    std::uint16_t packet;
  };
  // A packet size of 0 in the layout means the speed default is used. At full speed, bulkInPacket
  // 0 gives 64, while 100 gives 100.
  const Wanted wanted[] = {
      {kBulkIn, kAttributesBulk, layout.bulkInPacket ? layout.bulkInPacket : bulk},
      {kBulkOut, kAttributesBulk, layout.bulkOutPacket ? layout.bulkOutPacket : bulk},
      {kInterruptIn, kAttributesInterrupt,
       layout.interruptPacket ? layout.interruptPacket : interrupt}};
  // The filler comes first, the endpoints after it, then the layout's trailing bytes.
  std::vector<std::uint8_t> body;
  platform::usb::AppendFillerDescriptors(body, layout.fillerBytes);
  // The count given to ConfigDescriptorBytes covers only the endpoints generated here, never
  // descriptors placed in trailing.
  std::uint8_t count = 0;
  for (const Wanted& w : wanted) {
    // Listed addresses are skipped. For example, omitEndpoints {0x82} leaves two endpoints and a
    // count of 2.
    if (std::find(layout.omitEndpoints.begin(), layout.omitEndpoints.end(), w.address) !=
        layout.omitEndpoints.end()) {
      continue;
    }
    const auto e = EndpointDescriptor(w.address, w.attributes, w.packet);
    body.insert(body.end(), e.begin(), e.end());
    ++count;
  }
  body.insert(body.end(), layout.trailing.begin(), layout.trailing.end());
  return platform::usb::ConfigDescriptorBytes(count, body);
}

}  // namespace

std::vector<std::uint8_t> EndpointDescriptor(std::uint8_t address, std::uint8_t attributes,
                                             std::uint16_t maxPacket) {
  return platform::usb::EndpointDescriptorBytes(address, attributes, maxPacket, kInterval);
}

// The descriptors are fixed here, and later changes to speed or packet sizes cannot alter them.
InstrumentModel::InstrumentModel(InstrumentLayout layout)
    : SimModel(BuildDeviceDescriptor(layout.highSpeed), BuildConfigDescriptor(layout)) {}

InstrumentModel::~InstrumentModel() { Unplug(); }

bool InstrumentModel::Plug(std::uint8_t bus, std::uint8_t port) {
  // The bus and port are kept so that OnReset can plug back into the same place.
  bus_ = bus;
  port_ = port;
  const std::uint8_t ports[] = {port};
  return SimModel::Plug(bus, ports);
}

std::uint32_t InstrumentModel::EmitEvents(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // fetch_add gives each packet its own number even when callers run concurrently. A packet
    // whose queueing fails has still used up its number.
    const std::uint32_t n = sequence_.fetch_add(1);
    std::uint8_t packet[kEventSize];
    for (std::size_t b = 0; b < kEventSize; ++b)
      packet[b] = static_cast<std::uint8_t>(n >> (kBitsPerByte * b));
    // The loop stops at the first non-zero status, and packets already queued stay queued.
    if (const std::uint32_t status = QueuePacket(kInterruptIn, packet)) return status;
  }
  return kSuccess;
}

std::uint32_t InstrumentModel::FailInterrupt(std::uint32_t status) {
  return CompletePending(kInterruptIn, status);
}

std::uint32_t InstrumentModel::Stall(std::uint8_t endpoint, bool stalled) {
  return StallEndpoint(endpoint, stalled);
}

std::size_t InstrumentModel::PendingInterrupt() const {
  // PendingOn is non-const, hence the cast.
  return const_cast<InstrumentModel*>(this)->PendingOn(kInterruptIn);
}

std::uint32_t InstrumentModel::QueueBulkIn(std::span<const std::uint8_t> bytes) {
  return QueueIn(kBulkIn, bytes);
}

std::vector<std::size_t> InstrumentModel::OutTransfers() {
  // mutex_ guards the logs that OnOut and OnControl append to.
  std::lock_guard lock(mutex_);
  return outTransfers_.Entries();
}

std::vector<InstrumentModel::VendorRequest> InstrumentModel::VendorOuts() {
  std::lock_guard lock(mutex_);
  return vendorOuts_.Entries();
}

void InstrumentModel::ClearLog() {
  std::lock_guard lock(mutex_);
  outTransfers_.Clear();
  vendorOuts_.Clear();
}

std::uint32_t InstrumentModel::OnConfiguration(int value) {
  // Each refusal uses up one count. With 2, the next two calls stall, and the third succeeds and
  // sets the configuration.
  if (refuseConfigurations.load() > 0) {
    --refuseConfigurations;
    return kStall;
  }
  activeConfiguration_.store(value);
  return kSuccess;
}

std::uint32_t InstrumentModel::OnReset() {
  // Every reset is counted and drops the active configuration to 0, whether or not the device
  // re-enumerates.
  ++resets_;
  activeConfiguration_.store(0);
  // A reset with re-enumeration off, or with Id() at 0, simply succeeds.
  if (!reenumerateOnReset.load() || Id() == 0) return kSuccess;
  // Gone from the bus and back in the same place as a new device.
  Unplug();
  const std::uint8_t ports[] = {port_};
  // The device is plugged back at the stored bus and port, and the Plug result is ignored. The
  // reset caller then gets kDeviceNotConnected.
  SimModel::Plug(bus_, ports);
  return kDeviceNotConnected;
}

std::uint32_t InstrumentModel::OnControl(const platform_usb_sim_setup& setup, std::uint8_t* data,
                                         std::size_t& count) {
  const bool in = (setup.request_type & kDirIn) != 0;
  if ((setup.request_type & kRequestTypeMask) != kRequestTypeVendor) {
    // Outside vendor requests, only an IN GET_CONFIGURATION asking for at least one byte is
    // answered, and anything else stalls.
    if (!in || setup.request != kGetConfiguration || setup.length < 1) return kStall;
    data[0] = static_cast<std::uint8_t>(activeConfiguration_.load());
    count = 1;
    return kSuccess;
  }
  if (!in) {
    std::lock_guard lock(mutex_);
    // setup.length bytes of the OUT data stage are copied into the log.
    vendorOuts_.Add({setup.request, setup.value, setup.index,
                     std::vector<std::uint8_t>(data, data + setup.length)});
    return kSuccess;
  }
  // A request for 64 bytes with vendorInLimit 10 returns VendorPattern positions 0 to 9, so count
  // is 10.
  const std::size_t n = std::min<std::size_t>(setup.length, vendorInLimit.load());
  for (std::size_t i = 0; i < n; ++i)
    data[i] = VendorPattern(setup.request, setup.value, setup.index, i);
  count = n;
  return kSuccess;
}

std::uint32_t InstrumentModel::OnOut(std::uint8_t endpoint, const std::uint8_t* data,
                                     std::size_t length) {
  // OUT transfers on other endpoints are accepted without logging or echo.
  if (endpoint != kBulkOut) return kSuccess;
  {
    std::lock_guard lock(mutex_);
    outTransfers_.Add(length);
  }
  if (echo.load()) {
    // An empty OUT transfer is not echoed, yet a requested zero-length packet is still queued.
    // Queue statuses are ignored here.
    if (length > 0) QueueIn(kBulkIn, std::span(data, length));
    if (zeroLengthAfterEcho.load()) QueuePacket(kBulkIn, {});
  }
  // The event follows even when echo is off.
  if (eventAfterOut.load()) EmitEvents(1);
  return kSuccess;
}

}  // namespace simulators::instrument
