#include "simulators/instrument/instrument_model.hpp"

#include <algorithm>

namespace simulators::instrument {

namespace {

constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kStall = 31;
constexpr std::uint32_t kDeviceNotConnected = 1167;
constexpr std::uint8_t kDeviceType = 1;
constexpr std::uint8_t kConfigType = 2;
constexpr std::uint8_t kInterfaceType = 4;
constexpr std::uint8_t kEndpointType = 5;
constexpr std::uint8_t kFillerType = 0x41;  // a class-specific descriptor nobody reads
constexpr std::uint8_t kVendorClass = 0xFF;
constexpr std::uint8_t kAttributesBulk = 2;
constexpr std::uint8_t kAttributesInterrupt = 3;
constexpr std::uint8_t kInterruptInterval = 1;
constexpr std::uint8_t kConfigValue = 1;
constexpr std::uint8_t kSelfPowered = 0x80;
constexpr std::uint8_t kMaxPower = 50;
constexpr std::uint8_t kControlPacket = 64;
constexpr std::size_t kMaxFillerLength = 255;
constexpr std::uint8_t kRequestTypeMask = 0x60;
constexpr std::uint8_t kRequestTypeVendor = 0x40;
constexpr std::uint8_t kDirIn = 0x80;
constexpr std::uint8_t kGetConfiguration = 0x08;
constexpr std::uint16_t kFullSpeedBulk = 64, kFullSpeedInterrupt = 8;
constexpr std::uint16_t kHighSpeedBulk = 512, kHighSpeedInterrupt = 64;
constexpr int kBitsPerByte = 8;

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> kBitsPerByte));
}

std::vector<std::uint8_t> BuildDeviceDescriptor(bool highSpeed) {
  std::vector<std::uint8_t> d{18, kDeviceType};
  PutLe16(d, highSpeed ? 0x0200 : 0x0110);
  d.insert(d.end(), {kVendorClass, 0, 0, kControlPacket});
  PutLe16(d, kVendorId);
  PutLe16(d, kProductId);
  PutLe16(d, 0x0100);
  d.insert(d.end(), {0, 0, 0, 1});
  return d;
}

std::vector<std::uint8_t> BuildConfigDescriptor(const InstrumentLayout& layout) {
  const std::uint16_t bulk = layout.highSpeed ? kHighSpeedBulk : kFullSpeedBulk;
  const std::uint16_t interrupt = layout.highSpeed ? kHighSpeedInterrupt : kFullSpeedInterrupt;
  struct Wanted {
    std::uint8_t address, attributes;
    std::uint16_t packet;
  };
  const Wanted wanted[] = {
      {kBulkIn, kAttributesBulk, layout.bulkInPacket ? layout.bulkInPacket : bulk},
      {kBulkOut, kAttributesBulk, layout.bulkOutPacket ? layout.bulkOutPacket : bulk},
      {kInterruptIn, kAttributesInterrupt, layout.interruptPacket ? layout.interruptPacket : interrupt}};
  std::vector<std::uint8_t> endpoints;
  std::uint8_t count = 0;
  for (const Wanted& w : wanted) {
    if (std::find(layout.omitEndpoints.begin(), layout.omitEndpoints.end(), w.address) != layout.omitEndpoints.end()) {
      continue;
    }
    const auto e = EndpointDescriptor(w.address, w.attributes, w.packet);
    endpoints.insert(endpoints.end(), e.begin(), e.end());
    ++count;
  }
  std::vector<std::uint8_t> c{9, kConfigType, 0, 0, 1, kConfigValue, 0, kSelfPowered, kMaxPower};
  c.insert(c.end(), {9, kInterfaceType, 0, 0, count, kVendorClass, 0, 0, 0});
  for (std::size_t left = layout.fillerBytes; left > 0;) {
    // Filler pieces are at least 2 bytes; a last single byte joins the piece before.
    std::size_t piece = std::min(left, kMaxFillerLength);
    if (left - piece == 1) --piece;
    if (piece < 2) piece = 2;
    c.push_back(static_cast<std::uint8_t>(piece));
    c.push_back(kFillerType);
    c.insert(c.end(), piece - 2, 0);
    left -= std::min(left, piece);
  }
  c.insert(c.end(), endpoints.begin(), endpoints.end());
  c.insert(c.end(), layout.trailing.begin(), layout.trailing.end());
  c[2] = static_cast<std::uint8_t>(c.size() & 0xFF);
  c[3] = static_cast<std::uint8_t>(c.size() >> kBitsPerByte);
  return c;
}

}  // namespace

