/*
 * Opens device instances, configures them and learns the endpoints' packet sizes, retrying
 * configuration once after a device reset. Pipes live in shared_ptr slots under slots_; a transfer
 * copies the pointer and runs outside that lock, so ClosePipe can empty a slot under a running
 * transfer. Flush and ReadBulk move bytes between queues 1 and 0 and the bulk endpoints under
 * outLock_ and inLock_. VendorOut and VendorIn parse big-endian headers from queue 3 and put IN
 * answers into queue 4. The cancelled flag, checked at entry or after a lock, makes later
 * transfers and pipe opens fail.
 */
#include "fennick/usb_connection.hpp"

#include <vector>

#include "fennick/config_walk.hpp"
#include "fennick/timing.hpp"
#include "platform/error.hpp"

namespace fennick {

namespace {

constexpr std::size_t kConfigReadSize = 2048;
constexpr int kBitsPerByte = 8;

bool ValidType(int type) { return type >= 0 && type < kPipeTypes; }

// High byte first: bytes 0x12, 0x34 give 0x1234; used for wValue and wIndex.
std::uint16_t Be16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << kBitsPerByte) | bytes[at + 1]);
}

// The upper half is widened to 32 bits before the 16-bit shift: 00 01 00 00 gives 65536, and FF FF
// FF FF gives 0xFFFFFFFF.
std::uint32_t Be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return (std::uint32_t{Be16(bytes, at)} << (2 * kBitsPerByte)) | Be16(bytes, at + 2);
}

}  // namespace

UsbConnection::UsbConnection(int instance)
    : UsbConnection(instance, kDefaultBulkIn, kDefaultBulkOut, kDefaultInterruptIn) {}

UsbConnection::UsbConnection(int instance, std::uint8_t bulkIn, std::uint8_t bulkOut,
                             std::uint8_t interruptIn)
    : endpoints_{bulkIn, bulkOut, interruptIn, 0, 0}, instance_(instance) {
  queues_[kPipeInterruptIn].SetLimit(kInterruptQueueLimit);
}

UsbConnection::~UsbConnection() { Close(); }

bool UsbConnection::Open() {
  // An open connection stays as it is.
  if (device_.IsOpen()) return false;
  // Every open makes its own list; nothing is bound through it afterwards.
  const driver::DeviceList list = driver::CreateDeviceList();
  if (driver::OpenInstance(device_, instance_, list) != 0) {
    driver::CloseDevice(device_);
    return false;
  }
  // A failed configuration is retried once after a device reset; if that also fails, the device is
  // closed and Open returns false.
  if (Configure()) return true;
  driver::ResetDevice(device_);
  if (Configure()) return true;
  driver::CloseDevice(device_);
  return false;
}

bool UsbConnection::Configure() {
  std::vector<std::uint8_t> reply(kConfigReadSize);
  std::size_t count = 0;
  if (driver::GetConfigurationDescriptor(device_, reply, count) != 0) return false;
  reply.resize(count);
  const std::size_t total = ConfigTotalLength(reply);
  // The first read asks for 2048 bytes; when the reply holds at least the header and its total
  // length is larger, the descriptor is read again at full size (e.g. a total of 3000).
  if (count >= kConfigHeaderSize && count < total) {
    reply.assign(total, 0);
    if (driver::GetConfigurationDescriptor(device_, reply, count) != 0) return false;
    reply.resize(count);
  }
  // The walk fills maxPackets_ for bulk IN, bulk OUT and interrupt IN; when it fails,
  // SetConfiguration is never called.
  if (!WalkConfiguration(reply, {endpoints_[0], endpoints_[1], endpoints_[2]}, maxPackets_))
    return false;
  return driver::SetConfiguration(device_) == 0;
}

void UsbConnection::Close() {
  CloseAllPipes();
  if (device_.IsOpen()) driver::Unconfigure(device_);
  driver::CloseDevice(device_);
}

