// The C functions of libFennick (fennick.h).
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "fennick/fennick.h"
#include "fennick/library.hpp"
#include "fennick/operations.hpp"

namespace {

using namespace fennick;

// These are the return codes of the C calls. Null arguments to setupIn and fennick_read give
// kFailed.
constexpr int kOk = 0;
constexpr int kNoConnection = 1;  // also: not found (enumeration)
constexpr int kFailed = 2;
constexpr int kBitsPerByte = 8;

// Runs `body`; a C++ exception (a failed allocation) gives `fallback`.
template <class Body>
int Guard(int fallback, Body&& body) noexcept {
  // Guard is noexcept, so catching everything here keeps any exception from reaching the C caller.
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

std::uint32_t Be32(const unsigned char* bytes) {
  // Most significant byte first: 0x00 0x00 0x01 0x00 gives 256.
  return (std::uint32_t{bytes[0]} << (3 * kBitsPerByte)) |
         (std::uint32_t{bytes[1]} << (2 * kBitsPerByte)) |
         (std::uint32_t{bytes[2]} << kBitsPerByte) | bytes[3];
}

void Append(ByteQueue& queue, const char* bytes, std::size_t count) {
  // The AppendBlock result is discarded, so a block dropped for the queue's limit goes unreported
  // here.
  queue.AppendBlock(std::span(reinterpret_cast<const std::uint8_t*>(bytes), count));
}

// 0 and *id = one id of instrument `index`, 1 when there is none or id is null.
int IdOf(int index, short* id, std::uint16_t InstrumentInfo::*which) {
  return Guard(kNoConnection, [&] {
    if (!id) return kNoConnection;
    const InstrumentInfo info = DescribeInstrument(index);
    if (info.instance < 0) return kNoConnection;
    *id = static_cast<short>(info.*which);
    return kOk;
  });
}

}  // namespace

extern "C" {

int getDeviceCount(void) {
  // A failed allocation reports zero instruments.
  return Guard(0, [] { return CountInstruments(); });
}

int getProductId(int index, short* id) { return IdOf(index, id, &InstrumentInfo::productId); }

int getVendorId(int index, short* id) { return IdOf(index, id, &InstrumentInfo::vendorId); }

int isInUse(int index) {
  // Any exception reports the instrument as in use, the same answer as not found.
  return Guard(1, [&] { return DescribeInstrument(index).inUse ? 1 : 0; });
}

int isConnected(int address) {
  // address is passed on as a driver instance number, not as a table key.
  return Guard(0, [&] { return InstrumentOpens(address) ? 1 : 0; });
}

int fennick_write(int address, char b) {
  return Guard(kNoConnection, [&] {
    LinkHold link = EnsurePipe(TheApp(), address, kPipeBulkOut);
    if (!link) return kNoConnection;
    // Append's result is not passed on, so the return only tells whether the link and its pipe
    // were obtained.
    link->Connection().Queue(kPipeBulkOut)->Append(static_cast<std::uint8_t>(b));
    return kOk;
  });
}

int flush(int address) {
  return Guard(kFailed, [&] {
    LinkHold link = TheApp().Find(address);
    // An entry whose open failed has no pipes: nothing is sent.
    return link && link->Opened() && link->Connection().Flush() ? kOk : kFailed;
  });
}

int fennick_read(int address, char* b) {
  return Guard(kFailed, [&] {
    LinkHold link = EnsurePipe(TheApp(), address, kPipeBulkIn);
    if (!link) return kNoConnection;
    if (!b) return kFailed;
    const auto byte = ReadBulkByte(*link);
    if (!byte) return kFailed;
    *b = static_cast<char>(*byte);
    return kOk;
  });
}

void disconnect(int address) {
  // Remove waits without a deadline until every call inside the entry has left. An address with no
  // entry does nothing.
  Guard(0, [&] {
    TheApp().Remove(address);
    return 0;
  });
}

int setupOut(int address, const char* data, int count) {
  return Guard(kFailed, [&] {
    // A request shorter than its header would make the next one another.
    if (!data || count < static_cast<int>(kVendorOutHeader)) return kFailed;
    LinkHold link = EnsurePipe(TheApp(), address, kPipeControlOut);
    if (!link) return kNoConnection;
    UsbConnection& connection = link->Connection();
    // The vendor lock is taken only after EnsurePipe, so queueing and sending share one hold while
    // opening the pipe stays outside it.
    std::lock_guard request(link->VendorLock());
    Append(*connection.Queue(kPipeControlOut), data, static_cast<std::size_t>(count));
    return connection.VendorOut() ? kOk : kFailed;
  });
}

int setupIn(int address, const char* header, char* buffer) {
  return Guard(kFailed, [&] {
    if (!header || !buffer) return kFailed;
    // The data length is a big-endian 32-bit word right after the OUT header, so header must hold
    // at least kVendorOutHeader + 4 bytes.
    const std::uint32_t length =
        Be32(reinterpret_cast<const unsigned char*>(header) + kVendorOutHeader);
    // The length is checked before the link is touched, so an oversize request does no I/O.
    if (length > kMaxControlData) return kFailed;
    LinkHold link = EnsurePipe(TheApp(), address, kPipeControlIn);
    if (!link) return kNoConnection;
    UsbConnection& connection = link->Connection();
    std::lock_guard request(link->VendorLock());
    // Only kVendorInHeader bytes of the header are queued on the control OUT pipe, and the reply
    // is read from the control IN queue.
    Append(*connection.Queue(kPipeControlOut), header, kVendorInHeader);
    if (!connection.VendorIn()) return kFailed;
    // At most the header's length: the buffer holds no more.
    std::vector<std::uint8_t> answer;
    // A minimum of 0 lets TakeFront succeed on an empty queue. A reply shorter than length leaves
    // the rest of buffer unchanged, and the caller is not told how many bytes came.
    connection.Queue(kPipeControlIn)->TakeFront(0, length, answer);
    if (!answer.empty()) std::memcpy(buffer, answer.data(), answer.size());
    return kOk;
  });
}

int setUsbEndpoints(int address, int ep0, int ep1, int ep2) {
  return Guard(kNoConnection, [&] {
    // Only each endpoint's low byte is kept: 0x181 becomes 0x81.
    const auto low = [](int endpoint) { return static_cast<std::uint8_t>(endpoint & 0xFF); };
    return EnsurePipe(TheApp(), address, kPipeControlOut, low(ep0), low(ep1), low(ep2))
               ? kOk
               : kNoConnection;
  });
}

}  // extern "C"