std::vector<std::uint8_t> EndpointDescriptor(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacket) {
  std::vector<std::uint8_t> e{7, kEndpointType, address, attributes};
  PutLe16(e, maxPacket);
  e.push_back(kInterruptInterval);
  return e;
}

InstrumentModel::InstrumentModel(InstrumentLayout layout)
    : SimModel(BuildDeviceDescriptor(layout.highSpeed), BuildConfigDescriptor(layout)) {}

InstrumentModel::~InstrumentModel() { Unplug(); }

bool InstrumentModel::Plug(std::uint8_t bus, std::uint8_t port) {
  bus_ = bus;
  port_ = port;
  const std::uint8_t ports[] = {port};
  return SimModel::Plug(bus, ports);
}

std::uint32_t InstrumentModel::EmitEvents(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t n = sequence_.fetch_add(1);
    std::uint8_t packet[kEventSize];
    for (std::size_t b = 0; b < kEventSize; ++b) packet[b] = static_cast<std::uint8_t>(n >> (kBitsPerByte * b));
    if (const std::uint32_t status = QueuePacket(kInterruptIn, packet)) return status;
  }
  return kSuccess;
}

std::uint32_t InstrumentModel::FailInterrupt(std::uint32_t status) { return CompletePending(kInterruptIn, status); }

std::uint32_t InstrumentModel::Stall(std::uint8_t endpoint, bool stalled) { return StallEndpoint(endpoint, stalled); }

std::size_t InstrumentModel::PendingInterrupt() const {
  return const_cast<InstrumentModel*>(this)->PendingOn(kInterruptIn);
}

std::uint32_t InstrumentModel::QueueBulkIn(std::span<const std::uint8_t> bytes) { return QueueIn(kBulkIn, bytes); }

std::vector<std::size_t> InstrumentModel::OutTransfers() {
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
  if (refuseConfigurations.load() > 0) {
    --refuseConfigurations;
    return kStall;
  }
  activeConfiguration_.store(value);
  return kSuccess;
}

std::uint32_t InstrumentModel::OnReset() {
  ++resets_;
  activeConfiguration_.store(0);
  if (!reenumerateOnReset.load() || Id() == 0) return kSuccess;
  // Gone from the bus and back in the same place as a new device.
  Unplug();
  const std::uint8_t ports[] = {port_};
  SimModel::Plug(bus_, ports);
  return kDeviceNotConnected;
}

std::uint32_t InstrumentModel::OnControl(const platform_usb_sim_setup& setup, std::uint8_t* data, std::size_t& count) {
  const bool in = (setup.request_type & kDirIn) != 0;
  if ((setup.request_type & kRequestTypeMask) != kRequestTypeVendor) {
    if (!in || setup.request != kGetConfiguration || setup.length < 1) return kStall;
    data[0] = static_cast<std::uint8_t>(activeConfiguration_.load());
    count = 1;
    return kSuccess;
  }
  if (!in) {
    std::lock_guard lock(mutex_);
    vendorOuts_.Add({setup.request, setup.value, setup.index, std::vector<std::uint8_t>(data, data + setup.length)});
    return kSuccess;
  }
  const std::size_t n = std::min<std::size_t>(setup.length, vendorInLimit.load());
  for (std::size_t i = 0; i < n; ++i) data[i] = VendorPattern(setup.request, setup.value, setup.index, i);
  count = n;
  return kSuccess;
}

std::uint32_t InstrumentModel::OnOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) {
  if (endpoint != kBulkOut) return kSuccess;
  {
    std::lock_guard lock(mutex_);
    outTransfers_.Add(length);
  }
  if (echo.load()) {
    if (length > 0) QueueIn(kBulkIn, std::span(data, length));
    if (zeroLengthAfterEcho.load()) QueuePacket(kBulkIn, {});
  }
  if (eventAfterOut.load()) EmitEvents(1);
  return kSuccess;
}

}  // namespace simulators::instrument