bool UsbConnection::HasPipe(int type) const noexcept {
  std::lock_guard lock(slots_);
  // A bulk slot counts even when its pipe is unbound, since OpenPipe stores unbound pipes too.
  if (type == kPipeBulkIn || type == kPipeBulkOut)
    return bulkPipes_[static_cast<std::size_t>(type)] != nullptr;
  if (type == kPipeInterruptIn) return interruptReader_ != nullptr;
  return false;
}

bool UsbConnection::OpenPipe(int type) {
  if (cancelled_.load()) return false;
  if (type == kPipeBulkIn || type == kPipeBulkOut) {
    // The pipe goes into its slot at once, bound or not.
    auto pipe = std::make_shared<driver::Pipe>();
    const bool bound =
        driver::BindPipe(*pipe, device_, endpoints_[static_cast<std::size_t>(type)]) == 0;
    std::lock_guard lock(slots_);
    bulkPipes_[static_cast<std::size_t>(type)] = std::move(pipe);
    // A failed bind returns false, but the unbound pipe still replaces the slot's old one;
    // BulkPipe then treats the slot as empty.
    return bound;
  }
  if (type != kPipeInterruptIn) return false;
  std::shared_ptr<InterruptReader> reader;
  {
    std::lock_guard lock(slots_);
    if (!interruptReader_) {
      // The reader is made once and reused by later opens; it takes dataEvent_ as it is now, so
      // SetDataEvent must be called first.
      interruptReader_ = std::make_shared<InterruptReader>(
          queues_[kPipeInterruptIn], maxPackets_[kPipeInterruptIn], dataEvent_);
    }
    reader = interruptReader_;
  }
  if (driver::BindPipe(reader->Pipe(), device_, endpoints_[kPipeInterruptIn]) != 0) return false;
  return reader->Start() == 0;
}

void UsbConnection::ClosePipe(int type) noexcept {
  if (type == kPipeBulkIn || type == kPipeBulkOut) {
    // A transfer running through the pipe keeps it until it ends.
    std::shared_ptr<driver::Pipe> pipe;
    std::lock_guard lock(slots_);
    // pipe is declared before the lock, so the lock is released before this reference, possibly
    // the last one, is dropped.
    pipe = std::move(bulkPipes_[static_cast<std::size_t>(type)]);
  } else if (type == kPipeInterruptIn) {
    std::shared_ptr<InterruptReader> reader;
    {
      std::lock_guard lock(slots_);
      reader = std::move(interruptReader_);
    }
    if (reader) reader->Stop();  // returns when no transfer is in flight
  }
}

void UsbConnection::CancelTransfers(bool abortInFlight) noexcept {
  // The flag is set first, so callers waiting for outLock_ or inLock_ see it once they get the
  // lock; only the two bulk endpoints are aborted.
  cancelled_.store(true);
  if (!abortInFlight) return;
  if (platform::usb::DeviceHandle* handle = device_.Handle()) {
    for (int type : {kPipeBulkIn, kPipeBulkOut})
      handle->AbortEndpoint(endpoints_[static_cast<std::size_t>(type)]);
  }
}

void UsbConnection::CloseAllPipes() noexcept {
  for (int type = 0; type < kPipeTypes; ++type) ClosePipe(type);
}

std::shared_ptr<driver::Pipe> UsbConnection::BulkPipe(int type) const {
  if (cancelled_.load()) return nullptr;
  std::lock_guard lock(slots_);
  const auto& pipe = bulkPipes_[static_cast<std::size_t>(type)];
  // Null when cancelled, when the slot is empty or when its pipe never bound.
  return pipe && pipe->IsBound() ? pipe : nullptr;
}

bool UsbConnection::Flush() {
  ByteQueue& queue = queues_[kPipeBulkOut];
  if (queue.Count() == 0) return true;
  const std::shared_ptr<driver::Pipe> pipe = BulkPipe(kPipeBulkOut);
  const std::size_t packet = maxPackets_[kPipeBulkOut];
  // Without a pipe or a packet size no byte can go: they stay queued.
  if (!pipe || packet == 0) return false;
  std::vector<std::uint8_t> chunk;
  for (;;) {
    // A chunk is taken and written under one hold, so that two flushes'
    // chunks leave in the order they were queued.
    std::lock_guard out(outLock_);
    if (cancelled_.load()) return false;
    // Takes 1 to packet bytes; once none are left the flush has succeeded. For example, 150 bytes
    // at 64 go as 64, 64 and 22, and then this returns true.
    if (!queue.TakeFront(1, packet, chunk)) return true;
    std::size_t written = 0;
    // A failed write returns with the rest still queued; the chunk already taken is not put back.
    if (driver::WritePipe(*pipe, chunk, kWriteTimeout.Ms(), written) != 0) return false;
  }
}

bool UsbConnection::ReadBulk(BulkRead mode) {
  const std::shared_ptr<driver::Pipe> pipe = BulkPipe(kPipeBulkIn);
  const std::size_t packet = maxPackets_[kPipeBulkIn];
  if (!pipe || packet == 0) return false;
  ByteQueue& queue = queues_[kPipeBulkIn];
  std::vector<std::uint8_t> buffer(packet);
  // The transfer and its append under one hold: the queue holds the bytes
  // in the order the device sent them.
  std::lock_guard in(inLock_);
  if (cancelled_.load()) return false;
  // Checked under the lock, so bytes brought by a reader that held the lock first satisfy this
  // call.
  if (mode == BulkRead::kWhenEmpty && queue.Count() > 0) return true;
  std::size_t count = 0;
  if (driver::ReadPipe(*pipe, buffer, ReadTimeoutMs(), count) != 0) return false;
  // count may be below the packet size, or 0 for a zero-length packet, which appends nothing.
  return queue.AppendBlock(std::span(buffer).first(count));
}

bool UsbConnection::VendorOut() {
  if (cancelled_.load()) return false;
  std::vector<std::uint8_t> bytes;
  // Takes the whole queue as one request, needing at least the five header bytes; with fewer,
  // nothing is taken.
  if (!queues_[kPipeControlOut].TakeFront(kVendorOutHeader, ByteQueue::kUnlimited, bytes))
    return false;
  const std::span<const std::uint8_t> data = std::span(bytes).subspan(kVendorOutHeader);
  // Refused after the bytes were taken, so an oversized request leaves the queue empty.
  if (data.size() > kMaxControlData) return false;
  return driver::VendorRequestOut(device_, bytes[0], Be16(bytes, 1), Be16(bytes, 3), data) == 0;
}

bool UsbConnection::VendorIn() {
  if (cancelled_.load()) return false;
  std::vector<std::uint8_t> header;
  if (!queues_[kPipeControlOut].TakeFront(kVendorInHeader, kVendorInHeader, header)) return false;
  const std::uint32_t length = Be32(header, kVendorOutHeader);
  // No control transfer carries more; nothing is requested or allocated.
  if (length > kMaxControlData) return false;
  std::vector<std::uint8_t> buffer(length);
  std::size_t count = 0;
  if (driver::VendorRequestIn(device_, header[0], Be16(header, 1), Be16(header, 3), buffer,
                              count) != 0) {
    return false;
  }
  // Only the count bytes received are appended, so a short answer adds fewer than length.
  for (std::size_t i = 0; i < count; ++i) queues_[kPipeControlIn].Append(buffer[i]);
  return true;
}

ByteQueue* UsbConnection::Queue(int type) noexcept {
  return ValidType(type) ? &queues_[static_cast<std::size_t>(type)] : nullptr;
}

std::uint16_t UsbConnection::MaxPacketSize(int type) const noexcept {
  return type >= 0 && type < static_cast<int>(maxPackets_.size())
             ? maxPackets_[static_cast<std::size_t>(type)]
             : 0;
}

bool UsbConnection::InterruptReaderRunning() const noexcept {
  std::lock_guard lock(slots_);
  return interruptReader_ && interruptReader_->Running();
}

}  // namespace fennick
